#pragma once

#include <cstdio>

namespace rnd {

// The few things a run needs from the operating system beyond standard C++.
// Each differs between POSIX systems and Windows; this is the one place that
// knows how.

// Opens the null device in place of each standard descriptor (0, 1, 2) that
// is closed, so that no file the run opens can take its number and receive
// the console text or the messages. Call it first, before anything is opened.
// Returns whether standard output was closed.
bool reopenClosedStandardStreams();

// Opens name as std::fopen(name, mode) does, but never on standard input,
// output or error: where one of them could not be given the null device,
// the file is moved to another descriptor, so that console text and messages
// never land in it.
std::FILE* openFile(const char* name, const char* mode);

// Makes a write that the system refuses (a closed pipe, a file-size limit)
// fail with its error instead of ending the process, so that it is reported.
void keepWriteFailuresAsErrors();

// Whether stream is an interactive terminal or console, where each line of
// console text should appear as soon as it is printed.
bool isTerminal(std::FILE* stream);

}  // namespace rnd
