// What only Windows has: files that another program holds open without
// sharing them, the read-only attribute, UTF-16 command lines and consoles.
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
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

// The tail that the messages for a file without sharing have in common. The tests put "rnd: cannot
// create" or its like and the file's name in front and compare the whole of standard error, so the
// line end belongs to it.
const std::string kOpenElsewhere =
    "it is open in another program; close it there and run rnd again\n";

// Holds name open as the player holds a session while it plays it: with no
// sharing at all.
class HeldOpen {
 public:
  // Share mode 0 makes every later open of the file fail with a sharing violation until this
  // handle is closed. OPEN_ALWAYS creates the file when it is missing and leaves the bytes of one
  // already there, so a test may hold a name with or without writing it first.
  explicit HeldOpen(const char* name)
      : handle_(CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~HeldOpen() { CloseHandle(handle_); }
  // A copy would close the same handle a second time, so there is none.
  HeldOpen(const HeldOpen&) = delete;
  HeldOpen& operator=(const HeldOpen&) = delete;
  // CreateFileA reports failure as INVALID_HANDLE_VALUE, not as null.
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
  // Each run must get as far as the file that is held: rnd.svg is opened only for a run with
  // --plot. The exit status tells which of the three files failed, while the reason after the name
  // is the same.
  const Row rows[] = {
      {"rnd.nps", {"rnd"}, kExitSessionFile, "rnd: cannot create rnd.nps: " + kOpenElsewhere},
      {"header.xml",
       {"rnd", "--minutes:1"},
       kExitHeader,
       "rnd: cannot read header.xml: " + kOpenElsewhere},
      {"rnd.svg",
       {"rnd", "--minutes:1", "--plot"},
       kExitPicture,
       "rnd: cannot create rnd.svg: " + kOpenElsewhere},
  };
  for (const Row& row : rows) {
    WorkFolder folder;
    // Declared after the folder because the name is relative, and so destroyed before it: the
    // handle is closed by the time the folder goes.
    const HeldOpen held(row.file);
    // Without the hold the run would meet no obstacle, and the checks below would blame the wrong
    // thing.
    ASSERT_TRUE(held.held()) << row.file;
    const RunResult result = runInProcess(row.arguments, testing::kClock);
    EXPECT_EQ(result.status, row.status) << row.file;
    EXPECT_EQ(result.err, row.err) << row.file;
  }
}

TEST(Windows, SessionFileHeldOpenAtTheReplaceIsSaidInWindowsWords) {
  WorkFolder folder;
  writeFile("rnd.nps", "an earlier session");
  {
    // The player takes hold of rnd.nps after the run has begun, just before
    // the finished session would replace it.
    std::optional<HeldOpen> held;
    testing::CappedFolderFiles files([&held](const char* name) {
      if (std::string_view(name) == kSessionFileName) held.emplace(name);
    });
    testing::StringSink out;
    testing::StringSink err;
    const std::vector<std::string_view> arguments = {"rnd", "--minutes:1"};
    const RunReport report = runSession(arguments, testing::kClock, files, out, err);
    EXPECT_EQ(report.status, kExitSessionFile);
    EXPECT_EQ(err.text(), "rnd: cannot write rnd.nps: " + kOpenElsewhere);
    // The closing note of a double-click says there is no new session, and why.
    EXPECT_FALSE(report.sessionFinished);
    EXPECT_EQ(report.sessionError, kFileOpenElsewhere);
    EXPECT_EQ(report.warnings, err.text());
  }
  EXPECT_EQ(testing::namesHere(), std::vector<std::string>{"rnd.nps"}) << "no temporary file";
  EXPECT_EQ(readFile("rnd.nps"), "an earlier session");
}

TEST(Windows, ReadOnlySessionFileIsSaidInWindowsWords) {
  WorkFolder folder;
  writeFile("rnd.nps", "an earlier session");
  // Set only after the file has its contents, since a read-only file cannot be opened for writing.
  ASSERT_NE(SetFileAttributesA("rnd.nps", FILE_ATTRIBUTE_READONLY), 0);
  const RunResult result = runInProcess({"rnd"}, testing::kClock);
  // Cleared at once, before the skip or a check can end the test: Windows does not delete a
  // read-only file, which would leave it behind in the folder.
  SetFileAttributesA("rnd.nps", FILE_ATTRIBUTE_NORMAL);
  if (result.status == kExitSuccess) {
    GTEST_SKIP() << "the read-only attribute does not bind here (Wine run as root writes anyway)";
  }
  EXPECT_EQ(result.status, kExitSessionFile);
  EXPECT_EQ(result.err, "rnd: cannot create rnd.nps: the file is read-only\n");
  EXPECT_EQ(readFile("rnd.nps"), "an earlier session");
}

// rnd.exe as Windows names it: under Wine the Unix root is Z:.
std::wstring programPath() {
  std::wstring program;
  // Turns the slashes round one char at a time, which takes the path to be ASCII: /build/rnd.exe
  // becomes \build\rnd.exe.
  for (const char c : std::string(RND_PROGRAM))
    program += c == '/' ? L'\\' : static_cast<wchar_t>(c);
  // A path with a drive letter has its colon at index 1 and stays as it is, as C:\b\rnd.exe does;
  // \build\rnd.exe has none there and becomes Z:\build\rnd.exe.
  if (program.size() > 1 && program[1] != L':') program = L"Z:" + program;
  return program;
}

// Handles that a started rnd.exe inherits, closed with the test.
class Inherited {
 public:
  Inherited() = default;
  explicit Inherited(HANDLE handle) : handle_(handle) {}
  ~Inherited() {
    // Both empty values occur: null by default and after release(), INVALID_HANDLE_VALUE from a
    // CreateFileW that failed.
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  Inherited(const Inherited&) = delete;
  Inherited& operator=(const Inherited&) = delete;
  HANDLE get() const { return handle_; }
  // Leaves null behind, so the destructor does not close a handle that the caller now has to
  // close.
  HANDLE release() { return std::exchange(handle_, nullptr); }

 private:
  HANDLE handle_ = nullptr;
};

// TRUE marks a handle made with these attributes as one a child may inherit. That alone passes
// nothing on: CreateProcessW must also be told to let handles be inherited, as startProgram() does
// when it is given any.
SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};

// A file opened for rnd.exe to write to, or the null device.
HANDLE fileForWriting(const wchar_t* name) {
  // The null device is there already and is only opened, while CREATE_ALWAYS empties a file left
  // by an earlier run, so that out.txt holds one run's output at a time. A failure comes back as
  // INVALID_HANDLE_VALUE.
  return CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                     name == std::wstring(L"NUL") ? OPEN_EXISTING : CREATE_ALWAYS, 0, nullptr);
}

