#include "test_support.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "app/folder_files.h"
#include "app/options.h"
#include "app/run.h"
#include "plot/session_plot.h"
#include "schedule/random_source.h"
#include "schedule/schedule.h"
#include "text/files.h"
#include "text/output_buffer.h"

namespace rnd::testing {

WorkFolder::WorkFolder() : previous_(std::filesystem::current_path()) {
  // A random name, tried until one is new: tests of several processes share
  // the folder of temporary files.
  static std::mt19937_64 names(std::random_device{}());
  const std::filesystem::path temporary = std::filesystem::temp_directory_path();
  for (int attempt = 0;; ++attempt) {
    path_ = temporary / ("rnd-test-" + std::to_string(names()));
    // create_directory returns true just when it made the folder, so a name already in use leads
    // to another try. Other errors throw.
    if (std::filesystem::create_directory(path_)) break;
    if (attempt == 100) throw std::runtime_error("no new folder in " + temporary.string());
  }
  // Comes last, so a failure to find a folder leaves the current directory as it was.
  std::filesystem::current_path(path_);
}

WorkFolder::~WorkFolder() {
  // Leaves the folder before removing it, since some systems refuse to delete a current directory.
  std::filesystem::current_path(previous_);
  std::error_code ignored;
  // A test may have taken rights away from the folder, and remove_all needs them to list and
  // delete what is inside. The error code keeps both calls from throwing out of a destructor.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string readFile(const std::filesystem::path& path) {
  // Binary mode keeps CR LF and 0x1A as they are on disk. A file that cannot be opened reads as an
  // empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

namespace {

// A sink that owns the one it caps.
class OwningCappedSink final : public ByteSink {
 public:
  // The cap must be built from the member, as the parameter is null once moved from. This relies
  // on inner_ being declared before capped_, which also makes the reference in capped_ end before
  // the sink it points to.
  explicit OwningCappedSink(std::unique_ptr<ByteSink> inner)
      : inner_(std::move(inner)), capped_(*inner_, kMostBytesWritten) {}
  int write(std::string_view bytes) override { return capped_.write(bytes); }
  int flush() override { return capped_.flush(); }
  int close() override { return capped_.close(); }

 private:
  std::unique_ptr<ByteSink> inner_;
  CappedSink capped_;
};

// A failed open has a null stream and passes through unchanged, so the caller still sees the rest
// of the result.
Opened<ByteSink> capped(Opened<ByteSink> opened) {
  if (opened.stream != nullptr)
    opened.stream = std::make_unique<OwningCappedSink>(std::move(opened.stream));
  return opened;
}

}  // namespace

Opened<ByteSink> FileOfTheTest::create() { return capped(file_.create()); }

int FileOfTheTest::keep(bool replace) {
  if (beforeKeep_) beforeKeep_();
  return file_.keep(replace);
}

CappedFolderFiles::CappedFolderFiles(std::function<void(const char* name)> beforeKeep)
    : beforeKeep_(std::move(beforeKeep)),
      session_(files_.session(), [this] { before(kSessionFileName); }),
      picture_(files_.picture(), [this] { before(kPictureFileName); }),
      wave_(files_.wave(), [this] { before(kWaveFileName); }) {}

void CappedFolderFiles::before(const char* name) const {
  if (beforeKeep_) beforeKeep_(name);
}

RunResult runInProcess(const std::vector<std::string>& arguments, std::int64_t now) {
  // The views point into arguments, which outlives the run.
  const std::vector<std::string_view> views(arguments.begin(), arguments.end());
  CappedFolderFiles files;
  StringSink out;
  StringSink err;
  CappedSink cappedOut(out, kMostBytesWritten);
  CappedSink cappedErr(err, kMostBytesWritten);
  RunResult result;
  result.status = runSession(views, now, files, cappedOut, cappedErr).status;
  result.out = out.text();
  result.err = err.text();
  return result;
}

std::string usageText(const std::string& programName) {
  return "Usage: " + programName +
         " [options]\n"
         "  --beatfreq:beatfreqmin:beatfreqmax (default: --beatfreq:9:41)\n"
         "  --carrier:carriermin:carriermult -> carrier = carriermin + beatfreq * carriermult\n"
         "         (default: --carrier:40:2\n"
         "  --minutes:sessionlength (default: --minutes:30\n"
         "  --noise[:level] (adds soft pink noise under the tones in rnd.wav)\n"
         "  --plot (also writes rnd.svg, a picture of the session)\n"
         "  --seed:seed (default: the time of the run, in seconds since 1970)\n"
         "  --seglen:secondsmin:secondsmax (default: --seglen:1:5)\n"
         "  --wav[:rate] (also writes rnd.wav, the tone track as sound)\n"
         "outputs to rnd.nps\n";
}

// Drops everything up to and including the first LF; text without an LF gives an empty string.
std::string afterBanner(const std::string& out) {
  const std::size_t lineEnd = out.find('\n');
  return lineEnd == std::string::npos ? std::string() : out.substr(lineEnd + 1);
}

std::string plotOfSchedule(const Settings& settings, std::uint64_t seed) {
  RandomSource random;
  // The generator gets the low 32 bits, so 4294967301 draws the same schedule as 5, while the
  // command line in the picture is made from the full seed.
  random.seed(static_cast<std::uint32_t>(seed));
  Schedule schedule(settings, random);
  SessionPlot plot(commandLine(settings, seed), settings.sessionlength);
  // The segment is added only after next returns true, and the plot must have them all before
  // write.
  for (Segment segment; schedule.next(segment);) plot.add(segment);
  StringSink sink;
  OutputBuffer out(sink);
  plot.write(out);
  out.flush();
  return sink.text();
}

std::vector<std::string> namesHere() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    names.push_back(entry.path().filename().string());
  }
  // The order of a directory listing is unspecified; sorting lets a test compare with a fixed
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  // Moves on by one byte, so overlapping matches count: "aa" is found twice in "aaa".
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++found;
  }
  return found;
}

bool isFinishedSession(const std::string& file) {
  // The leading line end makes the closing tag start its own line. The NUL is searched for as a
  // char, because a "\0" literal would be an empty string and match at once.
  return file.ends_with("\r\n  </track1_options>\r\n</npsession>\r\n") &&
         file.find('\0') == std::string::npos;
}

}  // namespace rnd::testing
