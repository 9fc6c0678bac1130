// The web front end's entry: the program's run over files and a console that
// live in JavaScript. rnd-api.js asks rnd_plan() what a run will do, as
// data, then makes the run with rnd_start(), writes it on a piece at a time
// with rnd_step() and ends it with rnd_finish(). Every byte the run writes
// goes out, as it is written, through rnd_emit(): rnd.nps one full buffer
// at a time, so that the module's memory stays the same whatever the
// session length. rnd_tones() and rnd_tone_span() give the session's tone
// track, from the core's own renderer.
#include <emscripten.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/console.h"
#include "app/options.h"
#include "app/outcome.h"
#include "app/plan.h"
#include "app/run.h"
#include "schedule/schedule.h"
#include "text/byte_sink.h"
#include "tone/tone_renderer.h"
#include "tone/wave_writer.h"
#include "web/module/module_arguments.h"

namespace {

using rnd::web::argumentList;
using rnd::web::clockOf;
using rnd::web::placeOf;
using rnd::web::sessionStatus;

// clang-format off
// Hands bytes of one stream to rnd-api.js, which keeps them under that name
// ("session", "picture", "console" or "messages", the names of the result's
// fields; "plan" and "report", the run's facts as JSON): a view of the
// module's memory, valid during the call. Its answer is not 0 when the
// caller wants the run stopped.
EM_JS(int, rnd_emit, (const char* stream, const char* bytes, std::size_t size), {
  return Module["rndOutput"](UTF8ToString(stream), HEAPU8.subarray(bytes, bytes + size));
});
// Ends the call under way when the module's memory has run out, as the
// program ends its run: rnd-api.js throws, with message (the program's own),
// out of every frame of the core, and makes a new module for the calls after
// it, since what this call held stays in this one's memory.
EM_JS(void, rnd_out_of_memory, (const char* message), {
  Module["rndOutOfMemory"](UTF8ToString(message));
});
// clang-format on

// Called when an allocation fails, in place of throwing std::bad_alloc,
// which the module cannot catch and would end the module with: nothing can
// be returned from here, so the call ends from JavaScript.
[[noreturn]] void outOfMemory() {
  rnd_out_of_memory(rnd::kOutOfMemoryMessage);
  std::abort();  // not reached: rnd_out_of_memory() throws
}

// Installed as the module starts, for every entry's allocations alike.
[[maybe_unused]] const std::new_handler kOutOfMemoryHandler = std::set_new_handler(outOfMemory);

class PageSink final : public rnd::ByteSink {
 public:
  explicit PageSink(const char* stream) : stream_(stream) {}
  // A run stopped by its caller ends as one whose output failed: every step
  // unwinds as usual, and the module's memory is left as it was.
  int write(std::string_view bytes) override {
    return rnd_emit(stream_, bytes.data(), bytes.size()) == 0 ? 0 : ECANCELED;
  }

 private:
  const char* stream_;
};

// A file the page makes: its bytes go out under the stream's name.
class PageFile final : public rnd::RunFile {
 public:
  explicit PageFile(const char* stream) : stream_(stream) {}
  rnd::Opened<rnd::ByteSink> create() override { return {std::make_unique<PageSink>(stream_), 0}; }

 private:
  const char* stream_;
};

// The header the page was given, and the two files it makes.
class PageFiles final : public rnd::RunFiles {
 public:
  // header: null for none.
  PageFiles(const char* header, std::size_t size) : header_(header), size_(size) {}

  rnd::Opened<rnd::ByteSource> openHeader() override {
    if (header_ == nullptr) return {};
    return {std::make_unique<rnd::MemorySource>(std::string_view(header_, size_)), 0};
  }
  rnd::RunFile& session() override { return session_; }
  rnd::RunFile& picture() override { return picture_; }