// rnd.exe started with arguments and flags, with standard handles of its own
// when any is given; its exit status once it has ended within the time
// limit, else -1 after it was ended.
struct Started {
  // As a DWORD this is 4294967295. It stays when the program could not be started or had to be
  // ended, because the exit code is asked for only after an end in time; a check of status alone
  // therefore fails in those cases too.
  DWORD status = static_cast<DWORD>(-1);
  bool endedInTime = false;
};
Started startProgram(const std::wstring& arguments, DWORD flags, HANDLE input = nullptr,
                     HANDLE output = nullptr, HANDLE error = nullptr) {
  // The quotes keep a program path with spaces in one piece. CreateProcessW is given no separate
  // application name below, so it takes the program from this first part of the line.
  std::wstring command = L"\"" + programPath() + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // The flag covers all three standard handles together: once one is given, those left out are
  // passed as null and not taken from this process. With none given, the child gets what Windows
  // gives it by default.
  const bool handles = input != nullptr || output != nullptr || error != nullptr;
  if (handles) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = error;
  }
  PROCESS_INFORMATION process{};
  Started started;
  // CreateProcessW may write into its command line, so it gets the string's own buffer and not a
  // constant.
  if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, handles ? TRUE : FALSE, flags,
                     nullptr, nullptr, &startup, &process) == 0) {
    // ADD_FAILURE and not ASSERT, which can only return from a function without a result. The
    // caller goes on with a Started that says the program did not end well.
    ADD_FAILURE() << "CreateProcessW: " << GetLastError();
    return started;
  }
  // Ample for a run of no minutes, even under Wine on a busy machine.
  started.endedInTime = WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0;
  if (!started.endedInTime) {
    TerminateProcess(process.hProcess, 99);
    // TerminateProcess returns before the process is gone. The second wait gives Windows time to
    // close the child's handles, without which out.txt could still be in use and a pipe still have
    // a writer.
    WaitForSingleObject(process.hProcess, 10000);
  } else {
    GetExitCodeProcess(process.hProcess, &started.status);
  }
  // CreateProcessW hands both handles to its caller, and each has to be closed apart from the
  // other.
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return started;
}

