// Segments per second written into memory: the session writer and the
// progress lines against the plain formatted-output path, over the same
// schedule. The plain path writes to /dev/null, so that only its formatting
// is measured.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string_view>

#include "app/console.h"
#include "plain_session.h"
#include "schedule/random_source.h"
#include "schedule/schedule.h"
#include "schedule/settings.h"
#include "session/session_writer.h"
#include "text/output_buffer.h"

namespace {

rnd::Settings benchSettings() {
  rnd::Settings settings;
  settings.sessionlength = 100;
  settings.secondsmin = 1;
  settings.secondsmax = 1;
  return settings;
}

std::int64_t segmentCount(const rnd::Settings& settings) {
  rnd::RandomSource random;
  rnd::Schedule schedule(settings, random);
  rnd::Segment segment;
  std::int64_t count = 0;
  while (schedule.next(segment)) ++count;
  return count;
}

// The session writer and the progress lines over the schedule, again and
// again; with drawnAhead in the order the run's step loop takes: each
// segment drawn one ahead, its texts readied while the one before is written.
void writeSessions(benchmark::State& state, bool drawnAhead) {
  const rnd::Settings settings = benchSettings();
  // Sinks that keep nothing, so that only making the bytes is measured.
  rnd::CountingSink sink;
  rnd::CountingSink consoleSink;
  rnd::OutputBuffer out(sink);
  rnd::OutputBuffer console(consoleSink);
  rnd::SessionWriter writer(out);
  rnd::ProgressLines progress;
  for (auto _ : state) {
    rnd::RandomSource random;
    random.seed(1);
    writer.writeOptionsTail(settings.sessionlength);
    rnd::Schedule schedule(settings, random);
    rnd::Segment segment;
    rnd::Segment next;
    for (bool more = schedule.next(segment); more; segment = next) {
      more = schedule.next(next);
      if (more && drawnAhead) {
        writer.prepare(next);
        progress.prepare(next);
      }
      writer.writePoints(segment);
      progress.print(console, segment);
    }
    writer.writeTrackOptions(settings.sessionlength);
    writer.finish();
    out.flush();
  }
  state.SetItemsProcessed(state.iterations() * segmentCount(settings));
  state.SetBytesProcessed(static_cast<std::int64_t>(sink.count()));
}

void BM_SessionWriter(benchmark::State& state) { writeSessions(state, false); }
BENCHMARK(BM_SessionWriter);

void BM_SessionWriterDrawnAhead(benchmark::State& state) { writeSessions(state, true); }
BENCHMARK(BM_SessionWriterDrawnAhead);

void BM_PlainFprintf(benchmark::State& state) {
  const rnd::Settings settings = benchSettings();
  std::FILE* devnull = std::fopen("/dev/null", "w");
  for (auto _ : state) writePlainSession(nullptr, devnull, devnull, settings, 1);
  std::fclose(devnull);
  state.SetItemsProcessed(state.iterations() * segmentCount(settings));
}
BENCHMARK(BM_PlainFprintf);

}  // namespace

BENCHMARK_MAIN();