 private:
  const char* header_;
  std::size_t size_;
  PageFile session_{"session"};
  PageFile picture_{"picture"};
};

// The tone track of the session that a run with these arguments and this
// clock makes, read by the program's own option reader and checked as the
// run checks it. Kept from call to call, so that the next stretch of a
// session being played goes on from where the last ended without walking
// the schedule again.
class Tones {
 public:
  // Returns the renderer of that session at that sample rate, or null when
  // the arguments give none, with status saying why (sessionStatus()).
  rnd::ToneRenderer* renderer(const char* arguments, int count, double clock, int sampleRate,
                              int& status) {
    const std::vector<std::string_view> list = argumentList(arguments, count);
    std::string key = rnd::web::sessionKey(list, clock, sampleRate);
    status = 0;
    if (renderer_ && key == key_) return &*renderer_;
    renderer_.reset();
    key_.clear();
    const rnd::RunPlan plan = rnd::planRun(list, clockOf(clock));
    status = sessionStatus(plan);
    if (status != 0) return nullptr;
    // Seeded as the run seeds its schedule: the seed, or the clock, modulo 2^32.
    settings_ = plan.settings;
    seed_ = static_cast<std::uint32_t>(plan.seed);
    renderer_.emplace(settings_, seed_, sampleRate);
    key_ = std::move(key);
    return &*renderer_;
  }

  // The settings and the seed of the last session found.
  const rnd::Settings& settings() const { return settings_; }
  std::uint32_t seed() const { return seed_; }

 private:
  std::string key_;
  rnd::Settings settings_;
  std::uint32_t seed_ = 0;
  std::optional<rnd::ToneRenderer> renderer_;
};

Tones tones;

}  // namespace

// The tone track of a session: frames samples a side from sample start on,
// into left and right. Returns how many of them lie within the session, or
// kNoSession or kWaveAsked.
// The name and the order of the parameters are those rnd-api.js calls.
// NOLINTBEGIN(readability-identifier-naming,bugprone-easily-swappable-parameters)
extern "C" EMSCRIPTEN_KEEPALIVE double rnd_tones(const char* arguments, int count, double clock,
                                                 int sampleRate, double start, int frames,
                                                 float* left, float* right) {
  // NOLINTEND(readability-identifier-naming,bugprone-easily-swappable-parameters)
  int status = 0;
  rnd::ToneRenderer* renderer = tones.renderer(arguments, count, clock, sampleRate, status);
  if (renderer == nullptr) return status;
  const std::int64_t at = placeOf(start);
  if (renderer->position() != at) renderer->seek(at);
  const auto size = static_cast<std::size_t>(frames);
  return static_cast<double>(renderer->render({left, size}, {right, size}));
}

// How long the tone track of a session is, and how much of it is silent, in
// samples: span[0] the length, span[1] where neither ear has a tone, span[2]
// where only one has; span[3] 1 at a rate rnd.wav has, else 0, and then
// waveBytes the size of rnd.wav at that rate, exactly. Returns 0, or
// kNoSession or kWaveAsked.
// NOLINTBEGIN(readability-identifier-naming,bugprone-easily-swappable-parameters)
extern "C" EMSCRIPTEN_KEEPALIVE int rnd_tone_span(const char* arguments, int count, double clock,
                                                  int sampleRate, double* span,
                                                  std::uint64_t* waveBytes) {
  // NOLINTEND(readability-identifier-naming,bugprone-easily-swappable-parameters)
  int status = 0;
  if (tones.renderer(arguments, count, clock, sampleRate, status) == nullptr) return status;
  const rnd::ToneSpan measured = rnd::measureTones(tones.settings(), tones.seed(), sampleRate);
  span[0] = static_cast<double>(measured.length);
  span[1] = static_cast<double>(measured.silent);
  span[2] = static_cast<double>(measured.oneEar);
  const bool waveRate = sampleRate >= rnd::kLowestWaveRate && sampleRate <= rnd::kHighestWaveRate;
  span[3] = waveRate ? 1.0 : 0.0;
  *waveBytes =
      waveRate ? rnd::waveLayout(sampleRate, rnd::waveFrames(measured.length, sampleRate)).fileSize
               : 0;
  return 0;
}