// All that comes through the read end of a pipe until its writers are gone.
std::string drain(HANDLE readEnd) {
  std::string bytes;
  char buffer[256];
  // ReadFile waits while the pipe is empty and fails once the last writing handle is closed. This
  // process's own copy of the writing end counts as well, so the loop ends only after the caller
  // has closed that too.
  for (DWORD size = 0; ReadFile(readEnd, buffer, sizeof buffer, &size, nullptr) && size > 0;) {
    bytes.append(buffer, size);
  }
  return bytes;
}

// rnd.exe itself, started with a UTF-16 command line: the argument it quotes
// comes out as the same UTF-8 bytes as on Linux.
TEST(Windows, NonAsciiArgumentIsQuotedInUtf8) {
  WorkFolder folder;
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  ASSERT_NE(CreatePipe(&readEnd, &writeEnd, &inheritable, 0), 0);
  // The attributes made both ends inheritable, but the child is to have the writing end alone.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  const Inherited reading(readEnd);
  Inherited writing(writeEnd);
  const Inherited nul(fileForWriting(L"NUL"));
  std::string err;
  // The pipe is read as rnd.exe writes, so that it never waits for room.
  std::thread reader([&] { err = drain(reading.get()); });
  // The seed is two letters, U+0436 and U+00E9. In UTF-8 the first splits into the bits 10000 and
  // 110110, giving D0 B6, and the second into 00011 and 101001, giving C3 A9: the four bytes
  // expected in the message.
  const Started started = startProgram(L"--seed:\x0436\x00E9", 0, GetStdHandle(STD_INPUT_HANDLE),
                                       nul.get(), writing.get());
  // Must come before join(): the child's copy of the writing end went with the child, but this one
  // would keep drain() waiting for ever. release() keeps the destructor from closing it again.
  CloseHandle(writing.release());
  reader.join();
  EXPECT_EQ(started.status, static_cast<DWORD>(kExitRefused));
  // Standard error is text there: its line ends are CR LF.
  EXPECT_EQ(err, "rnd: --seed:\xD0\xB6\xC3\xA9: not a seed (0 to 18446744073709551615)\r\n");
}

