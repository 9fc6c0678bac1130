// What only Windows has: files that another program holds open without
// sharing them, the read-only attribute, UTF-16 command lines and consoles.
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/folder_files.h"
#include "app/platform.h"
#include "app/run.h"
#include "test_support.h"

namespace rnd {
namespace {

using testing::readFile;
using testing::runInProcess;
using testing::RunResult;
using testing::WorkFolder;
using testing::writeFile;

const std::string kOpenElsewhere =
    "it is open in another program; close it there and run rnd again\n";

// Holds name open as the player holds a session while it plays it: with no
// sharing at all.
class HeldOpen {
 public:
  explicit HeldOpen(const char* name)
      : handle_(CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~HeldOpen() { CloseHandle(handle_); }
  HeldOpen(const HeldOpen&) = delete;
  HeldOpen& operator=(const HeldOpen&) = delete;
  bool held() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

TEST(Windows, FileHeldOpenElsewhereIsSaidInWindowsWords) {
  struct Row {
    const char* file;
    std::vector<std::string> arguments;
    int status;
    std::string err;
  };
  const Row rows[] = {
      {"rnd.nps", {"rnd"}, kExitSessionFile, "rnd: cannot create rnd.nps: " + kOpenElsewhere},
      {"header.xml",
       {"rnd", "--minutes:1"},
       kExitHeader,
       "rnd: cannot read header.xml: " + kOpenElsewhere},
      {"rnd.svg",
       {"rnd", "--minutes:1", "--plot"},
       kExitPicture,
       "rnd: cannot write rnd.svg: " + kOpenElsewhere},
  };
  for (const Row& row : rows) {
    WorkFolder folder;
    const HeldOpen held(row.file);
    ASSERT_TRUE(held.held()) << row.file;
    const RunResult result = runInProcess(row.arguments, testing::kClock);
    EXPECT_EQ(result.status, row.status) << row.file;
    EXPECT_EQ(result.err, row.err) << row.file;
  }
}

// The files of the folder, with rnd.nps taken hold of by the player after the
// run has begun, just before the finished session would replace it.
class GrabbedBeforeTheReplace final : public RunFiles {
 public:
  Opened<ByteSource> openHeader() override { return files_.openHeader(); }
  Opened<ByteSink> createSession() override { return files_.createSession(); }
  int keepSession(bool replace) override {
    held_.emplace("rnd.nps");
    return files_.keepSession(replace);
  }
  void dropSession() override { files_.dropSession(); }
  Opened<ByteSink> createPicture() override { return files_.createPicture(); }

 private:
  FolderFiles files_;
  std::optional<HeldOpen> held_;
};

TEST(Windows, SessionFileHeldOpenAtTheReplaceIsSaidInWindowsWords) {
  WorkFolder folder;
  writeFile("rnd.nps", "an earlier session");
  {
    GrabbedBeforeTheReplace files;
    testing::StringSink out;
    testing::StringSink err;
    const std::vector<std::string_view> arguments = {"rnd", "--minutes:1"};
    EXPECT_EQ(runSession(arguments, testing::kClock, files, out, err), kExitSessionFile);
    EXPECT_EQ(err.text(), "rnd: cannot write rnd.nps: " + kOpenElsewhere);
  }
  EXPECT_EQ(testing::namesHere(), std::vector<std::string>{"rnd.nps"}) << "no temporary file";
  EXPECT_EQ(readFile("rnd.nps"), "an earlier session");
}

TEST(Windows, ReadOnlySessionFileIsSaidInWindowsWords) {
  WorkFolder folder;
  writeFile("rnd.nps", "an earlier session");
  ASSERT_NE(SetFileAttributesA("rnd.nps", FILE_ATTRIBUTE_READONLY), 0);
  const RunResult result = runInProcess({"rnd"}, testing::kClock);
  SetFileAttributesA("rnd.nps", FILE_ATTRIBUTE_NORMAL);
  if (result.status == kExitSuccess) {
    GTEST_SKIP() << "the read-only attribute does not bind here (Wine run as root writes anyway)";
  }
  EXPECT_EQ(result.status, kExitSessionFile);
  EXPECT_EQ(result.err, "rnd: cannot create rnd.nps: the file is read-only\n");
  EXPECT_EQ(readFile("rnd.nps"), "an earlier session");
}

// rnd.exe itself, started with a UTF-16 command line: the argument it quotes
// comes out as the same UTF-8 bytes as on Linux.
TEST(Windows, NonAsciiArgumentIsQuotedInUtf8) {
  WorkFolder folder;
  // The program's path as Windows sees it: under Wine the Unix root is Z:.
  std::wstring program;
  for (const char c : std::string(RND_PROGRAM))
    program += c == '/' ? L'\\' : static_cast<wchar_t>(c);
  if (program.size() > 1 && program[1] != L':') program = L"Z:" + program;
  std::wstring command = L"\"" + program + L"\" --seed:\x0436\x00E9";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  ASSERT_NE(CreatePipe(&readEnd, &writeEnd, &inherit, 0), 0);
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  const HANDLE nul = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, 0, nullptr);
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = nul;
  startup.hStdError = writeEnd;
  PROCESS_INFORMATION process{};
  ASSERT_NE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                           &startup, &process),
            0)
      << GetLastError();
  CloseHandle(writeEnd);
  CloseHandle(nul);
  std::string err;
  char buffer[256];
  for (DWORD size = 0; ReadFile(readEnd, buffer, sizeof buffer, &size, nullptr) && size > 0;) {
    err.append(buffer, size);
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  CloseHandle(readEnd);
  EXPECT_EQ(status, static_cast<DWORD>(kExitRefused));
  // Standard error is text there: its line ends are CR LF.
  EXPECT_EQ(err, "rnd: --seed:\xD0\xB6\xC3\xA9: not a seed (0 to 18446744073709551615)\r\n");
}

TEST(Windows, WaitsBeforeClosingOnlyWithAConsoleOfItsOwn) {
  EXPECT_TRUE(aloneOnConsole(1)) << "started from Explorer: the window is its own";
  EXPECT_FALSE(aloneOnConsole(2)) << "started from cmd or PowerShell, which share the console";
  EXPECT_FALSE(aloneOnConsole(0)) << "no console: a pipe, a file, a service";
  EXPECT_FALSE(aloneOnConsole()) << "the tests run with their output in a pipe";
}

}  // namespace
}  // namespace rnd
