#pragma once

namespace rnd {

// The names of the files of a run, in the folder it runs in. Messages, the
// closing note and the files themselves all take them from here.
inline constexpr const char* kHeaderFileName = "header.xml";
inline constexpr const char* kSessionFileName = "rnd.nps";
inline constexpr const char* kPictureFileName = "rnd.svg";
inline constexpr const char* kWaveFileName = "rnd.wav";

// Why a file could not be read or written, where this program tells more
// than the system's error numbers do (Windows tells more than its C runtime
// of a write that failed, too). Each is negative, so never one of
// those numbers; the console has the words for each.
inline constexpr int kHeaderInUtf16 = -1;      // header.xml is UTF-16 text
inline constexpr int kFileOpenElsewhere = -2;  // another program holds it without sharing
inline constexpr int kFileReadOnly = -3;       // it is marked read-only
inline constexpr int kSessionIsHeader = -4;    // rnd.nps is header.xml under another name
inline constexpr int kFolderNotWritable = -5;  // the folder lets no file be made in it
inline constexpr int kDiskFull = -6;           // the disk is full
inline constexpr int kFileIsSession = -7;      // rnd.svg or rnd.wav is rnd.nps under another name
inline constexpr int kFileIsPicture = -8;      // rnd.wav is a link that leads to rnd.svg
inline constexpr int kFileIsWave = -9;         // rnd.svg is a link that leads to rnd.wav
inline constexpr int kHeaderInUtf32 = -10;     // header.xml is UTF-32 text

// Why a file of the run that is there cannot be replaced by one made beside
// it: no temporary file can be made in its folder, or the folder keeps its
// name from any other file (a shared folder, and the file another user's).
// Then rnd.nps is written in place, and rnd.svg and rnd.wav are left as they
// were.
struct Irreplaceable {
  int error = 0;          // the system's reason, or one of the above; 0 when it can be replaced
  bool nameKept = false;  // the folder keeps the file's name; else no temporary file can be made
};

}  // namespace rnd
