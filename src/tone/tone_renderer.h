#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "schedule/random_source.h"
#include "schedule/schedule.h"
#include "schedule/settings.h"

namespace rnd {

// The lowest frequency that is played; a tone below it, and one at or above
// half the sample rate, is silence.
inline constexpr double kLowestAudibleHz = 20.0;

// The two ears' frequencies of a segment: the carrier less and plus half the
// beat frequency, so that the ears hear the carrier and, together, the beat.
double leftEarHz(const Segment& segment);
double rightEarHz(const Segment& segment);

// Whether a tone of hz is played at sampleRate.
bool audible(double hz, std::int32_t sampleRate);

// A stretch of the tone track in samples from the session's start, with the
// frequency of each ear. The stretches follow each other without gaps.
struct ToneStretch {
  std::int64_t begin = 0;
  std::int64_t end = 0;  // past the last sample
  double leftHz = 0.0;
  double rightHz = 0.0;
};

// The session's segments as stretches of samples, one at a time, as the
// session's points hold them: each from its start time to the running time
// after it. Where the running time goes back (a negative segment length),
// what was played is not played again: sound follows the furthest time the
// schedule has reached, and a segment that ends before it is not heard.
class ToneStretches {
 public:
  // REQUIRES: checkSchedule(settings) found no fault, or the session length
  // is 0 or less; sampleRate > 0.
  ToneStretches(const Settings& settings, std::uint32_t seed, std::int32_t sampleRate);
  ToneStretches(const ToneStretches&) = delete;
  ToneStretches& operator=(const ToneStretches&) = delete;

  // Produces the next stretch that holds samples and returns true, or
  // returns false at the end of the session.
  bool next(ToneStretch& stretch);

 private:
  RandomSource random_;
  Schedule schedule_;
  std::int32_t sampleRate_;
  std::int64_t reached_ = 0;
};

// How long the tone track is, and how much of it is silent, in samples.
struct ToneSpan {
  std::int64_t length = 0;
  std::int64_t silent = 0;  // neither ear has a tone
  std::int64_t oneEar = 0;  // one ear has a tone, the other is silent
};
ToneSpan measureTones(const Settings& settings, std::uint32_t seed, std::int32_t sampleRate);

// The tone track of a session as stereo samples: a sine wave of amplitude 1
// in each ear at that ear's frequency, from any sample on, in blocks of any
// size. Memory stays the same whatever the session length. The phase of each
// ear runs on across segment boundaries, so that no boundary clicks; a tone
// that begins after silence begins at its zero, and one that is followed by
// silence (or by the session's end) runs on to its next zero, at most half a
// cycle, for the same reason. A sample's value depends only on its position:
// rendering from the middle gives the samples of rendering from the start
// and skipping to it.
class ToneRenderer {
 public:
  // REQUIRES: as ToneStretches. Starts at the session's start.
  ToneRenderer(const Settings& settings, std::uint32_t seed, std::int32_t sampleRate);

  // Moves to sample, counted from the session's start: forward by walking
  // the schedule on, backward by walking it again from the start.
  // REQUIRES: sample >= 0.
  void seek(std::int64_t sample);

  // Fills left and right with the samples from the position on and moves
  // past them; past the session's end they are 0, but for the last half
  // cycle of a tone. Returns how many of them lie within the session.
  // REQUIRES: left.size() == right.size().
  std::size_t render(std::span<float> left, std::span<float> right);

  std::int64_t position() const { return position_; }

 private:
  // One ear over the stretch that holds the position.
  // Phases are in 2^-32 of a cycle, so that they add up exactly, wrapping
  // at each whole cycle as unsigned arithmetic does.
  struct Ear {
    std::uint32_t phase = 0;  // at the stretch's begin
    std::uint32_t step = 0;   // how far the tone goes in a sample, when heard
    bool heard = false;
    bool tail = false;  // a tone before this silent stretch runs on to its zero
    std::uint32_t tailPhase = 0;
    std::uint32_t tailStep = 0;
  };
  void restart();
  bool advance();  // moves to the next stretch; false at the end
  Ear following(const Ear& ear, std::int64_t count, double hz, bool more) const;
  // Fills out with the ear's samples from count samples into the stretch.
  void fill(const Ear& ear, std::int64_t count, std::span<float> out) const;

  Settings settings_;
  std::uint32_t seed_;
  std::int32_t sampleRate_;
  std::optional<ToneStretches> stretches_;  // made again to walk back
  ToneStretch stretch_;  // the stretch that holds the position, or what follows the end
  Ear left_;
  Ear right_;
  bool ended_ = false;
  std::int64_t position_ = 0;
};

}  // namespace rnd