// The same message on a console: written as UTF-16, it shows the letters
// themselves, whatever the console's code page. Under Wine a console works
// only on a terminal, so the tests run this once more under script(1), with
// RND_TEST_CONSOLE set: then it must not skip.
TEST(Windows, NonAsciiArgumentShowsOnAConsole) {
  WorkFolder folder;
  DWORD processes[1];
  CONSOLE_SCREEN_BUFFER_INFO info;
  // Room for one process is enough, as only the answer 0, for no console, matters here. The second
  // call finds a console whose output is not a screen buffer that can be asked about.
  if (GetConsoleProcessList(processes, 1) == 0 ||
      GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info) == 0) {
    // FAIL() returns from the test, so the skip below is reached only when nobody promised a
    // console.
    if (std::getenv("RND_TEST_CONSOLE") != nullptr) FAIL() << "no console: " << GetLastError();
    GTEST_SKIP() << "no working console here (Wine without a terminal)";
  }
  // A screen buffer of its own starts empty with the cursor at the top left, so the message is
  // sure to begin at column 0 of row 0, with none of the tests' own output in between.
  const Inherited screen(CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE,
                                                   FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                                   CONSOLE_TEXTMODE_BUFFER, nullptr));
  ASSERT_NE(screen.get(), INVALID_HANDLE_VALUE) << GetLastError();
  // A code page that has no Cyrillic letter: text in it could not show them.
  SetConsoleOutputCP(437);
  const Inherited nul(fileForWriting(L"NUL"));
  const Started started = startProgram(L"--seed:\x0436\x00E9", 0, GetStdHandle(STD_INPUT_HANDLE),
                                       nul.get(), screen.get());
  EXPECT_TRUE(started.endedInTime);
  EXPECT_EQ(started.status, static_cast<DWORD>(kExitRefused));
  const std::wstring expected = L"rnd: --seed:\x0436\x00E9: not a seed (0 to 18446744073709551615)";
  // Four cells more than the message: it has 54 characters, so 58 are read. Cells never written
  // read as spaces, and a stray character after the message would show up among the last four.
  std::wstring shown(expected.size() + 4, L'\0');
  DWORD read = 0;
  ASSERT_NE(ReadConsoleOutputCharacterW(screen.get(), shown.data(),
                                        static_cast<DWORD>(shown.size()), COORD{0, 0}, &read),
            0)
      << GetLastError();
  shown.resize(read);
  EXPECT_EQ(shown.substr(0, expected.size()), expected);
  EXPECT_EQ(shown.substr(expected.size()), std::wstring(shown.size() - expected.size(), L' '))
      << "nothing after the message on its line";

  // Letters whose bytes come in separate writes, as a buffer written out
  // when full may cut them, still show whole.
  HANDLE own = nullptr;
  // Closing the stream also closes the handle under it. With a duplicate, screen keeps its own
  // handle, which is read again after that and closed once by its destructor.
  ASSERT_NE(DuplicateHandle(GetCurrentProcess(), screen.get(), GetCurrentProcess(), &own, 0, FALSE,
                            DUPLICATE_SAME_ACCESS),
            0);
  std::FILE* stream = _fdopen(_open_osfhandle(reinterpret_cast<intptr_t>(own), 0), "wb");
  ASSERT_NE(stream, nullptr);
  {
    // The sink writes through stream, so this block ends its life before fclose().
    const std::unique_ptr<ByteSink> sink = standardStreamSink(stream);
    EXPECT_TRUE(sink->isTerminal());
    // The cuts fall inside letters: D0 | B6 is U+0436, C3 | A9 is U+00E9 and E2 82 | AC is U+20AC.
    // A sink must hold back the bytes of an unfinished letter until the rest arrives, and still
    // report success for a piece such as the first, which shows nothing yet.
    for (const char* piece : {"\xD0", "\xB6\xC3", "\xA9 \xE2\x82", "\xAC!", "\n"}) {
      EXPECT_EQ(sink->write(piece), 0) << piece;
    }
  }
  std::fclose(stream);
  std::wstring line(6, L'\0');
  // Row 1, because the line end after the program's message moved the cursor there. Six cells hold
  // the five characters written and one blank, which shows that nothing follows them.
  ASSERT_NE(ReadConsoleOutputCharacterW(screen.get(), line.data(), 6, COORD{0, 1}, &read), 0);
  EXPECT_EQ(line, L"\x0436\x00E9 \x20AC! ");
}

// This process's own answer to Ctrl-C while a test sends it: it goes on.
BOOL WINAPI goOnAtCtrlC(DWORD /*event*/) { return TRUE; }