// The stretches of the tone track that overlap frames samples from sample
// start on, each as four numbers into out (its first sample, the sample past
// its last, the left and the right ear's frequency), at most most of them.
// Returns how many, or kNoSession or kWaveAsked.
// NOLINTBEGIN(readability-identifier-naming,bugprone-easily-swappable-parameters)
extern "C" EMSCRIPTEN_KEEPALIVE int rnd_tone_stretches(const char* arguments, int count,
                                                       double clock, int sampleRate, double start,
                                                       int frames, double* out, int most) {
  // NOLINTEND(readability-identifier-naming,bugprone-easily-swappable-parameters)
  // Planned here, not through the renderer kept for playing, which a call at
  // another rate or place would make walk the schedule again.
  const rnd::RunPlan plan = rnd::planRun(argumentList(arguments, count), clockOf(clock));
  if (const int status = sessionStatus(plan); status != 0) return status;
  const std::int64_t first = placeOf(start);
  const std::int64_t last = first > std::numeric_limits<std::int64_t>::max() - frames
                                ? std::numeric_limits<std::int64_t>::max()
                                : first + frames;
  rnd::ToneStretches walk(plan.settings, static_cast<std::uint32_t>(plan.seed), sampleRate);
  rnd::ToneStretch stretch;
  int found = 0;
  while (found < most && walk.next(stretch) && stretch.begin < last) {
    if (stretch.end <= first) continue;
    double* four = out + static_cast<std::ptrdiff_t>(4 * found);
    four[0] = static_cast<double>(stretch.begin);
    four[1] = static_cast<double>(stretch.end);
    four[2] = stretch.leftHz;
    four[3] = stretch.rightHz;
    ++found;
  }
  return found;
}

namespace {

// Text as a JSON string.
void appendJsonString(std::string& json, std::string_view text) {
  json.push_back('"');
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      json.push_back('\\');
      json.push_back(c);
    } else if (byte < 0x20) {
      constexpr const char* kDigits = "0123456789abcdef";
      json.append("\\u00");
      json.push_back(kDigits[byte >> 4]);
      json.push_back(kDigits[byte & 0xFu]);
    } else {
      json.push_back(c);
    }
  }
  json.push_back('"');
}

void appendNumber(std::string& json, double value) {
  // Whole numbers as such, others with the digits that give them back.
  char text[32];
  const int length = std::snprintf(text, sizeof text, "%.17g", value);
  json.append(text, static_cast<std::size_t>(length));
}

// A count: as a number while a JavaScript number holds it exactly (below
// 2^53), else as a string of its digits, which rnd-api.js makes a BigInt.
void appendCount(std::string& json, std::uint64_t value) {
  constexpr std::uint64_t kExact = std::uint64_t{1} << 53;
  if (value < kExact) {
    json.append(std::to_string(value));
  } else {
    appendJsonString(json, std::to_string(value));
  }
}

std::string_view headerName(rnd::HeaderKind kind) {
  switch (kind) {
    case rnd::HeaderKind::kNone:
      return "none";
    case rnd::HeaderKind::kEmpty:
      return "empty";
    case rnd::HeaderKind::kText:
      return "text";
    case rnd::HeaderKind::kUtf16:
      return "utf-16";
    case rnd::HeaderKind::kUtf32:
      return "utf-32";
    case rnd::HeaderKind::kNotText:
      return "not-text";
  }
  return "text";
}

// Why a value was refused, by name.
std::string_view reasonName(const rnd::Refusal& refusal) {
  switch (refusal.fault) {
    case rnd::ScheduleFault::kBeatOutOfRange:
      return "beat-out-of-range";
    case rnd::ScheduleFault::kEmptySegmentRange:
      return "no-segment-length";
    case rnd::ScheduleFault::kNoPositiveSegment:
      return "no-positive-segment";
    case rnd::ScheduleFault::kNoProgress:
      return "no-progress";
    case rnd::ScheduleFault::kSessionOutOfReach:
      return "out-of-reach";
    case rnd::ScheduleFault::kNone:
      break;
  }
  switch (refusal.outcome) {
    case rnd::OptionsOutcome::kBadSeed:
      return "not-a-seed";
    case rnd::OptionsOutcome::kBadRate:
      return "not-a-sample-rate";
    case rnd::OptionsOutcome::kBadNoise:
      return "not-a-noise-level";
    default:
      return "out-of-range";
  }
}

