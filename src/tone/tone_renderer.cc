#include "tone/tone_renderer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "tone/sine.h"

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

// How far a tone of hz goes in one sample, in cycles. Every place within a
// stretch is its phase at the stretch's begin and this step times the
// samples since, so that a sample depends only on its place.
double stepOf(double hz, std::int32_t sampleRate) { return hz / static_cast<double>(sampleRate); }

// The phase, in cycles, after count samples of hz from phase.
double phaseAfter(double phase, double hz, std::int64_t count, std::int32_t sampleRate) {
  return fraction(phase + stepOf(hz, sampleRate) * static_cast<double>(count));
}

// Samples are made this many at a time, so that the count of each within the
// stretch goes from a 32-bit index, which converts to a double in one step.
constexpr std::size_t kRun = 4096;

// The samples of a tone from count samples into a stretch that starts at
// phase, with step cycles a sample.
void fillTone(double phase, double step, std::int64_t count, std::span<float> out) {
  for (std::size_t done = 0; done < out.size(); done += kRun) {
    const std::size_t size = std::min(kRun, out.size() - done);
    // Whole numbers below 2^53 add exactly: first + at is count + done + at.
    const double first = static_cast<double>(count + static_cast<std::int64_t>(done));
    float* target = out.data() + done;
    const auto last = static_cast<std::int32_t>(size);
    for (std::int32_t at = 0; at < last; ++at) {
      const double cycles = phase + step * (first + static_cast<double>(at));
      target[at] = sineOfCycles(cycles);
    }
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

void ToneRenderer::fill(const Ear& ear, std::int64_t count, std::span<float> out) const {
  if (ear.heard) {
    fillTone(ear.phase, stepOf(ear.hz, sampleRate_), count, out);
    return;
  }
  std::size_t at = 0;
  if (ear.tail) {
    // The tone ends at its next zero, half a cycle on at the most.
    const double stop = std::ceil(ear.tailPhase * 2.0) / 2.0;
    const double step = stepOf(ear.tailHz, sampleRate_);
    for (; at < out.size(); ++at) {
      const double cycles =
          ear.tailPhase + step * static_cast<double>(count + static_cast<std::int64_t>(at));
      if (cycles >= stop) break;
      out[at] = sineOfCycles(cycles);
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
    // As far as the stretch goes, at most: after the end, to the end of time.
    const auto rest = static_cast<std::uint64_t>(stretch_.end - position_);
    const std::size_t size =
        static_cast<std::size_t>(std::min<std::uint64_t>(left.size() - at, rest));
    const std::int64_t count = position_ - stretch_.begin;
    fill(left_, count, left.subspan(at, size));
    fill(right_, count, right.subspan(at, size));
    if (!ended_) inSession += size;
    at += size;
    position_ += static_cast<std::int64_t>(size);
  }
  return inSession;
}

}  // namespace rnd