// Whether a file whose name matches pattern is in the current folder.
bool fileHere(const wchar_t* pattern) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern, &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}

// rnd.exe stopped by Ctrl-C says so and ends with the status a POSIX shell
// shows for a run that SIGINT ended, with the earlier session as it was and
// its temporary file gone. Ctrl-C comes only through a console, which
// under Wine works only on a terminal: the tests run this once more under
// script(1), with RND_TEST_CONSOLE set, where it must not skip.
TEST(Windows, StoppedByCtrlCSaysSoAndEndsWith130) {
  WorkFolder folder;
  DWORD processes[1];
  if (GetConsoleProcessList(processes, 1) == 0) {
    if (std::getenv("RND_TEST_CONSOLE") != nullptr) FAIL() << "no console: " << GetLastError();
    GTEST_SKIP() << "no console here to send Ctrl-C through (Wine without a terminal)";
  }
  writeFile("rnd.nps", "an earlier session");
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  ASSERT_NE(CreatePipe(&readEnd, &writeEnd, &inheritable, 0), 0);
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  const Inherited reading(readEnd);
  Inherited writing(writeEnd);
  const Inherited nul(fileForWriting(L"NUL"));
  std::string err;
  std::thread reader([&] { err = drain(reading.get()); });
  // A session that would take hours, stopped while it is written.
  std::wstring command = L"\"" + programPath() + L"\" --minutes:1000000";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = nul.get();
  startup.hStdError = writing.get();
  PROCESS_INFORMATION process{};
  const bool started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &process) != 0;
  CloseHandle(writing.release());
  DWORD status = 0;
  bool ended = false;
  if (started) {
    for (int wait = 0; wait < 3000 && !fileHere(L"rnd.nps.*.tmp"); ++wait) Sleep(10);
    EXPECT_TRUE(fileHere(L"rnd.nps.*.tmp")) << "the session is under way";
    // Ctrl-C goes to every process of the console: this one goes on.
    SetConsoleCtrlHandler(goOnAtCtrlC, TRUE);
    EXPECT_NE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0), 0) << GetLastError();
    ended = WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0;
    if (!ended) TerminateProcess(process.hProcess, 99);
    WaitForSingleObject(process.hProcess, 10000);
    GetExitCodeProcess(process.hProcess, &status);
    SetConsoleCtrlHandler(goOnAtCtrlC, FALSE);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  reader.join();
  ASSERT_TRUE(started) << "CreateProcessW: " << GetLastError();
  EXPECT_TRUE(ended) << "Ctrl-C ended the run";
  EXPECT_EQ(status, 130u);
  EXPECT_EQ(err, "rnd: stopped by Ctrl-C\r\n");
  EXPECT_EQ(readFile("rnd.nps"), "an earlier session");
  EXPECT_EQ(testing::namesHere(), std::vector<std::string>{"rnd.nps"});
}

TEST(Windows, WaitsBeforeClosingOnlyForAPersonAtAWindowOfItsOwn) {
  struct Row {
    const char* name;
    ConsoleState console;
    bool waits;
  };
  // The four values are the number of processes on the console, whether it has a window, and
  // whether input and output are the console's. The first row alone waits; the rows for cmd, for
  // no window, for output to a file and for input from a pipe each change just one value of it, so
  // each condition is seen to be needed by itself.
  const Row rows[] = {
      {"started from Explorer", {1, true, true, true}, true},
      {"started from cmd or PowerShell, which share the console", {2, true, true, true}, false},
      {"no console: a service, a program without one", {0, false, false, false}, false},
      {"a console without a window (CREATE_NO_WINDOW)", {1, false, true, true}, false},
      {"output to a file", {1, true, true, false}, false},
      {"input from a pipe", {1, true, false, true}, false},
      {"both redirected", {1, true, false, false}, false},
  };
  for (const Row& row : rows) EXPECT_EQ(windowClosesAtTheEnd(row.console), row.waits) << row.name;
  EXPECT_FALSE(windowClosesAtTheEnd()) << "the tests run with their output in a pipe";
}