// The names of the settings an option sets, its first value's and its second's.
std::pair<std::string_view, std::string_view> settingNames(std::string_view option) {
  if (option == rnd::kBeatfreqOption) return {"beatfreqmin", "beatfreqmax"};
  if (option == rnd::kSeglenOption) return {"secondsmin", "secondsmax"};
  if (option == rnd::kCarrierOption) return {"carriermin", "carriermult"};
  if (option == rnd::kMinutesOption) return {"sessionlength", ""};
  if (option == rnd::kWaveRateOption) return {"sampleRate", ""};
  if (option == rnd::kNoiseLevelOption) return {"noiseLevel", ""};
  return {"seed", ""};
}

// A sink that keeps what it is given, for the program's own message.
class TextSink final : public rnd::ByteSink {
 public:
  int write(std::string_view bytes) override {
    text.append(bytes);
    return 0;
  }
  std::string text;
};

// The refusal as data, with the program's own message beside it.
void appendRefusal(std::string& json, const rnd::RunPlan& plan) {
  const rnd::Refusal& refusal = *plan.refusal;
  TextSink out;
  TextSink messages;
  {
    rnd::Console console(out, messages);
    rnd::RunFailures failures;
    rnd::reportPlan(plan, "rnd", console, failures);
    (void)console.close();
  }
  const auto [firstName, secondName] = settingNames(refusal.option);
  json.append("{\"option\":");
  appendJsonString(json, refusal.option);
  json.append(",\"which\":");
  appendJsonString(json, refusal.first && refusal.second ? "both" : refusal.first ? "min" : "max");
  json.append(",\"settings\":[");
  if (refusal.first) appendJsonString(json, firstName);
  if (refusal.first && refusal.second) json.push_back(',');
  if (refusal.second) appendJsonString(json, secondName);
  json.append("],\"reason\":");
  appendJsonString(json, reasonName(refusal));
  // The numbers a person needs to mend it.
  if (refusal.fault == rnd::ScheduleFault::kBeatOutOfRange) {
    json.append(",\"limit\":");
    appendNumber(json, rnd::kMaxBeatBound);
  } else if (refusal.fault == rnd::ScheduleFault::kSessionOutOfReach) {
    json.append(",\"longestSegment\":");
    appendNumber(json, refusal.longestSegment);
    json.append(",\"mostMinutes\":");
    appendNumber(json, static_cast<double>(refusal.mostMinutes));
  } else if (refusal.fault == rnd::ScheduleFault::kNone &&
             refusal.outcome == rnd::OptionsOutcome::kOutOfRange) {
    json.append(",\"lowest\":-2147483648,\"highest\":2147483647");
  } else if (refusal.outcome == rnd::OptionsOutcome::kBadSeed) {
    json.append(",\"lowest\":\"0\",\"highest\":\"18446744073709551615\"");
  } else if (refusal.outcome == rnd::OptionsOutcome::kBadRate) {
    json.append(",\"lowest\":");
    appendNumber(json, rnd::kLowestWaveRate);
    json.append(",\"highest\":");
    appendNumber(json, rnd::kHighestWaveRate);
  } else if (refusal.outcome == rnd::OptionsOutcome::kBadNoise) {
    json.append(",\"lowest\":");
    appendNumber(json, rnd::kLowestNoiseLevel);
    json.append(",\"highest\":");
    appendNumber(json, rnd::kHighestNoiseLevel);
  }
  json.append(",\"message\":");
  appendJsonString(json, messages.text);
  json.push_back('}');
}

