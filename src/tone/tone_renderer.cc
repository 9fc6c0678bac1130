#include "tone/tone_renderer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tone/sine.h"
#include "tone/vector_versions.h"

namespace rnd {
namespace {

constexpr double kSecondsPerMinute = 60.0;

// The sample at which a running time in minutes falls.
std::int64_t sampleAt(float minutes, std::int32_t sampleRate) {
  const double seconds = static_cast<double>(minutes) * kSecondsPerMinute;
  return std::llround(seconds * static_cast<double>(sampleRate));
}

// How far a tone of hz goes in one sample, in 2^-32 of a cycle, for a tone
// that is played (below half the sample rate). The frequency it stands for
// is within 2^-33 of a cycle a sample of hz: 0.000006 Hz at 44,100 a second.
std::uint32_t stepOf(double hz, std::int32_t sampleRate) {
  constexpr double kCycle = 4294967296.0;  // 2^32
  return static_cast<std::uint32_t>(std::llround(hz / static_cast<double>(sampleRate) * kCycle));
}

// The phase after count samples of step from phase.
std::uint32_t phaseAfter(std::uint32_t phase, std::uint32_t step, std::int64_t count) {
  const std::uint64_t moved = static_cast<std::uint64_t>(step) * static_cast<std::uint64_t>(count);
  return phase + static_cast<std::uint32_t>(moved & 0xFFFFFFFFu);
}

// The samples of a tone from phase on, step by step.
RND_VECTOR_VERSIONS void fillTone(std::uint32_t phase, std::uint32_t step, std::span<float> out) {
  float* target = out.data();
  const std::size_t size = out.size();
  for (std::size_t at = 0; at < size; ++at) {
    target[at] = sineOfPhase(phase);
    phase += step;
  }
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
  next.heard = more && audible(hz, sampleRate_);
  next.step = next.heard ? stepOf(hz, sampleRate_) : 0;
  // The phase at the end of a stretch is the one at the start of the next:
  // the sine runs on where it stopped. After silence it starts at its zero.
  const std::uint32_t phase = phaseAfter(ear.phase, ear.step, count);
  next.phase = next.heard && ear.heard ? phase : 0;
  if (ear.heard && !next.heard) {
    next.tail = true;
    next.tailPhase = phase;
    next.tailStep = ear.step;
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

void ToneRenderer::fill(const Ear& ear, std::int64_t count, std::span<float> out) const {
  if (ear.heard) {
    fillTone(phaseAfter(ear.phase, ear.step, count), ear.step, out);
    return;
  }
  std::size_t at = 0;
  if (ear.tail) {
    // The tone ends at its next zero, at a multiple of half a cycle (2^31),
    // half a cycle on at the most.
    constexpr std::uint32_t kHalf = 0x80000000u;
    const std::uint64_t rest = (kHalf - (ear.tailPhase & (kHalf - 1))) & (kHalf - 1);
    for (; at < out.size(); ++at) {
      const auto samples = static_cast<std::uint64_t>(count) + at;
      // Far past the zero, and beyond what the product below can hold.
      if (samples >= (std::uint64_t{1} << 32)) break;
      if (static_cast<std::uint64_t>(ear.tailStep) * samples >= rest) break;
      out[at] = sineOfPhase(
          phaseAfter(ear.tailPhase, ear.tailStep, count + static_cast<std::int64_t>(at)));
    }
  }
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(at), out.end(), 0.0f);
}

void ToneRenderer::seek(std::int64_t sample) {
  if (sample < position_) restart();
  while (!ended_ && stretch_.end <= sample) advance();
  position_ = sample;
}

std::size_t ToneRenderer::render(std::span<float> left, std::span<float> right) {
  std::size_t inSession = 0;
  for (std::size_t at = 0; at < left.size();) {
    while (!ended_ && stretch_.end <= position_) advance();
    // As far as the stretch goes, at most, which is at least a sample, as
    // the loop above leaves it; after the end, all the rest at once, however
    // far on the position is.
    const std::size_t wanted = left.size() - at;
    const std::size_t size =
        ended_ ? wanted
               : static_cast<std::size_t>(std::min<std::uint64_t>(
                     wanted, static_cast<std::uint64_t>(stretch_.end - position_)));
    const std::int64_t count = position_ - stretch_.begin;
    fill(left_, count, left.subspan(at, size));
    fill(right_, count, right.subspan(at, size));
    if (!ended_) inSession += size;
    at += size;
    // Within the session the position stays below its end; after the end it
    // stops at the last sample that 64 bits can count, where every sample is 0.
    const auto room =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - position_);
    position_ = size > room ? std::numeric_limits<std::int64_t>::max()
                            : position_ + static_cast<std::int64_t>(size);
  }
  return inSession;
}

}  // namespace rnd