// Started by another program, rnd.exe ends at once whatever console it has:
// a scheduled task or a front end never hangs on "Press Enter".
TEST(Windows, NeverWaitsWhenAnotherProgramStartsIt) {
  WorkFolder folder;
  {
    // A wait for Enter would show as a run that did not end within startProgram()'s time limit.
    const Started started = startProgram(L"--minutes:0", CREATE_NO_WINDOW);
    EXPECT_TRUE(started.endedInTime) << "a console of its own without a window";
    EXPECT_EQ(started.status, static_cast<DWORD>(kExitSuccess));
  }
  // Input from a pipe that stays open: a wait would never end.
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  ASSERT_NE(CreatePipe(&readEnd, &writeEnd, &inheritable, 0), 0);
  SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, 0);
  const Inherited input(readEnd);
  // Nothing is ever written to the pipe, and this end stays open to the end of the test. Were it
  // closed, a read in the child would meet the end of its input at once, and a wait for Enter
  // would go unnoticed.
  const Inherited keptOpen(writeEnd);
  struct Row {
    const char* name;
    DWORD flags;
    bool inputFromPipe;
  };
  const Row rows[] = {
      {"a console of its own, output to a file, input from a pipe", CREATE_NEW_CONSOLE, true},
      {"no window, output to a file, input from a pipe", CREATE_NO_WINDOW, true},
      {"a console of its own, output to a file", CREATE_NEW_CONSOLE, false},
  };
  for (const Row& row : rows) {
    {
      // The inner block closes this handle before out.txt is read back. Output and errors share
      // the one file, so a prompt on either would be found in it.
      const Inherited output(fileForWriting(L"out.txt"));
      // CONIN$ means the console's input even where this process's standard input is redirected,
      // which the last row needs for input that is not a pipe.
      const Inherited conin(CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                        OPEN_EXISTING, 0, nullptr));
      const Started started =
          startProgram(L"--minutes:0", row.flags, row.inputFromPipe ? input.get() : conin.get(),
                       output.get(), output.get());
      EXPECT_TRUE(started.endedInTime) << row.name;
      EXPECT_EQ(started.status, static_cast<DWORD>(kExitSuccess)) << row.name;
    }
    const std::string out = readFile("out.txt");
    // rfind() from position 0 can match only at the start, so this checks what the output begins
    // with.
    EXPECT_EQ(out.rfind("Tarquelvix KV7 RND V1.1 ", 0), 0u) << row.name << ": " << out;
    EXPECT_EQ(out.find("Press Enter"), std::string::npos) << row.name;
  }
}