// The settings a run reads from its options, and what its lowest and highest
// beats give: the carrier and the two ears' frequencies at either end, so
// that the page speaks of the numbers the session will have.
void appendSettings(std::string& json, const rnd::Settings& settings) {
  const std::pair<const char*, std::int32_t> fields[] = {
      {"minutes", settings.sessionlength},  {"beatMin", settings.beatfreqmin},
      {"beatMax", settings.beatfreqmax},    {"segMin", settings.secondsmin},
      {"segMax", settings.secondsmax},      {"carrierBase", settings.carriermin},
      {"carrierMult", settings.carriermult}};
  json.append("{");
  for (const auto& [name, value] : fields) {
    json.push_back('"');
    json.append(name);
    json.append("\":");
    appendNumber(json, value);
    json.push_back(',');
  }
  // Carrier and ears are straight lines in the beat: their ends are at the beat's ends.
  double carriers[2];
  double ears[4];
  int at = 0;
  for (const std::int32_t beat : {settings.beatfreqmin, settings.beatfreqmax}) {
    rnd::Segment segment;
    segment.beatfreq = static_cast<float>(beat);
    segment.carrier = rnd::carrierOf(segment.beatfreq, settings.carriermin, settings.carriermult);
    carriers[at] = segment.carrier;
    ears[2 * at] = rnd::leftEarHz(segment);
    ears[2 * at + 1] = rnd::rightEarHz(segment);
    ++at;
  }
  json.append("\"carrierLowest\":");
  appendNumber(json, std::min(carriers[0], carriers[1]));
  json.append(",\"carrierHighest\":");
  appendNumber(json, std::max(carriers[0], carriers[1]));
  json.append(",\"earLowest\":");
  appendNumber(json, *std::min_element(std::begin(ears), std::end(ears)));
  json.append(",\"earHighest\":");
  appendNumber(json, *std::max_element(std::begin(ears), std::end(ears)));
  json.append(",\"lowestHeard\":");
  appendNumber(json, rnd::kLowestAudibleHz);
  json.push_back('}');
}

// What a run will do, as JSON: its status, seed, size and header, and what
// it refuses. header: null for none.
std::string planText(const rnd::RunPlan& plan, const std::string_view* header) {
  const rnd::SessionPlan session = rnd::planSession(plan, header);
  std::string json = "{\"status\":";
  appendNumber(json, session.status);
  json.append(",\"usage\":");
  json.append(plan.usage ? "true" : "false");
  json.append(",\"seed\":");
  appendJsonString(json, std::to_string(plan.seed));
  json.append(",\"segments\":");
  appendNumber(json, static_cast<double>(session.session.segments));
  json.append(",\"bytes\":");
  appendCount(json, session.bytes);
  json.append(",\"seconds\":");
  appendNumber(json, session.session.minutes * 60.0);
  json.append(",\"picture\":");
  json.append(plan.options.picture && plan.makesSession() ? "true" : "false");
  // Whether the arguments hold --wav, which rnd-api.js refuses in a run's.
  json.append(",\"wave\":");
  json.append(rnd::web::asksForWave(plan) ? "true" : "false");
  json.append(",\"header\":{\"kind\":");
  appendJsonString(json, headerName(session.header));
  json.append(",\"markup\":");
  json.append(session.headerIsMarkup ? "true" : "false");
  json.append(",\"bytes\":");
  appendNumber(json, static_cast<double>(session.headerBytes));
  json.append("},\"settings\":");
  appendSettings(json, plan.settings);
  json.append(",\"refusal\":");
  if (plan.refusal) {
    appendRefusal(json, plan);
  } else {
    json.append("null");
  }
  json.push_back('}');
  return json;
}

// A run being made, with its arguments, header and sinks, which it refers to.
struct Job {
  Job(const char* arguments, int count, double clock, const char* header, int size)
      : list(argumentList(arguments, count)),
        files(header, header == nullptr ? 0 : static_cast<std::size_t>(size)),
        run(list, clockOf(clock), files, console, messages) {}
  std::vector<std::string_view> list;
  PageFiles files;
  PageSink console{"console"};
  PageSink messages{"messages"};
  rnd::SessionRun run;
};

