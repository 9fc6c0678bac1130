#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "app/plan.h"

// What the web module's entries take from JavaScript, read alike by each.
namespace rnd::web {

// A JavaScript number as the clock, as the run takes it: its whole seconds
// towards zero. REQUIRES: they fit in 64 bits, as rnd-api.js checks (else 0).
inline std::int64_t clockOf(double seconds) {
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  const double whole = std::trunc(seconds);
  if (!(whole >= -kLimit && whole < kLimit)) return 0;
  return static_cast<std::int64_t>(whole);
}

// A place in samples or frames as a JavaScript number, 0 or more: its whole
// part, and one beyond what 64 bits hold as the last they hold, which is past
// the end of any session.
inline std::int64_t placeOf(double at) {
  constexpr double kBeyond = 9223372036854775808.0;  // 2^63
  if (!(at > 0)) return 0;
  if (at >= kBeyond) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(at);
}

// What names a session at a sample rate among those kept from call to call:
// the clock as the run takes it, the rate, and the arguments.
inline std::string sessionKey(const std::vector<std::string_view>& list, double clock,
                              int sampleRate) {
  std::string key = std::to_string(clockOf(clock)) + ' ' + std::to_string(sampleRate);
  for (const std::string_view argument : list) key.append(argument).push_back('\0');
  return key;
}

// What the entries that need a session answer for arguments that make none
// (the usage text, a refusal), and for arguments that hold --wav: rnd.wav is
// made by its own entries, at the rate they are given, never by a run.
inline constexpr int kNoSession = -1;
inline constexpr int kWaveAsked = -2;

// Whether the arguments of plan hold --wav, with a rate that reads or not.
inline bool asksForWave(const rnd::RunPlan& plan) {
  return plan.options.waveRate != 0 ||
         (plan.refusal && plan.refusal->option == rnd::kWaveRateOption);
}

// 0 when a run of plan makes a session that the module's entries can make,
// else kWaveAsked or kNoSession.
inline int sessionStatus(const rnd::RunPlan& plan) {
  if (asksForWave(plan)) return kWaveAsked;
  return plan.makesSession() ? 0 : kNoSession;
}

// The arguments as the module takes them: count strings one after the other,
// each ending in a NUL byte, the program's name first.
inline std::vector<std::string_view> argumentList(const char* arguments, int count) {
  std::vector<std::string_view> list;
  for (int i = 0; i < count; ++i) {
    list.emplace_back(arguments);
    arguments += list.back().size() + 1;
  }
  return list;
}

}  // namespace rnd::web
