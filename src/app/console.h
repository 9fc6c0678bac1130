#pragma once

#include "app/settings.h"
#include "schedule/segment.h"
#include "session/output_buffer.h"

namespace rnd {

// "Tarquelvix KV7 RND V1.1 <build date> <build time>".
void printBanner(OutputBuffer& out);

// The four lines of settings; the carrier line names the multiplier only
// when it is not 0.
void printSummary(OutputBuffer& out, const Settings& settings);

// One line per segment: carrier, beat frequency and length, as "%6.1f %4.1f %d".
void printProgress(OutputBuffer& out, const Segment& segment);

}  // namespace rnd