void emitText(const char* stream, const std::string& text) {
  (void)rnd_emit(stream, text.data(), text.size());
}

}  // namespace

// What a run of these arguments (count strings one after the other, each
// ending in a NUL byte, the program's name first) at this clock with this
// header (size bytes, or null for no header.xml) will do, emitted as "plan".
// NOLINTNEXTLINE(readability-identifier-naming): the name rnd-api.js calls
extern "C" EMSCRIPTEN_KEEPALIVE void rnd_plan(const char* arguments, int count, double clock,
                                              const char* header, int size) {
  const std::vector<std::string_view> list = argumentList(arguments, count);
  const std::string_view bytes(header == nullptr ? "" : header,
                               header == nullptr ? 0 : static_cast<std::size_t>(size));
  emitText("plan",
           planText(rnd::planRun(list, clockOf(clock)), header == nullptr ? nullptr : &bytes));
}

// Starts a run, as rnd_plan() takes it: the banner, the header copy and the
// summary (or what ends the run there) are written. Returns the run, which
// refers to the arguments and the header until rnd_finish() or rnd_drop().
// Runs are apart from each other: any number may be under way.
// NOLINTNEXTLINE(readability-identifier-naming): the name rnd-api.js calls
extern "C" EMSCRIPTEN_KEEPALIVE Job* rnd_start(const char* arguments, int count, double clock,
                                               const char* header, int size) {
  return new Job(arguments, count, clock, header, size);  // NOLINT(cppcoreguidelines-owning-memory)
}

// Writes on until at least bytes more of rnd.nps have been emitted. Returns
// 1 while more is to come, else 0.
// NOLINTNEXTLINE(readability-identifier-naming): the name rnd-api.js calls
extern "C" EMSCRIPTEN_KEEPALIVE int rnd_step(Job* job, double bytes) {
  const std::uint64_t piece =
      bytes >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(std::max(1.0, bytes));
  return job->run.step(piece) ? 1 : 0;
}

// Ends a run and lets it go: rnd.nps and the picture written out, then the
// console. The report is emitted as "report"; returns the exit status.
// NOLINTNEXTLINE(readability-identifier-naming): the name rnd-api.js calls
extern "C" EMSCRIPTEN_KEEPALIVE int rnd_finish(Job* job) {
  const std::unique_ptr<Job> owned(job);
  while (job->run.step(UINT64_MAX)) {
  }
  const rnd::RunReport report = job->run.finish();
  std::string json = "{\"status\":";
  appendNumber(json, report.status);
  json.append(",\"finished\":");
  json.append(report.sessionFinished ? "true" : "false");
  json.append(",\"picture\":");
  if (const rnd::PlotGeometry* geometry = job->run.pictureGeometry()) {
    const std::pair<const char*, double> fields[] = {
        {"width", geometry->width},     {"height", geometry->height},
        {"left", geometry->left},       {"right", geometry->right},
        {"minutes", geometry->minutes}, {"top", geometry->top},
        {"bottom", geometry->bottom},   {"smallestText", geometry->smallestText}};
    char separator = '{';
    for (const auto& [name, value] : fields) {
      json.push_back(separator);
      separator = ',';
      appendJsonString(json, name);
      json.push_back(':');
      appendNumber(json, value);
    }
    json.append(",\"panels\":");
    json.append(geometry->panels ? "true" : "false");
    json.push_back('}');
  } else {
    json.append("null");
  }
  json.push_back('}');
  emitText("report", json);
  return report.status;
}

// Lets a run go unfinished: nothing more of it is written.
// NOLINTNEXTLINE(readability-identifier-naming): the name rnd-api.js calls
extern "C" EMSCRIPTEN_KEEPALIVE void rnd_drop(Job* job) {
  delete job;  // NOLINT(cppcoreguidelines-owning-memory)
}