TEST(Windows, FailuresOfOpeningInWindowsWords) {
  constexpr unsigned long kFile = FILE_ATTRIBUTE_ARCHIVE;
  struct Row {
    const char* name;
    unsigned long systemError;
    bool creating;
    // The attributes of what already stands under the name, or kNothingThere; they tell apart
    // failures for which Windows has one and the same code.
    unsigned long attributes;
    int error;
  };
  // ERROR_ACCESS_DENIED has several meanings here. When creating, a folder under that name gives
  // EACCES even if it is read-only too, so the folder is looked for before the attribute; a
  // read-only file gives kFileReadOnly; a plain file or nothing there puts it down to the folder.
  // When reading, it stays EACCES.
  const Row rows[] = {
      {"held open by the player", ERROR_SHARING_VIOLATION, true, kFile, kFileOpenElsewhere},
      {"locked by the player", ERROR_LOCK_VIOLATION, false, kFile, kFileOpenElsewhere},
      {"a read-only rnd.nps", ERROR_ACCESS_DENIED, true, kFile | FILE_ATTRIBUTE_READONLY,
       kFileReadOnly},
      {"a folder named rnd.nps", ERROR_ACCESS_DENIED, true, FILE_ATTRIBUTE_DIRECTORY, EACCES},
      {"a read-only folder named rnd.nps", ERROR_ACCESS_DENIED, true,
       FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY, EACCES},
      {"a folder where files cannot be made", ERROR_ACCESS_DENIED, true, kNothingThere,
       kFolderNotWritable},
      {"a file there that the folder keeps", ERROR_ACCESS_DENIED, true, kFile, kFolderNotWritable},
      {"a header that may not be read", ERROR_ACCESS_DENIED, false, kFile, EACCES},
      {"a write-protected disk", ERROR_WRITE_PROTECT, true, kNothingThere, kFolderNotWritable},
      {"a full disk", ERROR_DISK_FULL, true, kNothingThere, kDiskFull},
      {"no header", ERROR_FILE_NOT_FOUND, false, kNothingThere, ENOENT},
      {"no such folder", ERROR_PATH_NOT_FOUND, false, kNothingThere, ENOENT},
      {"a path too long", ERROR_FILENAME_EXCED_RANGE, true, kNothingThere, ENAMETOOLONG},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(openingError(row.systemError, row.creating, row.attributes), row.error) << row.name;
  }
}

TEST(Windows, FailuresOfWritingInWindowsWords) {
  struct Row {
    const char* name;
    unsigned long systemError;
    int error;
    int said;
  };
  // Either source is enough to tell a full disk: the system's code counts although errno says
  // EINVAL, and ENOSPC counts although the system's code is 0. In the other rows the errno value
  // comes back unchanged.
  const Row rows[] = {
      {"a full disk, as Wine's runtime says it", ERROR_DISK_FULL, EINVAL, kDiskFull},
      {"a full disk through a handle", ERROR_HANDLE_DISK_FULL, ENOSPC, kDiskFull},
      {"a full disk that the runtime alone tells", 0, ENOSPC, kDiskFull},
      {"another failure", ERROR_INVALID_HANDLE, EBADF, EBADF},
      {"a closed pipe", ERROR_NO_DATA, EPIPE, EPIPE},
  };
  for (const Row& row : rows)
    EXPECT_EQ(writingError(row.systemError, row.error), row.said) << row.name;
}

// Under Wine, /sys is a folder where not even root may make a file: what a
// user meets in Program Files.
TEST(Windows, FolderWhereFilesCannotBeMadeIsSaidInWindowsWords) {
  const std::filesystem::path previous = std::filesystem::current_path();
  std::error_code error;
  // With an error code this does not throw where the folder is missing, so the test can skip
  // instead.
  std::filesystem::current_path("Z:\\sys", error);
  if (error) GTEST_SKIP() << "no Z:\\sys here: this needs Wine";
  const RunResult result = runInProcess({"rnd", "--minutes:1"}, testing::kClock);
  // Put back before the checks, since the working folder belongs to the whole process and later
  // tests start from it.
  std::filesystem::current_path(previous);
  EXPECT_EQ(result.status, kExitSessionFile);
  EXPECT_EQ(
      result.err,
      "rnd: cannot create rnd.nps: Windows does not let rnd make files in this folder; unpack "
      "rnd into a folder of your own, such as Documents\n");
}

// The Unix path of a file or folder, where the tests run under Wine; else
// empty.
std::wstring unixPathOf(const std::filesystem::path& path) {
  using ToUnix = char* (*)(const wchar_t*);
  const auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (toUnix == nullptr) return {};
  char* unixPath = toUnix(path.wstring().c_str());
  if (unixPath == nullptr) return {};
  const std::string text = unixPath;
  HeapFree(GetProcessHeap(), 0, unixPath);
  return std::wstring(text.begin(), text.end());
}

