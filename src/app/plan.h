#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "app/options.h"
#include "schedule/schedule.h"
#include "schedule/settings.h"
#include "session/session_writer.h"

namespace rnd {

// What a run refused, as data: the option whose values were refused, and
// which of them.
struct Refusal {
  std::string_view option;  // kBeatfreqOption, kSeglenOption, …
  bool first = false;       // its first value (the only one of --minutes: and --seed:)
  bool second = false;      // its second value
  OptionsOutcome outcome = OptionsOutcome::kApplied;  // a value that does not read
  ScheduleFault fault = ScheduleFault::kNone;         // settings that never end the session
  // For a session the running time cannot reach: the longest segment that
  // can be drawn, and the most minutes a session of such segments reaches.
  std::int32_t longestSegment = 0;
  std::int64_t mostMinutes = 0;
};

// What a run of these arguments at this clock does, known before it writes
// anything: how its options read, the settings and seed they give, and what
// it refuses. The run follows its plan, so the two cannot differ.
struct RunPlan {
  OptionsResult options;
  Settings settings;           // the defaults with the options applied
  std::uint64_t seed = 0;      // --seed:, else the clock (taken modulo 2^32 when drawing)
  bool usage = false;          // the usage text is printed instead of a session
  std::optional<Refusal> refusal;
  bool makesSession() const { return !usage && !refusal; }
};

// arguments: as the process got them, the first being the program's name.
RunPlan planRun(std::span<const std::string_view> arguments, std::int64_t clock);

// What a session of a plan will be, header and all, for a header held in
// memory: what the header is, how long its copy is, and the session's size.
struct SessionPlan {
  HeaderKind header = HeaderKind::kNone;
  bool headerIsMarkup = false;      // it starts with '<', after a UTF-8 mark if any
  bool headerRefused = false;       // the copy refuses it, and the run ends with that
  std::uint64_t headerBytes = 0;    // what the copy writes of it
  SessionSize session;              // all after the header copy; nothing without a session
  std::uint64_t bytes = 0;          // the whole of rnd.nps
  int status = 0;                   // the exit status the run ends with, files and console aside
};

// header: null for none. REQUIRES: plan.makesSession() for a size other than
// the header copy's.
SessionPlan planSession(const RunPlan& plan, const std::string_view* header);

}  // namespace rnd
