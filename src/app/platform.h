#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace rnd {

// The few things a run needs from the operating system beyond standard C++.
// Each differs between POSIX systems and Windows; this is the one place that
// knows how.

// Opens the null device in place of each standard descriptor (0, 1, 2) that
// is closed, so that no file the run opens can take its number and receive
// the console text or the messages. Call it first, before anything is opened.
// Returns whether standard output was closed.
bool reopenClosedStandardStreams();

// Why a file could not be opened, where the system tells more than its
// error numbers do, and why a write failed where Windows says more than its
// C runtime: errno is set to one of these. Never system error numbers.
inline constexpr int kFileOpenElsewhere = -2;  // another program holds it without sharing
inline constexpr int kFileReadOnly = -3;       // it is marked read-only
inline constexpr int kFolderNotWritable = -4;  // the folder lets no file be made in it
inline constexpr int kDiskFull = -5;           // the disk is full

// Opens name as std::fopen(name, mode) does ("rb" or "wb"), but never on
// standard input, output or error: where one of them could not be given the
// null device, the file is moved to another descriptor, so that console text
// and messages never land in it. On failure errno says why.
std::FILE* openFile(const char* name, const char* mode);

// Whether a file of that name is there.
bool fileExists(const char* name);

// The program's arguments as UTF-8, whatever code page the system would
// hand them over in.
std::vector<std::string> argumentsOf(int argc, char** argv);

// Whether the program has its console window to itself: it was started
// from Explorer, and the window closes when it ends.
bool aloneOnConsole();
// The decision of aloneOnConsole() from the number of processes attached to
// the console, 0 when there is no console.
bool aloneOnConsole(unsigned long consoleProcesses);

// The full path of name in the current folder, as UTF-8.
std::string fullPath(const char* name);

// Waits until a line (or the end) comes on standard input.
void waitForEnter();

// Makes a write that the system refuses (a closed pipe, a file-size limit)
// fail with its error instead of ending the process, so that it is reported.
void keepWriteFailuresAsErrors();

// Whether stream is an interactive terminal or console, where each line of
// console text should appear as soon as it is printed.
bool isTerminal(std::FILE* stream);

}  // namespace rnd
