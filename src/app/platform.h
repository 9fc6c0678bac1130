#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "text/byte_sink.h"
#include "text/files.h"

namespace rnd {

// The few things a run needs from the operating system beyond standard C++.
// Each differs between POSIX systems and Windows; this is the one place that
// knows how: platform_posix.cc and platform_windows.cc, one of which is
// built. What only Windows has is declared at the end.

// Opens the null device in place of each standard descriptor (0, 1, 2) that
// is closed, so that no file the run opens can take its number and receive
// the console text or the messages. Call it first, before anything is opened.
// Returns whether standard output was closed.
bool reopenClosedStandardStreams();

// Opens name as std::fopen(name, mode) does ("rb" or "wb"), but never on
// standard input, output or error: where one of them could not be given the
// null device, the file is moved to another descriptor, so that console text
// and messages never land in it. On failure errno says why: a system error
// number, or on Windows one of the reasons of text/files.h.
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

// Whether a file that is there may be replaced by another renamed over it:
// 0, or why not (EPERM where a folder with the sticky bit, a shared one
// such as /tmp, keeps the name of a file that is neither this user's nor in
// a folder of this user's).
int checkReplaceable(const char* name);

// Opens a regular file that is there for writing, emptied, where it is:
// never making one, which a shared folder may refuse even where it lets
// the file be written (Linux's protected_regular). Null with errno set.
std::FILE* openToRewrite(const char* name);

// Creates a file of that name for writing, only where none is there yet (on
// Windows one that may be removed while it is open). Null with errno set
// otherwise.
std::FILE* createNewFile(const char* name);

// A file with no name yet, in folder, for writing: the system removes it
// however the process ends, even by SIGKILL, until nameFile() gives it one
// (Linux's O_TMPFILE). Null with errno set where the system or the file
// system makes none, or where it could not then be named.
std::FILE* createUnnamedFile(const char* folder);

// Gives a file from createUnnamedFile() the name, which must not be taken.
// Returns 0 or why not (EEXIST where it is).
int nameFile(std::FILE* file, const char* name);

// Gives the file from the name to; with replace, in place of a file to
// already has, else only where there is none (then from is removed and to
// stays as it was). Returns 0 or why not, as openFile() says it.
int moveFile(const char* from, const char* to, bool replace);

// Removes a file, if it can.
void removeFile(const char* name);

// The number the system knows this process by: no other process running
// has it.
unsigned long processId();

// Makes an interrupt, a termination or a hang-up (Ctrl-C, kill, a closed
// terminal or console window) remove the file of removeWhenStopped() before
// it ends the process: by the signal, as it would have, on POSIX systems,
// whose shells then say so; on Windows, which has no signals, with a line
// on standard error ("rnd: stopped by Ctrl-C") and the status a POSIX shell
// shows for the like signal (130 for Ctrl-C). From the start of a run, so
// that a stop before any file is made ends so too; removeWhenStopped()
// calls it, once is enough.
void catchStops();

// The file that a stop removes before it ends the process; and the end of
// that, once the file is in place or gone. Only one at a time.
void removeWhenStopped(const std::string& name);
void keepWhenStopped();
// Removes that file now: for an end that no signal brings.
void removeFileOfStop();

// The program's arguments as UTF-8, whatever code page the system would
// hand them over in.
std::vector<std::string> argumentsOf(int argc, char** argv);

// Whether a person sits at a console window that closes when the program
// ends: on Windows, one of its own, opened by a double-click in Explorer (see
// windowClosesAtTheEnd(const ConsoleState&)). A terminal window stays.
bool windowClosesAtTheEnd();

// The full path of name in the current folder, as UTF-8.
std::string fullPath(const char* name);

// Makes a write that the system refuses (a closed pipe, a file-size limit)
// fail with its error instead of ending the process, so that it is reported.
void keepWriteFailuresAsErrors();

// The words for kFolderNotWritable, which only Windows reports.
std::string_view folderNotWritableReason();

// Whether stream is an interactive terminal or console, where each line of
// console text should appear as soon as it is printed.
bool isTerminal(std::FILE* stream);

// The sink for standard output or standard error: the bytes as they are to a
// file, a pipe or a terminal; where the stream is a Windows console, the text
// (UTF-8) as UTF-16, which a console shows whatever its code page.
std::unique_ptr<ByteSink> standardStreamSink(std::FILE* stream);

// Writes all of bytes to file, a stream without a buffer of its own (as a
// FileSink that owns it makes it). Returns 0, or why not, in the words a
// user can act on where the system tells more than the C runtime does (a
// full disk on Windows).
int writeFile(std::FILE* file, std::string_view bytes);

// Takes room on the disk for size bytes of file from offset on, without
// changing the file's size, where the system can (Linux's fallocate; on other
// systems a file gets its room as it is written). Returns whether it did.
// Writing into room taken already is cheaper for the system than writing
// bytes that must first find it: on ext4 by about a third.
bool reserveSpace(std::FILE* file, std::uint64_t offset, std::uint64_t size);

// Gives back what reserveSpace() took past the end of what was written.
void releaseSpace(std::FILE* file);

#ifdef _WIN32
// What a program can tell of the console it runs on.
struct ConsoleState {
  unsigned long processes = 0;   // attached to the console; 0 when there is none
  bool windowVisible = false;    // the console has a window that shows
  bool inputIsConsole = false;   // standard input reads the console
  bool outputIsConsole = false;  // standard output writes to the console
};

// The decision of windowClosesAtTheEnd() from the state of the console: it
// was started from Explorer, as the only program on a console with a
// visible window, reading and writing that console. Then the window should
// wait before it closes; started by another program (with no window, with
// its output in a file or its input from a pipe) it never waits.
bool windowClosesAtTheEnd(const ConsoleState& console);

// What Windows says of a file it did not open, as the errno the run reports:
// systemError from CreateFile, creating or reading, and the attributes of
// what is there under that name (kNothingThere when nothing is).
inline constexpr unsigned long kNothingThere = 0xFFFFFFFFul;  // INVALID_FILE_ATTRIBUTES
int openingError(unsigned long systemError, bool creating, unsigned long attributes);
// The same for a failed write: systemError from WriteFile, error the C
// runtime's errno for it.
int writingError(unsigned long systemError, int error);
#endif

}  // namespace rnd
