#include "app/plan.h"

#include "app/outcome.h"
#include "text/byte_sink.h"
#include "text/output_buffer.h"

namespace rnd {
namespace {

// Which of a schedule's settings a fault comes from: the beat bounds beyond
// what their tenths hold, the segment lengths that cannot move the running
// time on (both where neither alone is at fault), or the session length.
Refusal refusalOf(ScheduleFault fault, const Settings& settings) {
  Refusal refusal;
  refusal.fault = fault;
  switch (fault) {
    case ScheduleFault::kNone:
      break;
    case ScheduleFault::kBeatOutOfRange:
      refusal.option = kBeatfreqOption;
      // Each bound is tested by itself, so either or both can be marked.
      refusal.first = settings.beatfreqmin < -kMaxBeatBound || settings.beatfreqmin > kMaxBeatBound;
      refusal.second = settings.beatfreqmax < -kMaxBeatBound || settings.beatfreqmax > kMaxBeatBound;
      break;
    case ScheduleFault::kEmptySegmentRange:
    case ScheduleFault::kNoPositiveSegment:
    case ScheduleFault::kNoProgress:
      refusal.option = kSeglenOption;
      refusal.first = settings.secondsmin < 1;
      refusal.second = settings.secondsmax < 1;
      // Lengths of at least 1, such as 5 and 1, can be wrong only together, so both are marked.
      if (!refusal.first && !refusal.second) refusal.first = refusal.second = true;
      break;
    case ScheduleFault::kSessionOutOfReach:
      refusal.option = kMinutesOption;
      refusal.first = true;
      refusal.longestSegment = longestSegment(settings.secondsmin, settings.secondsmax);
      refusal.mostMinutes = static_cast<std::int64_t>(stallingTime(refusal.longestSegment));
      break;
  }
  return refusal;
}

}  // namespace

RunPlan planRun(std::span<const std::string_view> arguments, std::int64_t clock) {
  RunPlan plan;
  plan.options = applyOptions(arguments.empty() ? arguments : arguments.subspan(1), plan.settings);
  switch (plan.options.outcome) {
    case OptionsOutcome::kApplied:
      break;
    case OptionsOutcome::kHelp:
    case OptionsOutcome::kUsage:
      plan.usage = true;
      return plan;
    case OptionsOutcome::kOutOfRange:
    case OptionsOutcome::kBadSeed:
    case OptionsOutcome::kBadRate:
    case OptionsOutcome::kBadNoise: {
      Refusal refusal;
      refusal.option = plan.options.option;
      refusal.outcome = plan.options.outcome;
      refusal.first = !plan.options.secondValue;
      refusal.second = plan.options.secondValue;
      plan.refusal = refusal;
      return plan;
    }
  }
  plan.seed = plan.options.seed.value_or(static_cast<std::uint64_t>(clock));
  if (const ScheduleFault fault = checkSchedule(plan.settings); fault != ScheduleFault::kNone) {
    plan.refusal = refusalOf(fault, plan.settings);
  }
  return plan;
}

SessionPlan planSession(const RunPlan& plan, const std::string_view* header) {
  SessionPlan session;
  RunFailures failures;
  failures.usage = plan.usage;
  failures.refused = plan.refusal.has_value();
  if (header != nullptr) {
    session.header = headerKindOf(*header);
    // Only this test skips a UTF-8 byte order mark; the copy below gets the whole header.
    const std::string_view start = header->starts_with("\xEF\xBB\xBF") ? header->substr(3) : *header;
    session.headerIsMarkup = start.starts_with('<');
    // The header's copy, written as the run writes it, counted.
    CountingSink counted;
    OutputBuffer out(counted);
    SessionWriter writer(out);
    MemorySource source(*header);
    session.headerRefused = writer.copyHeader(&source) != 0;
    (void)out.flush();
    // Read after the flush, or bytes still buffered would be left out.
    session.headerBytes = counted.count();
    failures.headerFailed = session.headerRefused;
  }
  session.bytes = session.headerBytes;
  if (plan.makesSession()) {
    // Only the seed's low 32 bits count: 4294967297 measures as 1 does.
    session.session = measureSession(plan.settings, static_cast<std::uint32_t>(plan.seed));
    session.bytes += session.session.bytes;
  }
  // Failures to write are not set here, so the status is 0, 1, 2 or 5.
  session.status = exitStatus(failures);
  return session;
}

}  // namespace rnd
