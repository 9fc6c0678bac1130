#include "tone/tone_renderer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace rnd {
namespace {

constexpr double kSecondsPerMinute = 60.0;

// The sample at which a running time in minutes falls.
std::int64_t sampleAt(float minutes, std::int32_t sampleRate) {
  const double seconds = static_cast<double>(minutes) * kSecondsPerMinute;
  return std::llround(seconds * static_cast<double>(sampleRate));
}

// The part of a cycle beyond its whole cycles, from 0 up to 1.
double fraction(double cycles) { return cycles - std::floor(cycles); }

// The phase, in cycles, after count samples of hz from phase.
double phaseAfter(double phase, double hz, std::int64_t count, std::int32_t sampleRate) {
  return fraction(phase + hz * static_cast<double>(count) / static_cast<double>(sampleRate));
}

// The sample count samples into a stretch of hz that starts at phase; 0
// where the tone is not played.
float sampleOf(double phase, double hz, std::int64_t count, std::int32_t sampleRate) {
  const double cycles = phaseAfter(phase, hz, count, sampleRate);
  return static_cast<float>(std::sin(2.0 * std::numbers::pi * cycles));
}

}  // namespace

double leftEarHz(const Segment& segment) {
  return static_cast<double>(segment.carrier) - static_cast<double>(segment.beatfreq) / 2.0;
}

double rightEarHz(const Segment& segment) {
  return static_cast<double>(segment.carrier) + static_cast<double>(segment.beatfreq) / 2.0;
}

bool audible(double hz, std::int32_t sampleRate) {
  return hz >= kLowestAudibleHz && hz < static_cast<double>(sampleRate) / 2.0;
}

ToneStretches::ToneStretches(const Settings& settings, std::uint32_t seed, std::int32_t sampleRate)
    : schedule_(settings, random_), sampleRate_(sampleRate) {
  random_.seed(seed);
}

bool ToneStretches::next(ToneStretch& stretch) {
  Segment segment;
  while (schedule_.next(segment)) {
    // The next segment starts at the running time after this one, so the
    // stretch ends where the schedule will be then.
    const std::int64_t end = sampleAt(advanceTime(segment.time, segment.seglen), sampleRate_);
    if (end <= reached_) continue;
    stretch = {reached_, end, leftEarHz(segment), rightEarHz(segment)};
    reached_ = end;
    return true;
  }
  return false;
}

ToneSpan measureTones(const Settings& settings, std::uint32_t seed, std::int32_t sampleRate) {
  ToneStretches stretches(settings, seed, sampleRate);
  ToneSpan span;
  ToneStretch stretch;
  while (stretches.next(stretch)) {
    const std::int64_t length = stretch.end - stretch.begin;
    const int heard = (audible(stretch.leftHz, sampleRate) ? 1 : 0) +
                      (audible(stretch.rightHz, sampleRate) ? 1 : 0);
    span.length += length;
    if (heard == 0) span.silent += length;
    if (heard == 1) span.oneEar += length;
  }
  return span;
}

ToneRenderer::ToneRenderer(const Settings& settings, std::uint32_t seed, std::int32_t sampleRate)
    : settings_(settings), seed_(seed), sampleRate_(sampleRate) {
  restart();
}

void ToneRenderer::restart() {
  stretches_.emplace(settings_, seed_, sampleRate_);
  stretch_ = {};
  left_ = {};
  right_ = {};
  ended_ = false;
  position_ = 0;
  advance();
}

ToneRenderer::Ear ToneRenderer::following(const Ear& ear, std::int64_t count, double hz,
                                          bool more) const {
  Ear next;
  next.hz = hz;
  next.heard = more && audible(hz, sampleRate_);
  // The phase at the end of a stretch is the one at the start of the next:
  // the sine runs on where it stopped. After silence it starts at its zero.
  const double phase = phaseAfter(ear.phase, ear.hz, count, sampleRate_);
  next.phase = next.heard && !ear.heard ? 0.0 : phase;
  if (ear.heard && !next.heard) {
    next.tail = true;
    next.tailHz = ear.hz;
    next.tailPhase = phase;
  }
  return next;
}

bool ToneRenderer::advance() {
  const std::int64_t count = stretch_.end - stretch_.begin;
  ToneStretch next;
  const bool more = stretches_->next(next);
  left_ = following(left_, count, next.leftHz, more);
  right_ = following(right_, count, next.rightHz, more);
  if (!more) {
    // After the end: silence from the end on, but for the tones' last half cycles.
    next = {stretch_.end, std::numeric_limits<std::int64_t>::max(), 0.0, 0.0};
    ended_ = true;
  }
  stretch_ = next;
  return more;
}

float ToneRenderer::valueOf(const Ear& ear, std::int64_t count) const {
  if (ear.heard) return sampleOf(ear.phase, ear.hz, count, sampleRate_);
  if (!ear.tail) return 0.0f;
  // The tone ends at its next zero, half a cycle on at the most.
  const double stop = std::ceil(ear.tailPhase * 2.0) / 2.0;
  const double cycles =
      ear.tailPhase + ear.tailHz * static_cast<double>(count) / static_cast<double>(sampleRate_);
  if (cycles >= stop) return 0.0f;
  return static_cast<float>(std::sin(2.0 * std::numbers::pi * cycles));
}

void ToneRenderer::seek(std::int64_t sample) {
  if (sample < position_) restart();
  while (!ended_ && stretch_.end <= sample) advance();
  position_ = sample;
}

std::size_t ToneRenderer::render(std::span<float> left, std::span<float> right) {
  std::size_t inSession = 0;
  for (std::size_t at = 0; at < left.size(); ++at, ++position_) {
    while (!ended_ && stretch_.end <= position_) advance();
    if (!ended_) ++inSession;
    const std::int64_t count = position_ - stretch_.begin;
    left[at] = valueOf(left_, count);
    right[at] = valueOf(right_, count);
  }
  return inSession;
}

}  // namespace rnd
