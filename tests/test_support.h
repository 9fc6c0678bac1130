#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/folder_files.h"
#include "schedule/settings.h"
#include "test_sinks.h"

namespace rnd::testing {

// The clock value most runs of the tests are seeded with, a short usable
// header, and its copy in rnd.nps.
inline constexpr std::int64_t kClock = 1000000000;
inline const std::string kHeader = "<?xml version=\"1.0\"?>\n<npsession>\n<SessionOptions>\n";
inline const std::string kHeaderCopy =
    "<?xml version=\"1.0\"?>\r\n<npsession>\r\n<SessionOptions>\r\n";

// A fresh folder that the test works in: the process moves into it for the
// test's lifetime, since the program reads and writes by fixed names there.
class WorkFolder {
 public:
  WorkFolder();
  ~WorkFolder();
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& bytes);

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// One of the run's files as another has it, with what is written into it
// capped at kMostBytesWritten, and with something done just before it is
// put in place, where that is given (its name taken, say).
class FileOfTheTest final : public RunFile {
 public:
  explicit FileOfTheTest(RunFile& file, std::function<void()> beforeKeep = {})
      : file_(file), beforeKeep_(std::move(beforeKeep)) {}
  Opened<ByteSink> create() override;
  int keep(bool replace) override;
  void drop() override { file_.drop(); }
  Irreplaceable irreplaceable() const override { return file_.irreplaceable(); }

 private:
  RunFile& file_;
  std::function<void()> beforeKeep_;
};

// The files of the current folder as the program has them, with what a run
// writes into each capped at kMostBytesWritten; and where beforeKeep is
// given, it is called with the name of each file just before that file is
// put in place.
class CappedFolderFiles final : public RunFiles {
 public:
  explicit CappedFolderFiles(std::function<void(const char* name)> beforeKeep = {});
  Opened<ByteSource> openHeader() override { return files_.openHeader(); }
  bool headerHasTxtExtension() override { return files_.headerHasTxtExtension(); }
  bool sessionExists() override { return files_.sessionExists(); }
  RunFile& session() override { return session_; }
  RunFile& picture() override { return picture_; }
  RunFile& wave() override { return wave_; }

 private:
  void before(const char* name) const;

  FolderFiles files_;
  std::function<void(const char* name)> beforeKeep_;
  FileOfTheTest session_;
  FileOfTheTest picture_;
  FileOfTheTest wave_;
};

// One run of the program in this process, in the current folder, over
// CappedFolderFiles, with its console text capped as well.
RunResult runInProcess(const std::vector<std::string>& arguments, std::int64_t now);

// The usage text, as the program prints it when invoked as programName.
std::string usageText(const std::string& programName);

// The console output of a run after its banner line.
std::string afterBanner(const std::string& out);

// The picture of the session of settings and seed, made without a session
// file: the schedule's segments straight into the plot.
std::string plotOfSchedule(const Settings& settings, std::uint64_t seed);

// The names in the current folder, in order.
std::vector<std::string> namesHere();

// How often part stands in text.
std::size_t count(const std::string& text, const std::string& part);

// Whether file is a whole session as far as its ends show: the closing tag
// with its line end last, and no NUL byte anywhere (an XML reader may stop
// at one and pass what follows unread).
bool isFinishedSession(const std::string& file);

}  // namespace rnd::testing
