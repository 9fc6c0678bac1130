#pragma once

#include "app/settings.h"
#include "schedule/segment.h"
#include "session/output_buffer.h"
#include "session/text_cache.h"

namespace rnd {

// "Tarquelvix KV7 RND V1.1 <build date> <build time>".
void printBanner(OutputBuffer& out);

// The four lines of settings; the carrier line names the multiplier only
// when it is not 0.
void printSummary(OutputBuffer& out, const Settings& settings);

// The progress lines of a run, one per segment: carrier, beat frequency and
// length, as "%6.1f %4.1f %d". The text of each pair of beat frequency and
// carrier is made once and kept.
class ProgressLines {
 public:
  void print(OutputBuffer& out, const Segment& segment);

 private:
  TextCache texts_;
};

}  // namespace rnd
