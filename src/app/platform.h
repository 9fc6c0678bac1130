#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "text/files.h"

namespace rnd {

// The few things a run needs from the operating system beyond standard C++.
// Each differs between POSIX systems and Windows; this is the one place that
// knows how.

// Opens the null device in place of each standard descriptor (0, 1, 2) that
// is closed, so that no file the run opens can take its number and receive
// the console text or the messages. Call it first, before anything is opened.
// Returns whether standard output was closed.
bool reopenClosedStandardStreams();

// Opens name as std::fopen(name, mode) does ("rb" or "wb"), but never on
// standard input, output or error: where one of them could not be given the
// null device, the file is moved to another descriptor, so that console text
// and messages never land in it. On failure errno says why: a system error
// number, or on Windows kFileOpenElsewhere or kFileReadOnly.
std::FILE* openFile(const char* name, const char* mode);

// Whether a file of that name is there.
bool fileExists(const char* name);

// What makes a file the file it is, whatever name it is reached by: its
// device and inode, or on Windows its volume and file index.
struct FileIdentity {
  unsigned long long volume = 0;
  unsigned long long index = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of an open file, or of the file a name leads to (through
// symbolic links); false where there is none to be had.
bool identityOf(std::FILE* file, FileIdentity& identity);
bool identityOf(const char* name, FileIdentity& identity);

// Opens an existing file for writing without changing it, and closes it
// again: whether a run may write it. Returns 0, or why not as openFile()
// says it.
int checkWritable(const char* name);

// Creates a file of that name for writing, only where none is there yet (on
// Windows one that may be removed while it is open). Null with errno set
// otherwise.
std::FILE* createNewFile(const char* name);

// Gives the file from the name to; with replace, in place of a file to
// already has, else only where there is none (then from is removed and to
// stays as it was). Returns 0 or why not, as openFile() says it.
int moveFile(const char* from, const char* to, bool replace);

// Removes a file, if it can.
void removeFile(const char* name);

// The file that an interrupt, a termination or a hang-up (Ctrl-C, kill, a
// closed terminal) removes before it ends the process as it would have;
// and the end of that, once the file is in place or gone. Only one at a
// time.
void removeWhenStopped(const std::string& name);
void keepWhenStopped();
// Removes that file now: for an end that no signal brings.
void removeFileOfStop();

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