// Runs a command of the shell of the system that Wine runs on, and waits
// until it has made the file done: Wine starts a Unix program as it starts
// a Windows one, but gives no handle that tells when it ends. Returns
// whether done came within ten seconds.
bool runUnixCommand(const std::wstring& command, const std::filesystem::path& done) {
  std::error_code ignored;
  std::filesystem::remove(done, ignored);
  const std::wstring shell = L"Z:\\bin\\sh";
  if (GetFileAttributesW(shell.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
  std::wstring line =
      L"\"" + shell + L"\" -c \"" + command + L"; touch '" + unixPathOf(done) + L"'\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                     &process) == 0) {
    return false;
  }
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  bool came = false;
  for (int wait = 0; wait < 1000 && !came; ++wait) {
    came = std::filesystem::exists(done, ignored);
    if (!came) Sleep(10);
  }
  std::filesystem::remove(done, ignored);
  return came;
}

// Whether a new file can be made in the current folder.
bool newFilesHere() {
  HANDLE probe = CreateFileW(L"probe", GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return false;
  CloseHandle(probe);
  return true;
}

// The current folder made one where no file can be made, while the files in
// it may still be written, for as long as this lives. Windows does that with
// the folder's access list, which Wine keeps but does not enforce; under
// Wine, Linux's immutable folder (chattr +i, for root on ext4) does the
// same, even to root.
class FolderWithoutNewFiles {
 public:
  explicit FolderWithoutNewFiles(const std::filesystem::path& folder)
      : folder_(unixPathOf(folder)),
        done_(folder.parent_path() / (folder.filename().wstring() + L".done")),
        ran_(!folder_.empty() && runUnixCommand(L"chattr +i '" + folder_ + L"'", done_)),
        made_(ran_ && !newFilesHere()) {}
  ~FolderWithoutNewFiles() {
    if (ran_) (void)runUnixCommand(L"chattr -i '" + folder_ + L"'", done_);
  }
  FolderWithoutNewFiles(const FolderWithoutNewFiles&) = delete;
  FolderWithoutNewFiles& operator=(const FolderWithoutNewFiles&) = delete;
  bool made() const { return made_; }

 private:
  std::wstring folder_;
  std::filesystem::path done_;  // beside the folder, since nothing can be made in it
  bool ran_;
  bool made_;
};

// In a folder where no file can be made but the files there may be written,
// rnd.nps is written in place and says so, while rnd.svg and rnd.wav are
// never written in place: each says so, the one there stays as it was, and
// the run ends with the status of rnd.svg, reported first.
TEST(Windows, PictureAndWaveAreNeverWrittenInPlace) {
  WorkFolder folder;
  writeFile("rnd.nps", "an earlier session");
  writeFile("rnd.svg", "an earlier picture");
  writeFile("rnd.wav", "an earlier rnd.wav");
  const FolderWithoutNewFiles fixed(std::filesystem::current_path());
  if (!fixed.made()) {
    GTEST_SKIP() << "no folder without new files here: this needs Wine as root on ext4";
  }
  const RunResult result =
      runInProcess({"rnd", "--minutes:1", "--plot", "--wav:8000"}, testing::kClock);
  const std::string noTemporary =
      "rnd: cannot make a temporary file in this folder (Windows does not let rnd make files in "
      "this folder; unpack rnd into a folder of your own, such as Documents): ";
  EXPECT_EQ(result.status, kExitPicture);
  EXPECT_EQ(result.err, noTemporary + "writing rnd.nps in place; a stopped run leaves it cut\n" +
                            noTemporary + "rnd.svg is left as it was\n" + noTemporary +
                            "rnd.wav is left as it was\n");
  EXPECT_TRUE(testing::isFinishedSession(readFile("rnd.nps")));
  EXPECT_TRUE(readFile("rnd.svg") == "an earlier picture");
  EXPECT_TRUE(readFile("rnd.wav") == "an earlier rnd.wav");
  EXPECT_EQ(testing::namesHere(), (std::vector<std::string>{"rnd.nps", "rnd.svg", "rnd.wav"}));
}

}  // namespace
}  // namespace rnd
