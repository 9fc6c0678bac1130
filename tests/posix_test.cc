// The tests that need what only a POSIX system has: the built program run
// through a POSIX shell (closed descriptors, ulimit, a watchdog), fork and a
// pseudo-terminal, Unix permissions and users, and the devices /dev/full and
// /dev/zero. The Windows build leaves this file out; everything else runs there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/folder_files.h"
#include "app/platform.h"
#include "app/run.h"
#include "session/session_writer.h"
#include "test_support.h"
#include "text/byte_sink.h"
#include "text/output_buffer.h"

namespace rnd {
namespace {

using testing::afterBanner;
using testing::count;
using testing::isFinishedSession;
using testing::readFile;
using testing::runInProcess;
using testing::RunResult;
using testing::WorkFolder;
using testing::writeFile;

using testing::kClock;
using testing::kHeader;
using testing::kHeaderCopy;
const std::string kProgram = "'" RND_PROGRAM "'";

// Whether this build runs under AddressSanitizer, however it was asked for:
// by the project's option or by flags given by hand.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// What the shell commands of the tests begin with: a file-size limit, so that
// a run that never ends fails with "File too large" instead of filling the
// disk. 131072 blocks of 512 bytes, as sh counts them, are kMostBytesWritten.
const std::string kLimited = "ulimit -f 131072; ";

// The same for a program started by fork and exec.
void limitFileSize() {
  const rlimit limit{testing::kMostBytesWritten, testing::kMostBytesWritten};
  (void)setrlimit(RLIMIT_FSIZE, &limit);
}

// The exit status of a command run by the shell in the current folder, or -1
// when it did not exit (a signal ended it).
int shell(const std::string& command) {
  const int status = std::system((kLimited + command).c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The status of a command and all it printed, standard output and error in
// the order they came.
struct Captured {
  int status;
  std::string text;
};

Captured capture(const std::string& command) {
  std::FILE* pipe = popen((kLimited + command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {-1, ""};
  std::string text;
  char buffer[4096];
  for (std::size_t size; (size = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    text.append(buffer, size);
  }
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

// A command that the clock seeds, and the second it ran in: it is run again
// when the second changed while it ran, so that an in-process run at that
// second can stand beside it.
struct TimedRun {
  int status;
  std::time_t second;
};

TimedRun shellInOneSecond(const std::string& command) {
  for (int attempt = 1;; ++attempt) {
    const std::time_t before = std::time(nullptr);
    const int status = shell(command);
    if (std::time(nullptr) == before || attempt == 5) return {status, before};
  }
}

// The program copied into the work folder, which is opened to everyone, and
// the command that runs the copy as a user whom permissions bind: as root,
// that is nobody, since permissions do not bind root.
std::string unprivilegedProgram() {
  std::filesystem::copy_file(RND_PROGRAM, "rnd-copy");
  std::filesystem::permissions(".", std::filesystem::perms::all);
  if (geteuid() != 0) return "./rnd-copy";
  return "setpriv --reuid=65534 --regid=65534 --clear-groups ./rnd-copy";
}

// Whether a file takes no more room on the disk than its bytes need: what
// a run takes ahead of its writes, it gives back. A file system's own
// blocks for a file's map are allowed for.
bool takesOnlyItsRoom(const char* name) {
  struct stat status {};
  if (stat(name, &status) != 0) return false;
  const auto bytes = static_cast<std::uintmax_t>(status.st_size);
  const auto room = static_cast<std::uintmax_t>(status.st_blocks) * 512;
  return room <= (bytes + 4095) / 4096 * 4096 + 64 * 1024;
}

TEST(Program, ClosedStandardStreamsNeverReceiveTheSessionFile) {
  struct Row {
    const char* redirection;
    bool header;
    const char* argument;
    int status;
  };
  const Row rows[] = {
      {">&-", false, "--minutes:600", kExitStandardOutput},
      {"<&- >&-", true, "--minutes:600", kExitStandardOutput},
      {"2>&-", false, "--seglen:0:0", kExitRefused},
      {">&- 2>&-", true, "--seglen:0:0", kExitRefused},
      {"<&-", true, "--minutes:3", kExitSuccess},
  };
  for (const Row& row : rows) {
    const std::string label = std::string(row.redirection) + " " + row.argument;
    WorkFolder folder;
    if (row.header) writeFile("header.xml", kHeader);
    const TimedRun closed =
        // The row's own redirection comes last, so that a closed stream stays closed.
        shellInOneSecond(kProgram + " " + row.argument + " 2>>err.txt " + row.redirection);
    EXPECT_EQ(closed.status, row.status) << label;
    const std::string file = readFile("rnd.nps");
    EXPECT_EQ(file.find("Tarquelvix"), std::string::npos) << label;
    EXPECT_EQ(file.find("rnd: "), std::string::npos) << label;
    // The same run with its streams open writes the same bytes.
    const RunResult open = runInProcess({"rnd", row.argument}, closed.second);
    EXPECT_EQ(open.status, row.status == kExitStandardOutput ? kExitSuccess : row.status) << label;
    EXPECT_TRUE(file == readFile("rnd.nps")) << label;
  }
}

TEST(Program, ClosedStandardOutputIsReported) {
  WorkFolder folder;
  EXPECT_EQ(shell(kProgram + " --minutes:1 >&- 2>err.txt"), kExitStandardOutput);
  EXPECT_EQ(readFile("err.txt"), "rnd: cannot write standard output: Bad file descriptor\n");
}

TEST(Program, EndlessHeaderStopsAtTheFirstFailedWrite) {
  for (const char* argument : {"", "-h"}) {
    WorkFolder folder;
    std::filesystem::create_symlink("/dev/zero", "header.xml");
    std::filesystem::create_symlink("/dev/full", "rnd.nps");
    // The watchdog ends a copy that reads on forever with status 124.
    const int status = shell("timeout 20 " + kProgram + " " + argument + " >/dev/null 2>err.txt");
    // The usage text leaves rnd.nps unopened, and still reads the header as
    // far as a copy would go.
    const bool usage = std::string_view(argument) == "-h";
    EXPECT_EQ(status, usage ? kExitUsage : kExitSessionFile) << "'" << argument << "'";
    EXPECT_EQ(readFile("err.txt"),
              usage ? "" : "rnd: cannot write rnd.nps: No space left on device\n")
        << "'" << argument << "'";
  }
}

TEST(Program, FileSizeLimitIsAFailedWrite) {
  struct Row {
    const char* blocks;
    const char* argument;
  };
  const Row rows[] = {{"1", "--minutes:0"}, {"100", "--minutes:60"}};
  for (const bool withEarlier : {false, true}) {
    for (const Row& row : rows) {
      WorkFolder folder;
      writeFile("header.xml", kHeader);
      if (withEarlier) writeFile("rnd.nps", "an earlier session\r\n");
      const int status = shell(std::string("ulimit -f ") + row.blocks + "; " + kProgram + " " +
                               row.argument + " >/dev/null 2>err.txt");
      EXPECT_EQ(status, kExitSessionFile) << row.argument;
      EXPECT_EQ(readFile("err.txt"), "rnd: cannot write rnd.nps: File too large\n") << row.argument;
      // What the run wrote is gone; an earlier session stays as it was.
      EXPECT_EQ(readFile("rnd.nps"), withEarlier ? "an earlier session\r\n" : "") << row.argument;
      const std::vector<std::string> names =
          withEarlier ? std::vector<std::string>{"err.txt", "header.xml", "rnd.nps"}
                      : std::vector<std::string>{"err.txt", "header.xml"};
      EXPECT_EQ(testing::namesHere(), names) << row.argument;
    }
  }
}

// The two ways a run makes its files, each a command that runs the program
// (the arguments after it): with no name until they are whole, and under
// temporary names, where /proc, through which a file with no name is named,
// is not mounted. The second only where a mount namespace can be made: as
// root, and not under AddressSanitizer, whose runtime needs /proc.
struct Way {
  const char* name;
  std::string program;
};
std::vector<Way> waysOfMakingFiles() {
  std::vector<Way> ways = {{"files with no name", kProgram}};
  if (!kAddressSanitizer && geteuid() == 0 && shell("unshare -m true 2>/dev/null") == 0) {
    ways.push_back(
        {"temporary names",
         "unshare -m sh -c 'mount -t tmpfs none /proc && exec \"$0\" \"$@\"' " + kProgram});
  }
  return ways;
}

// The usage text or a refusal where there is no rnd.nps, whose header copy
// fails part-way (a file-size limit, an endless header): the run says so
// with status 3, as for a session, and leaves no part of the copy, whichever
// way it was made.
TEST(Program, HeaderCopyThatFailsIsRemoved) {
  struct Row {
    const char* name;
    bool endless;  // header.xml is /dev/zero, else 3000 bytes
    const char* blocks;
    const char* argument;
    std::string err;
  };
  const std::string tooLarge = "rnd: cannot write rnd.nps: File too large\n";
  const Row rows[] = {
      {"the usage text over a limit of 1024 bytes", false, "2", "-h", tooLarge},
      {"a refusal over a limit of 1024 bytes", false, "2", "--seglen:0:0",
       "rnd: --seglen:0:0: no segment length above 0 can be drawn\n" + tooLarge},
      {"a mistyped option and an endless header", true, "100", "--minute:45",
       "rnd: --minute:45: not an option\n" + tooLarge},
  };
  for (const Way& way : waysOfMakingFiles()) {
    for (const Row& row : rows) {
      WorkFolder folder;
      if (row.endless) {
        std::filesystem::create_symlink("/dev/zero", "header.xml");
      } else {
        writeFile("header.xml", "<npsession>\n" + std::string(3000, 'h') + "\n");
      }
      const int status = shell(std::string("ulimit -f ") + row.blocks + "; " + way.program + " " +
                               row.argument + " >/dev/null 2>err.txt");
      EXPECT_EQ(status, kExitSessionFile) << way.name << ": " << row.name;
      EXPECT_EQ(readFile("err.txt"), row.err) << way.name << ": " << row.name;
      EXPECT_EQ(testing::namesHere(), (std::vector<std::string>{"err.txt", "header.xml"}))
          << way.name << ": " << row.name;
    }
  }
}

// A run that makes no session, stopped in the middle of its header copy
// where there is no rnd.nps, ends by the signal and leaves no part of it,
// whichever way it was made.
TEST(Program, StoppedHeaderCopyLeavesNothing) {
  // A run that ended before its header was all written must not end the
  // test with SIGPIPE.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  for (const Way& way : waysOfMakingFiles()) {
    for (const char* argument : {"-h", "--seglen:0:0"}) {
      WorkFolder folder;
      // The program itself in the end, so that the signal is its own.
      const std::string command = "exec " + way.program + " " + argument;
      ASSERT_EQ(mkfifo("header.xml", 0600), 0);
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        const int nowhere = open("/dev/null", O_WRONLY);
        if (nowhere >= 0) {
          (void)dup2(nowhere, 1);
          (void)dup2(nowhere, 2);
        }
        (void)std::signal(SIGINT, SIG_DFL);
        limitFileSize();
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
      }
      // The FIFO holds 64 KiB and the run's buffer 128 KiB: once a mebibyte
      // has gone in, most of it is in the run's file.
      const int writer = open("header.xml", O_WRONLY);
      ASSERT_GE(writer, 0);
      const std::string header = "<npsession>\n" + std::string(std::size_t{1} << 20, 'h');
      for (std::size_t at = 0; at < header.size();) {
        const ssize_t written = write(writer, header.data() + at, header.size() - at);
        if (written <= 0) break;
        at += static_cast<std::size_t>(written);
      }
      kill(child, SIGINT);
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      close(writer);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT)
          << way.name << ": " << argument;
      EXPECT_EQ(testing::namesHere(), std::vector<std::string>{"header.xml"})
          << way.name << ": " << argument;
    }
  }
  (void)std::signal(SIGPIPE, previous);
}

// Whether this file system makes files with no name, the one way a run
// killed by SIGKILL leaves nothing of its own.
bool unnamedFilesHere() {
  WorkFolder probe;
  std::FILE* unnamed = createUnnamedFile(".");
  if (unnamed == nullptr) return false;
  (void)std::fclose(unnamed);
  return true;
}

// A run stopped part-way by Ctrl-C, Ctrl-\\, kill, a closed terminal, a
// timer or a signal of a user's own ends by that signal, with an earlier
// session as it was and nothing of its own left.
TEST(Program, StoppedRunLeavesTheEarlierSession) {
  // SIGKILL cannot be caught: it leaves nothing only where the session is
  // written into a file with no name until it is whole.
  std::vector<int> signals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};
  if (unnamedFilesHere()) signals.push_back(SIGKILL);
  for (const int signalNumber : signals) {
    WorkFolder folder;
    writeFile("header.xml", kHeader);
    writeFile("rnd.nps", "an earlier session\r\n");
    int output[2];
    ASSERT_EQ(pipe(output), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Standard output is a pipe that nobody reads: the run stops on it once
      // it is full, part-way through the session.
      (void)dup2(output[1], 1);
      (void)close(output[0]);
      (void)std::signal(signalNumber, SIG_DFL);
      limitFileSize();
      const rlimit noCore{0, 0};  // SIGQUIT's core would be a file of its own here
      (void)setrlimit(RLIMIT_CORE, &noCore);
      execl(RND_PROGRAM, RND_PROGRAM, "--minutes:100000", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(output[1]);
    // Until the console's first block comes, or ten seconds: by then the
    // session has had many blocks of its own (its file may have no name to
    // watch).
    pollfd console{output[0], POLLIN, 0};
    EXPECT_EQ(poll(&console, 1, 10000), 1) << signalNumber;
    kill(child, signalNumber);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(output[0]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << signalNumber;
    EXPECT_EQ(readFile("rnd.nps"), "an earlier session\r\n") << signalNumber;
    EXPECT_EQ(testing::namesHere(), (std::vector<std::string>{"header.xml", "rnd.nps"}))
        << signalNumber;
  }
}

// Temporary files left by runs that were killed, however many, stop no run:
// whether a run's files have no name until they are whole, or temporary
// names (where /proc, through which a file with no name is named, is not
// mounted). The usage text and a refusal still leave their header copy where
// there is no rnd.nps, and the leftovers stay as they were.
TEST(Program, TemporaryFilesLeftByKilledRunsStopNothing) {
  for (const Way& way : waysOfMakingFiles()) {
    WorkFolder folder;
    writeFile("header.xml", kHeader);
    std::vector<std::string> names = {"header.xml", "rnd.nps", "rnd.svg", "rnd.wav"};
    for (const char* file : {"rnd.nps", "rnd.svg", "rnd.wav"}) {
      for (int number = 0; number < 100; ++number) {
        names.push_back(std::string(file) + "." + std::to_string(number) + ".tmp");
        writeFile(names.back(), "left by a killed run");
      }
    }
    const Captured usage = capture("(" + way.program + " -h 2>&1 >/dev/null)");
    EXPECT_EQ(usage.status, kExitUsage) << way.name;
    EXPECT_EQ(usage.text, "") << way.name;
    EXPECT_EQ(readFile("rnd.nps"), kHeaderCopy) << way.name;
    std::filesystem::remove("rnd.nps");
    const Captured refused = capture("(" + way.program + " --seglen:0:0 2>&1 >/dev/null)");
    EXPECT_EQ(refused.status, kExitRefused) << way.name;
    EXPECT_EQ(readFile("rnd.nps"), kHeaderCopy) << way.name;
    writeFile("rnd.svg", "an earlier picture");
    writeFile("rnd.wav", "an earlier rnd.wav");
    const Captured session =
        capture("(" + way.program + " --minutes:1 --plot --wav:8000 2>&1 >/dev/null)");
    EXPECT_EQ(session.status, kExitSuccess) << way.name;
    EXPECT_EQ(session.text, "") << way.name;
    EXPECT_TRUE(isFinishedSession(readFile("rnd.nps"))) << way.name;
    EXPECT_TRUE(readFile("rnd.svg").ends_with("</svg>\n")) << way.name;
    EXPECT_EQ(readFile("rnd.wav").rfind("RIFF", 0), 0u) << way.name;
    std::sort(names.begin(), names.end());
    EXPECT_EQ(testing::namesHere(), names) << way.name;
    EXPECT_EQ(readFile("rnd.wav.99.tmp"), "left by a killed run") << way.name;
  }
}

// A link is written through: the session goes into the file it leads to, and
// the link stays. A FIFO takes the session in place, as a stream.
TEST(Program, SessionFileThatIsALinkOrAFifo) {
  {
    WorkFolder folder;
    std::filesystem::create_directory("sessions");
    writeFile("sessions/today.nps", "an earlier session\r\n");
    std::filesystem::create_symlink("sessions/today.nps", "rnd.nps");
    std::filesystem::create_symlink("sessions/new.nps", "new-link");
    const TimedRun timed = shellInOneSecond(kProgram + " --minutes:2 >/dev/null");
    EXPECT_EQ(timed.status, kExitSuccess);
    const std::string file = readFile("sessions/today.nps");
    EXPECT_TRUE(std::filesystem::is_symlink("rnd.nps"));
    EXPECT_EQ(testing::namesHere(), (std::vector<std::string>{"new-link", "rnd.nps", "sessions"}));
    std::filesystem::remove("rnd.nps");
    // A link to a file that is not there yet makes that file.
    std::filesystem::rename("new-link", "rnd.nps");
    ASSERT_EQ(runInProcess({"rnd", "--minutes:2"}, timed.second).status, kExitSuccess);
    EXPECT_TRUE(isFinishedSession(file));
    EXPECT_TRUE(readFile("sessions/new.nps") == file);
    EXPECT_TRUE(std::filesystem::is_symlink("rnd.nps"));
    std::filesystem::current_path("sessions");
    EXPECT_EQ(testing::namesHere(), (std::vector<std::string>{"new.nps", "today.nps"}));
    std::filesystem::current_path("..");
  }
  WorkFolder folder;
  ASSERT_EQ(mkfifo("rnd.nps", 0600), 0);
  EXPECT_EQ(shell("cat rnd.nps >read.nps & " + kProgram + " --minutes:2 >/dev/null; wait"), 0);
  EXPECT_TRUE(isFinishedSession(readFile("read.nps")));
  EXPECT_EQ(testing::namesHere(), (std::vector<std::string>{"read.nps", "rnd.nps"}));
}

// Each failure is reported, in the order the run meets them: opening a
// folder named header.xml succeeds, and only reading it fails.
TEST(Program, FolderHeaderAndFolderSessionAreBothReported) {
  WorkFolder folder;
  std::filesystem::create_directory("header.xml");
  std::filesystem::create_directory("rnd.nps");
  const Captured run = capture(kProgram + " --minutes:2");
  EXPECT_EQ(run.status, kExitSessionFile);
  EXPECT_EQ(afterBanner(run.text),
            "rnd: cannot create rnd.nps: Is a directory\n"
            "rnd: cannot read header.xml: Is a directory\n");
}

// A session that replaces an earlier one keeps its permissions.
TEST(Program, FinishedSessionKeepsThePermissionsOfTheEarlierOne) {
  using std::filesystem::perms;
  for (const perms mode : {perms::owner_read | perms::owner_write,
                           perms::owner_read | perms::owner_write | perms::group_read |
                               perms::group_write | perms::others_read}) {
    WorkFolder folder;
    writeFile("rnd.nps", "an earlier session\r\n");
    std::filesystem::permissions("rnd.nps", mode);
    ASSERT_EQ(shell(kProgram + " --minutes:1 >/dev/null"), kExitSuccess);
    EXPECT_TRUE(isFinishedSession(readFile("rnd.nps")));
    EXPECT_EQ(std::filesystem::status("rnd.nps").permissions(), mode) << static_cast<int>(mode);
  }
}

// rnd.nps linked to header.xml would overwrite the header with a session.
TEST(Program, SessionFileLinkedToTheHeaderIsRefused) {
  WorkFolder folder;
  writeFile("header.xml", kHeader);
  std::filesystem::create_symlink("header.xml", "rnd.nps");
  const Captured run = capture(kProgram + " --minutes:2");
  EXPECT_EQ(run.status, kExitSessionFile);
  EXPECT_NE(run.text.find("rnd: cannot create rnd.nps: it is the same file as header.xml\n"),
            std::string::npos)
      << run.text;
  EXPECT_EQ(readFile("header.xml"), kHeader);
}

TEST(Program, HeaderThatExistsButCannotBeRead) {
  struct Row {
    const char* name;
    void (*prepare)();
    const char* reason;
  };
  const Row rows[] = {
      {"a folder", [] { std::filesystem::create_directory("header.xml"); }, "Is a directory"},
      {"no permission",
       [] {
         writeFile("header.xml", kHeader);
         std::filesystem::permissions("header.xml", std::filesystem::perms::none);
       },
       "Permission denied"},
  };
  for (const Row& row : rows) {
    WorkFolder folder;
    const std::string program = unprivilegedProgram();
    row.prepare();
    const TimedRun timed = shellInOneSecond(program + " --minutes:2 >out.txt 2>err.txt");
    EXPECT_EQ(timed.status, kExitHeader) << row.name;
    EXPECT_EQ(readFile("err.txt"), std::string("rnd: cannot read header.xml: ") + row.reason + "\n")
        << row.name;
    const std::string file = readFile("rnd.nps");
    EXPECT_TRUE(isFinishedSession(file)) << row.name;
    // The whole session, as a run without a header writes it.
    std::filesystem::remove("header.xml");
    EXPECT_EQ(runInProcess({"rnd", "--minutes:2"}, timed.second).status, kExitSuccess);
    EXPECT_TRUE(file == readFile("rnd.nps")) << row.name;
  }
}

TEST(SessionWriter, ReadErrorPartWayKeepsWhatWasCopied) {
  // A header whose reads give these 200 bytes, in pieces of whatever size is
  // asked for, and then fail.
  struct Source {
    std::string bytes = std::string(150, 'h') + "\n" + std::string(49, 'i');
    std::size_t at = 0;
  } source;
  cookie_io_functions_t functions{};
  functions.read = [](void* cookie, char* buffer, std::size_t size) -> ssize_t {
    auto& from = *static_cast<Source*>(cookie);
    if (from.at == from.bytes.size()) {
      errno = EIO;
      return -1;
    }
    const std::size_t given = std::min(size, from.bytes.size() - from.at);
    std::memcpy(buffer, from.bytes.data() + from.at, given);
    from.at += given;
    return static_cast<ssize_t>(given);
  };
  std::FILE* file = fopencookie(&source, "r", functions);
  ASSERT_NE(file, nullptr);
  FileSource header(file);
  testing::StringSink sink;
  OutputBuffer out(sink);
  SessionWriter writer(out);
  EXPECT_EQ(writer.copyHeader(&header), EIO);
  out.flush();
  EXPECT_EQ(sink.text(), std::string(150, 'h') + "\r\n" + std::string(49, 'i'));
}

TEST(Program, SessionFileThatCannotBeCreated) {
  struct Row {
    const char* name;
    void (*prepare)();
    const char* err;
    bool there;  // an rnd.nps is there, which the usage text and a refusal leave unopened
  };
  const Row rows[] = {
      {"a folder named rnd.nps", [] { std::filesystem::create_directory("rnd.nps"); },
       "rnd: cannot create rnd.nps: Is a directory\n", true},
      {"a folder that cannot be written",
       [] {
         using std::filesystem::perms;
         std::filesystem::permissions(
             ".", perms::owner_read | perms::owner_exec | perms::others_read | perms::others_exec);
       },
       "rnd: cannot create rnd.nps: Permission denied\n", false},
  };
  for (const Row& row : rows) {
    WorkFolder folder;
    writeFile("header.xml", kHeader);
    const std::string program = unprivilegedProgram();
    row.prepare();
    // The options are still read: the usage text, or a refusal, follows.
    const std::string err = row.there ? "" : row.err;
    const Captured usage = capture(program + " -h");
    EXPECT_EQ(usage.status, row.there ? kExitUsage : kExitSessionFile) << row.name;
    EXPECT_EQ(afterBanner(usage.text),
              err + testing::usageText(program.substr(program.rfind(' ') + 1)))
        << row.name;
    const Captured refused = capture(program + " --seglen:0:0");
    EXPECT_EQ(refused.status, row.there ? kExitRefused : kExitSessionFile) << row.name;
    EXPECT_EQ(afterBanner(refused.text),
              err + "rnd: --seglen:0:0: no segment length above 0 can be drawn\n")
        << row.name;
    const Captured session = capture("(" + program + " --minutes:1 --plot 2>&1 >/dev/null)");
    EXPECT_EQ(session.status, kExitSessionFile) << row.name;
    EXPECT_EQ(session.text, row.err) << row.name;
    EXPECT_FALSE(std::filesystem::exists("rnd.svg")) << row.name;
  }
}

TEST(Program, SessionFileThatCannotBeWritten) {
  for (const char* minutes : {"--minutes:30", "--minutes:3000"}) {
    WorkFolder folder;
    writeFile("header.xml", kHeader);
    std::filesystem::create_symlink("/dev/full", "rnd.nps");
    const RunResult result = runInProcess({"rnd", minutes}, kClock);
    EXPECT_EQ(result.status, kExitSessionFile) << minutes;
    EXPECT_EQ(result.err, "rnd: cannot write rnd.nps: No space left on device\n") << minutes;
    // The run stops at the first failed write instead of generating on.
    EXPECT_LT(count(result.out, "\n"), 2000u) << minutes;
  }
}

// The usage text, an argument that is not an option and a refusal never
// open an rnd.nps that is there, whatever it is.
TEST(Program, UsageAndRefusalsLeaveAnRndNpsThatIsThereUnopened) {
  struct Row {
    const char* argument;
    int status;
    const char* err;
  };
  const Row rows[] = {
      {"-h", kExitUsage, ""},
      {"--minute:45", kExitUsage, "rnd: --minute:45: not an option\n"},
      {"--minutes:99999999999", kExitRefused, "rnd: --minutes:99999999999: number out of range\n"},
      {"--seglen:0:0", kExitRefused, "rnd: --seglen:0:0: no segment length above 0 can be drawn\n"},
  };
  for (const Row& row : rows) {
    WorkFolder folder;
    writeFile("header.xml", kHeader);
    std::filesystem::create_symlink("/dev/full", "rnd.nps");
    const RunResult result = runInProcess({"rnd", row.argument}, kClock);
    EXPECT_EQ(result.status, row.status) << row.argument;
    EXPECT_EQ(result.err, row.err) << row.argument;
  }
}

// In a folder where no file can be made but rnd.nps can be written, a
// session is written in place, and stderr says so first; nothing else
// touches it.
TEST(Program, SessionWrittenInPlaceIsSaidAndNothingElseTouchesIt) {
  WorkFolder folder;
  writeFile("header.xml", kHeader);
  writeFile("rnd.nps", "an earlier session\r\n");
  std::filesystem::permissions("rnd.nps", std::filesystem::perms(0666));
  const std::string program = unprivilegedProgram();
  using std::filesystem::perms;
  std::filesystem::permissions(".", perms::owner_read | perms::owner_exec | perms::group_read |
                                        perms::group_exec | perms::others_read |
                                        perms::others_exec);
  for (const char* argument : {"-h", "--minute:45", "--seglen:0:0", "--minutes:99999999999"}) {
    (void)capture(program + " " + argument);
    EXPECT_EQ(readFile("rnd.nps"), "an earlier session\r\n") << argument;
  }
  const Captured run = capture("(" + program + " --minutes:1 2>&1 >/dev/null)");
  std::filesystem::permissions(".", perms::all);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.text,
            "rnd: cannot make a temporary file in this folder (Permission denied): writing rnd.nps "
            "in place; a stopped run leaves it cut\n");
  EXPECT_TRUE(testing::isFinishedSession(readFile("rnd.nps")));
  EXPECT_TRUE(takesOnlyItsRoom("rnd.nps"));
}

// In that folder rnd.svg and rnd.wav are never written in place, where a
// stop or a full disk would leave them cut: each says so, the one there stays
// as it was, and the run ends with the status of the first (rnd.svg's is
// reported first).
TEST(Program, PictureAndWaveAreNeverWrittenInPlace) {
  const std::string noTemporary =
      "rnd: cannot make a temporary file in this folder (Permission denied): ";
  const std::string session =
      noTemporary + "writing rnd.nps in place; a stopped run leaves it cut\n";
  const std::string picture = noTemporary + "rnd.svg is left as it was\n";
  const std::string wave = noTemporary + "rnd.wav is left as it was\n";
  struct Row {
    const char* arguments;
    int status;
    std::string err;
  };
  const Row rows[] = {
      {"--plot", kExitPicture, session + picture},
      {"--wav:8000", kExitWave, session + wave},
      {"--plot --wav:8000", kExitPicture, session + picture + wave},
  };
  using std::filesystem::perms;
  for (const Row& row : rows) {
    WorkFolder folder;
    writeFile("rnd.nps", "an earlier session\r\n");
    writeFile("rnd.svg", "an earlier picture");
    writeFile("rnd.wav", "an earlier rnd.wav");
    for (const char* name : {"rnd.nps", "rnd.svg", "rnd.wav"}) {
      std::filesystem::permissions(name, perms(0666));
    }
    const std::string program = unprivilegedProgram();
    std::filesystem::permissions(".", perms(0555));
    const Captured run =
        capture("(" + program + " --minutes:1 " + row.arguments + " 2>&1 >/dev/null)");
    std::filesystem::permissions(".", perms::all);
    EXPECT_EQ(run.status, row.status) << row.arguments;
    EXPECT_EQ(run.text, row.err) << row.arguments;
    EXPECT_TRUE(testing::isFinishedSession(readFile("rnd.nps"))) << row.arguments;
    // Compared without printing them: a file written in place is megabytes.
    EXPECT_TRUE(readFile("rnd.svg") == "an earlier picture") << row.arguments;
    EXPECT_TRUE(readFile("rnd.wav") == "an earlier rnd.wav") << row.arguments;
  }
}

// In a shared folder (the sticky bit, as /tmp has it) another user's file
// cannot be replaced, only written: that is foreseen before anything is
// written, so that rnd.nps is written in place and says so, and rnd.svg and
// rnd.wav are left as they were, with their status.
TEST(Program, FileThatASharedFolderKeepsIsNeverWrittenForNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "another user's file is made as root";
  const std::string kept = "in this folder (Operation not permitted): ";
  struct Row {
    const char* file;
    const char* arguments;
    int status;
    std::string err;
  };
  const Row rows[] = {
      {"rnd.nps", "", kExitSuccess,
       "rnd: cannot replace rnd.nps " + kept +
           "writing rnd.nps in place; a stopped run leaves it cut\n"},
      {"rnd.svg", "--plot", kExitPicture,
       "rnd: cannot replace rnd.svg " + kept + "rnd.svg is left as it was\n"},
      {"rnd.wav", "--wav:8000", kExitWave,
       "rnd: cannot replace rnd.wav " + kept + "rnd.wav is left as it was\n"},
  };
  for (const Row& row : rows) {
    WorkFolder folder;
    const std::string program = unprivilegedProgram();
    writeFile(row.file, "another user's file");
    ASSERT_EQ(chown(row.file, 65533, 65533), 0);
    std::filesystem::permissions(row.file, std::filesystem::perms(0666));
    std::filesystem::permissions(".", std::filesystem::perms(01777));
    const Captured run =
        capture("(" + program + " --minutes:1 " + row.arguments + " 2>&1 >/dev/null)");
    EXPECT_EQ(run.status, row.status) << row.file;
    EXPECT_EQ(run.text, row.err) << row.file;
    EXPECT_TRUE(isFinishedSession(readFile("rnd.nps"))) << row.file;
    if (std::string_view(row.file) != "rnd.nps") {
      EXPECT_TRUE(readFile(row.file) == "another user's file") << row.file;
    }
    struct stat status {};
    ASSERT_EQ(stat(row.file, &status), 0);
    EXPECT_EQ(status.st_uid, 65533u) << row.file << " is still the other user's";
  }
}

TEST(Program, ReportsAFullStandardOutput) {
  // A short run's console text fails only at its last flush, at the end.
  for (const char* argument : {"", "--minutes:0"}) {
    WorkFolder folder;
    EXPECT_EQ(shell(kProgram + " " + argument + " >/dev/full 2>err.txt"), kExitStandardOutput)
        << "'" << argument << "'";
    EXPECT_EQ(readFile("err.txt"), "rnd: cannot write standard output: No space left on device\n")
        << "'" << argument << "'";
    EXPECT_TRUE(isFinishedSession(readFile("rnd.nps"))) << "'" << argument << "'";
  }
}

TEST(Program, OutOfMemoryIsReportedBeforeTheSessionIsFinished) {
  if (kAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer reserves far more address space than any small limit";
  }
  // Below some limit the program cannot even be loaded (127), above another
  // it has all it needs (0); in between, each allocation that fails must end
  // the run with the message, never with an abort, and never once rnd.nps is
  // finished: what the picture needs is taken before the session is written.
  int reported = 0;
  for (int kibibytes = 4000; kibibytes <= 9000; kibibytes += 10) {
    WorkFolder folder;
    const int status = shell("ulimit -v " + std::to_string(kibibytes) + "; " + kProgram +
                             " --minutes:1 --plot >/dev/null 2>err.txt");
    if (status == 127) continue;
    if (status == kExitSuccess) {
      EXPECT_TRUE(isFinishedSession(readFile("rnd.nps"))) << kibibytes << " KiB";
      EXPECT_TRUE(readFile("rnd.svg").ends_with("</svg>\n")) << kibibytes << " KiB";
      continue;
    }
    EXPECT_EQ(status, kExitOutOfMemory) << kibibytes << " KiB";
    EXPECT_EQ(readFile("err.txt"), "rnd: out of memory\n") << kibibytes << " KiB";
    // Nothing of the run is left: no rnd.nps, and no file it was written in.
    EXPECT_EQ(testing::namesHere(), std::vector<std::string>{"err.txt"}) << kibibytes << " KiB";
    ++reported;
  }
  EXPECT_GT(reported, 0) << "no limit between loading and running";
}

// In a container whose /dev is empty there is no null device to put on a
// closed standard stream; rnd.nps still never takes its place.
TEST(Program, WithoutANullDeviceTheSessionFileStaysApart) {
  if (geteuid() != 0) GTEST_SKIP() << "an empty /dev needs a mount namespace, made as root";
  if (shell("unshare -m true 2>/dev/null") != 0) GTEST_SKIP() << "no mount namespace here";
  struct Row {
    const char* argument;
    const char* redirection;
    bool header;
    int status;
  };
  const Row rows[] = {
      {"--seglen:0:0", ">&- 2>&-", false, kExitRefused},
      {"--seglen:0:0", ">&- 2>&-", true, kExitRefused},
      {"--seglen:0:0", "2>&-", false, kExitRefused},
      {"--minutes:2", ">&- 2>&-", false, kExitStandardOutput},
      {"--minutes:2", "<&- >&- 2>&-", true, kExitStandardOutput},
      {"--minutes:2", "2>&-", true, kExitSuccess},
  };
  for (const Row& row : rows) {
    const std::string label =
        std::string(row.argument) + " " + row.redirection + (row.header ? " with a header" : "");
    WorkFolder folder;
    if (row.header) writeFile("header.xml", kHeader);
    const TimedRun closed = shellInOneSecond("unshare -m sh -c 'mount -t tmpfs none /dev && exec " +
                                             std::string(RND_PROGRAM) + " " + row.argument +
                                             " >out.txt " + row.redirection + "'");
    EXPECT_EQ(closed.status, row.status) << label;
    const std::string file = readFile("rnd.nps");
    EXPECT_EQ(file.find("Tarquelvix"), std::string::npos) << label;
    EXPECT_EQ(file.find("rnd: "), std::string::npos) << label;
    const RunResult open = runInProcess({"rnd", row.argument}, closed.second);
    EXPECT_TRUE(file == readFile("rnd.nps")) << label;
    EXPECT_EQ(open.status, row.status == kExitStandardOutput ? kExitSuccess : row.status) << label;
  }
}

// Everything the program prints on a pseudo-terminal until it ends. The banner
// must be there while header.xml, a FIFO, still holds the run up.
TEST(Program, ConsoleIsLiveOnATerminal) {
  WorkFolder folder;
  ASSERT_EQ(mkfifo("header.xml", 0600), 0);
  int terminal = -1;
  const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    limitFileSize();
    execl(RND_PROGRAM, RND_PROGRAM, "--minutes:1", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string screen;
  auto readFor = [&](int milliseconds) {
    pollfd ready{terminal, POLLIN, 0};
    char buffer[4096];
    while (poll(&ready, 1, milliseconds) > 0) {
      const ssize_t size = read(terminal, buffer, sizeof buffer);
      if (size <= 0) return;
      screen.append(buffer, static_cast<std::size_t>(size));
      if (screen.find('\n') != std::string::npos && milliseconds > 0) milliseconds = 0;
    }
  };
  readFor(10000);  // until the first line, or ten seconds
  const std::string whileWaiting = screen;
  // Opening the FIFO for writing lets the run go on.
  const int writer = open("header.xml", O_WRONLY);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, kHeader.data(), kHeader.size()), static_cast<ssize_t>(kHeader.size()));
  close(writer);
  readFor(10000);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  readFor(0);
  close(terminal);

  EXPECT_EQ(whileWaiting.rfind("Tarquelvix KV7 RND V1.1 ", 0), 0u) << whileWaiting;
  EXPECT_EQ(count(whileWaiting, "\n"), 1u) << "the banner alone: " << whileWaiting;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(screen.find("\r\nsession length: 1 minutes\r\n"), std::string::npos) << screen;
  EXPECT_EQ(readFile("rnd.nps").rfind(kHeaderCopy, 0), 0u);
}

TEST(Program, ExampleHeaderGivesWellFormedXml) {
  WorkFolder folder;
  std::filesystem::copy_file(RND_EXAMPLE_HEADER, "header.xml");
  ASSERT_EQ(shell(kProgram + " --minutes:5 >/dev/null"), 0);
  EXPECT_EQ(shell("xmllint --noout rnd.nps"), 0) << "xmllint is needed: libxml2-utils";
  EXPECT_TRUE(isFinishedSession(readFile("rnd.nps")));
}

TEST(Program, PictureIsWellFormedXml) {
  for (const char* arguments : {"--minutes:3", "--minutes:0"}) {
    WorkFolder folder;
    ASSERT_EQ(shell(kProgram + " --plot " + arguments + " >/dev/null"), 0) << arguments;
    EXPECT_EQ(shell("xmllint --noout rnd.svg"), 0) << arguments;
  }
  // A long session's picture, from the plot alone.
  WorkFolder folder;
  Settings settings;
  settings.sessionlength = 3000;
  settings.secondsmax = 1;
  writeFile("rnd.svg", testing::plotOfSchedule(settings, kClock));
  EXPECT_EQ(shell("xmllint --noout rnd.svg"), 0);
}

// The descriptors this process has open, as /proc/self/fd lists them.
std::size_t openDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

// A run in this process closes every file it opened: the header, rnd.nps,
// rnd.svg and rnd.wav, kept or refused.
TEST(Program, RunInProcessClosesEveryFileItOpened) {
  if (!std::filesystem::exists("/proc/self/fd"))
    GTEST_SKIP() << "no /proc/self/fd to count descriptors in";
  for (const char* arguments :
       {"--minutes:1 --plot --wav", "--minutes:1 --plot --wav:8000", "--minutes:x"}) {
    WorkFolder folder;
    writeFile("header.xml", kHeader);
    std::vector<std::string> argv = {"rnd"};
    std::istringstream words(arguments);
    for (std::string word; words >> word;) argv.push_back(word);
    const std::size_t before = openDescriptors();
    (void)runInProcess(argv, kClock);
    EXPECT_EQ(openDescriptors(), before) << arguments;
  }
}

// The files of a run take the room their bytes need, each of them: what was
// taken ahead of the writes is given back.
TEST(Program, FilesOfARunTakeOnlyTheirRoom) {
  for (const char* arguments : {"--minutes:90 --plot", "--minutes:1 --wav"}) {
    WorkFolder folder;
    writeFile("header.xml", kHeader);
    ASSERT_EQ(shell(kProgram + " " + arguments + " >/dev/null"), 0) << arguments;
    for (const char* name : {"rnd.nps", "rnd.svg", "rnd.wav"}) {
      if (std::filesystem::exists(name)) {
        EXPECT_TRUE(takesOnlyItsRoom(name)) << name;
      }
    }
  }
}

}  // namespace
}  // namespace rnd

namespace rnd {
namespace {

using testing::readFile;
using testing::WorkFolder;
using testing::writeFile;

// rnd.wav that is rnd.nps or header.xml under another name, a link to one
// of them or the same file, is refused before anything is written into it;
// rnd.nps is finished all the same, and neither is touched by the samples.
// rnd.svg and rnd.wav are never written through a name that leads to
// header.xml or rnd.nps: each is refused with its own status, and the
// header and the session stay as they are.
TEST(Program, PictureOrWaveFileThatIsTheSessionOrTheHeaderIsRefused) {
  struct File {
    const char* name;
    const char* option;
    int status;
  };
  struct Row {
    const char* name;
    bool earlierSession;
    void (*make)(const char* file);
    const char* reason;
  };
  const File files[] = {{"rnd.svg", "--plot", kExitPicture}, {"rnd.wav", "--wav:8000", kExitWave}};
  const Row rows[] = {
      {"a link to rnd.nps", true,
       [](const char* file) { std::filesystem::create_symlink("rnd.nps", file); },
       "it is the same file as rnd.nps"},
      {"a link to an rnd.nps not there yet", false,
       [](const char* file) { std::filesystem::create_symlink("rnd.nps", file); },
       "it is the same file as rnd.nps"},
      {"rnd.nps under a second name", true,
       [](const char* file) { std::filesystem::create_hard_link("rnd.nps", file); },
       "it is the same file as rnd.nps"},
      {"a link to header.xml", true,
       [](const char* file) { std::filesystem::create_symlink("header.xml", file); },
       "it is the same file as header.xml"},
      {"header.xml under a second name", true,
       [](const char* file) { std::filesystem::create_hard_link("header.xml", file); },
       "it is the same file as header.xml"},
  };
  for (const File& file : files) {
    for (const Row& row : rows) {
      const std::string label = std::string(file.name) + ", " + row.name;
      WorkFolder folder;
      writeFile("header.xml", kHeader);
      if (row.earlierSession) writeFile("rnd.nps", "an earlier session\r\n");
      row.make(file.name);
      const Captured run =
          capture("(" + kProgram + " --minutes:1 " + file.option + " 2>&1 >/dev/null)");
      EXPECT_EQ(run.status, file.status) << label;
      EXPECT_EQ(run.text, std::string("rnd: cannot create ") + file.name + ": " + row.reason + "\n")
          << label;
      EXPECT_EQ(readFile("header.xml"), kHeader) << label;
      EXPECT_TRUE(testing::isFinishedSession(readFile("rnd.nps"))) << label;
      for (const std::string& name : testing::namesHere()) {
        EXPECT_FALSE(name.ends_with(".tmp")) << label << ": " << name;
      }
    }
  }
}

// rnd.svg and rnd.wav never take each other's place: one that is a link
// leading to the other (or where the other leads) is refused, with its own
// status, and the other is written as it would be; the link stays. Both
// may lead to a stream.
TEST(Program, PictureAndWaveThatLeadToEachOtherAreRefused) {
  const std::string toPicture = "rnd: cannot create rnd.wav: it is the same file as rnd.svg\n";
  const std::string toWave = "rnd: cannot create rnd.svg: it is the same file as rnd.wav\n";
  struct Row {
    const char* name;
    void (*make)();
    const char* arguments;
    int status;
    std::string err;
    const char*
        picture;  // what rnd.svg holds after: "new", "earlier", or the start of a tone track
    const char* wave;
  };
  const Row rows[] = {
      {"rnd.wav linked to rnd.svg",
       [] {
         writeFile("rnd.svg", "an earlier file");
         std::filesystem::create_symlink("rnd.svg", "rnd.wav");
       },
       "--plot --wav:8000", kExitWave, toPicture, "new", "new"},
      {"rnd.svg linked to rnd.wav",
       [] {
         writeFile("rnd.wav", "an earlier file");
         std::filesystem::create_symlink("rnd.wav", "rnd.svg");
       },
       "--plot --wav:8000", kExitPicture, toWave, "tone track", "tone track"},
      {"rnd.wav linked to an rnd.svg not there yet",
       [] { std::filesystem::create_symlink("rnd.svg", "rnd.wav"); }, "--plot --wav:8000",
       kExitWave, toPicture, "new", "new"},
      {"rnd.wav linked to rnd.svg, and no picture asked for",
       [] {
         writeFile("rnd.svg", "an earlier file");
         std::filesystem::create_symlink("rnd.svg", "rnd.wav");
       },
       "--wav:8000", kExitWave, toPicture, "earlier", "earlier"},
      {"both linked to one file",
       [] {
         writeFile("both", "an earlier file");
         std::filesystem::create_symlink("both", "rnd.svg");
         std::filesystem::create_symlink("both", "rnd.wav");
       },
       "--plot --wav:8000", kExitPicture, toPicture + toWave, "earlier", "earlier"},
      {"both linked to the null device",
       [] {
         std::filesystem::create_symlink("/dev/null", "rnd.svg");
         std::filesystem::create_symlink("/dev/null", "rnd.wav");
       },
       "--plot --wav:8000", kExitSuccess, "", "", ""},
  };
  for (const Row& row : rows) {
    WorkFolder folder;
    row.make();
    const Captured run =
        capture("(" + kProgram + " --minutes:1 " + row.arguments + " 2>&1 >/dev/null)");
    EXPECT_EQ(run.status, row.status) << row.name;
    EXPECT_EQ(run.text, row.err) << row.name;
    EXPECT_TRUE(isFinishedSession(readFile("rnd.nps"))) << row.name;
    for (const auto& [name, holds] : {std::pair{"rnd.svg", row.picture}, {"rnd.wav", row.wave}}) {
      const std::string file = readFile(name);
      const std::string_view what = holds;
      bool holdsIt = file.empty();
      if (what == "new") {
        holdsIt = file.ends_with("</svg>\n");
      } else if (what == "tone track") {
        holdsIt = file.starts_with("RIFF");
      } else if (what == "earlier") {
        holdsIt = file == "an earlier file";
      }
      EXPECT_TRUE(holdsIt) << row.name << ": " << name << " begins " << file.substr(0, 20);
    }
    // Each link stays a link, and nothing else of the run is left.
    EXPECT_TRUE(std::filesystem::is_symlink("rnd.wav") || std::filesystem::is_symlink("rnd.svg"))
        << row.name;
    for (const std::string& name : testing::namesHere()) {
      EXPECT_FALSE(name.ends_with(".tmp")) << row.name << ": " << name;
    }
  }
}

// Turns the file of that name into a folder holding a file, so that a
// rename onto it fails: done just before the file is put in place.
void blockTheName(const std::string& name) {
  std::filesystem::remove(name);
  std::filesystem::create_directory(name);
  writeFile(name + "/inside", "keeps the folder from being replaced");
}

// A file whose rename into place fails leaves no temporary file behind,
// and the run says so with that file's status.
TEST(Program, FailedRenameLeavesNoTemporaryFile) {
  struct Row {
    const char* file;
    int status;
  };
  const Row rows[] = {
      {"rnd.nps", kExitSessionFile},
      {"rnd.svg", kExitPicture},
      {"rnd.wav", kExitWave},
  };
  for (const Row& row : rows) {
    WorkFolder folder;
    for (const char* name : {"rnd.nps", "rnd.svg", "rnd.wav"}) writeFile(name, "an earlier file");
    {
      testing::CappedFolderFiles files([&row](const char* name) {
        if (std::string_view(name) == row.file) blockTheName(name);
      });
      testing::StringSink out;
      testing::StringSink err;
      const std::vector<std::string_view> arguments = {"rnd", "--minutes:1", "--plot",
                                                       "--wav:8000"};
      const RunReport report = runSession(arguments, testing::kClock, files, out, err);
      EXPECT_EQ(report.status, row.status) << row.file;
      EXPECT_TRUE(err.text().starts_with(std::string("rnd: cannot ")) &&
                  err.text().find(row.file) != std::string::npos)
          << row.file << ": " << err.text();
    }
    EXPECT_EQ(testing::namesHere(), (std::vector<std::string>{"rnd.nps", "rnd.svg", "rnd.wav"}))
        << row.file;
    EXPECT_TRUE(std::filesystem::is_directory(row.file)) << row.file;
  }
}

// rnd.svg is put in place whole: an earlier one keeps its permissions, and
// one that a run does not get to write stays as it was.
TEST(Program, PictureReplacesAnEarlierOneWholeOrNotAtAll) {
  WorkFolder folder;
  writeFile("rnd.svg", "an earlier picture");
  std::filesystem::permissions("rnd.svg", std::filesystem::perms(0640));
  EXPECT_EQ(shell(kProgram + " --minutes:1 --seglen:0:0 --plot >/dev/null 2>&1"), kExitRefused);
  EXPECT_EQ(readFile("rnd.svg"), "an earlier picture");
  EXPECT_EQ(shell(kProgram + " --minutes:1 --plot >/dev/null"), 0);
  EXPECT_TRUE(readFile("rnd.svg").ends_with("</svg>\n"));
  EXPECT_EQ(std::filesystem::status("rnd.svg").permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0640));
  EXPECT_EQ(testing::namesHere(), (std::vector<std::string>{"rnd.nps", "rnd.svg"}));
}

// A file-size limit stops rnd.wav part-way, after rnd.nps is finished: the
// message and status of rnd.wav, and an earlier rnd.wav as it was.
TEST(Program, WaveFileThatCannotBeWrittenKeepsTheEarlierOne) {
  for (const bool withEarlier : {false, true}) {
    WorkFolder folder;
    writeFile("header.xml", kHeader);
    if (withEarlier) writeFile("rnd.wav", "an earlier rnd.wav");
    // 2000 blocks of 512 bytes: room for rnd.nps, not for rnd.wav's 11 MB.
    const int status =
        shell("ulimit -f 2000; " + kProgram + " --minutes:1 --wav >/dev/null 2>err.txt");
    EXPECT_EQ(status, kExitWave) << withEarlier;
    EXPECT_EQ(readFile("err.txt"), "rnd: cannot write rnd.wav: File too large\n") << withEarlier;
    EXPECT_TRUE(testing::isFinishedSession(readFile("rnd.nps"))) << withEarlier;
    const std::vector<std::string> names =
        withEarlier ? std::vector<std::string>{"err.txt", "header.xml", "rnd.nps", "rnd.wav"}
                    : std::vector<std::string>{"err.txt", "header.xml", "rnd.nps"};
    EXPECT_EQ(testing::namesHere(), names) << withEarlier;
    if (withEarlier) {
      EXPECT_EQ(readFile("rnd.wav"), "an earlier rnd.wav");
    }
  }
}

// A full disk is said as for rnd.nps, with rnd.wav's status: rnd.wav on
// /dev/full, a device, is written in place and fails at its first block.
TEST(Program, WaveFileOnAFullDiskIsReported) {
  WorkFolder folder;
  std::filesystem::create_symlink("/dev/full", "rnd.wav");
  const Captured run = capture("(" + kProgram + " --minutes:1 --wav 2>&1 >/dev/null)");
  EXPECT_EQ(run.status, kExitWave);
  EXPECT_EQ(run.text, "rnd: cannot write rnd.wav: " + std::string(std::strerror(ENOSPC)) + "\n");
  EXPECT_TRUE(testing::isFinishedSession(readFile("rnd.nps")));
  EXPECT_EQ(testing::namesHere(), (std::vector<std::string>{"rnd.nps", "rnd.wav"}));
}

// The bytes of rnd.wav that the child has written so far: in its temporary
// file, or in the file with no name that it holds open once rnd.nps is in
// place (the only one it then has).
std::uintmax_t waveBytesOf(pid_t child) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(".", error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("rnd.wav.") || !name.ends_with(".tmp")) continue;
    if (const std::uintmax_t size = std::filesystem::file_size(entry.path(), error); !error) {
      return size;
    }
  }
  if (!std::filesystem::exists("rnd.nps")) return 0;
  const std::string descriptors = "/proc/" + std::to_string(child) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(descriptors, error)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (error || !target.ends_with(" (deleted)")) continue;
    const std::uintmax_t size = std::filesystem::file_size(entry.path(), error);
    if (!error && size > 0) return size;
  }
  return 0;
}

// A run stopped while it writes rnd.wav ends by that signal, with an
// earlier rnd.wav as it was and nothing of its own left; SIGKILL too, where
// rnd.wav is written into a file with no name until it is whole.
TEST(Program, StoppedRunKeepsTheEarlierWaveFile) {
  std::vector<int> signals = {SIGINT, SIGTERM};
  if (unnamedFilesHere()) signals.push_back(SIGKILL);
  for (const int signalNumber : signals) {
    WorkFolder folder;
    writeFile("rnd.wav", "an earlier rnd.wav");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int nowhere = open("/dev/null", O_WRONLY);
      if (nowhere >= 0) (void)dup2(nowhere, 1);
      (void)std::signal(signalNumber, SIG_DFL);
      // 5.5 GB of samples, stopped at 1 GiB if the signal comes too late.
      const rlimit limit{rlim_t{1} << 30, rlim_t{1} << 30};
      (void)setrlimit(RLIMIT_FSIZE, &limit);
      execl(RND_PROGRAM, RND_PROGRAM, "--minutes:120", "--wav:192000", static_cast<char*>(nullptr));
      _exit(127);
    }
    // Until rnd.wav has its first block, or ten seconds.
    std::uintmax_t written = 0;
    for (int wait = 0; wait < 10000 && written == 0; ++wait) {
      written = waveBytesOf(child);
      if (written == 0) usleep(1000);
    }
    EXPECT_GT(written, 0u) << signalNumber;
    kill(child, signalNumber);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << signalNumber;
    EXPECT_EQ(readFile("rnd.wav"), "an earlier rnd.wav") << signalNumber;
    EXPECT_EQ(testing::namesHere(), (std::vector<std::string>{"rnd.nps", "rnd.wav"}))
        << signalNumber;
  }
}

}  // namespace
}  // namespace rnd
