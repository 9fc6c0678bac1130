#include "app/outcome.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/run.h"
#include "memory_files.h"
#include "test_support.h"
#include "text/files.h"

namespace rnd {
namespace {

using testing::MemoryFiles;

// The header fault a row injects: kOpenFails becomes EACCES and kReadFails EIO, so the expected
// message tells which of the two was reported.
enum class Header { kGood, kOpenFails, kReadFails };
// The step at which the session file fails, one for a row. A new step needs its own line in the
// loop below and in the sessionError chain.
enum class Session { kGood, kCreateFails, kWriteFails, kCloseFails, kKeepFails };

// Takes the error text from strerror, so the expected line follows the wording of the C library
// the test runs on.
std::string message(const std::string& what, int error) {
  return "rnd: " + what + ": " + std::strerror(error) + "\n";
}

// Every combination of what can go wrong in one run, in process: the status
// comes from one rule, and each failure is reported once, in the order of
// the run.
TEST(RunFailures, StatusAndMessagesOfEachCombinationOfFailures) {
  const std::string headerOpen = message("cannot read header.xml", EACCES);
  const std::string headerRead = message("cannot read header.xml", EIO);
  const std::string sessionCreate = message("cannot create rnd.nps", EACCES);
  const std::string sessionWrite = message("cannot write rnd.nps", ENOSPC);
  const std::string picture = message("cannot write rnd.svg", ENOSPC);
  const std::string output = message("cannot write standard output", ENOSPC);
  const std::string refusal = "rnd: --seglen:0:0: no segment length above 0 can be drawn\n";
  const std::string sessionClose = message("cannot write rnd.nps", EIO);
  const std::string sessionKeep =
      "rnd: cannot write rnd.nps: it is open in another program; close it there and run rnd "
      "again\n";
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
    Header header;
    Session session;
    bool pictureFails;
    bool outputFails;
    int status;
    std::string err;
  };
  const std::vector<std::string> plot = {"rnd", "--plot", "--minutes:1"};
  const std::vector<std::string> usage = {"rnd", "--plot", "-h"};
  const std::vector<std::string> refused = {"rnd", "--plot", "--seglen:0:0"};
  const Row rows[] = {
      {"nothing fails", plot, Header::kGood, Session::kGood, false, false, 0, ""},
      {"header cannot be opened", plot, Header::kOpenFails, Session::kGood, false, false, 5,
       headerOpen},
      {"header read fails", plot, Header::kReadFails, Session::kGood, false, false, 5, headerRead},
      {"usage", usage, Header::kGood, Session::kGood, false, false, 1, ""},
      {"not an option",
       {"rnd", "--plot", "--minute:45"},
       Header::kGood,
       Session::kGood,
       false,
       false,
       1,
       "rnd: --minute:45: not an option\n"},
      {"refusal", refused, Header::kGood, Session::kGood, false, false, 2, refusal},
      {"picture", plot, Header::kGood, Session::kGood, true, false, 6, picture},
      {"standard output", plot, Header::kGood, Session::kGood, false, true, 4, output},
      {"session not created", plot, Header::kGood, Session::kCreateFails, false, false, 3,
       sessionCreate},
      {"session not written", plot, Header::kGood, Session::kWriteFails, false, false, 3,
       sessionWrite},
      {"header and usage", usage, Header::kOpenFails, Session::kGood, false, false, 1, headerOpen},
      {"header and refusal", refused, Header::kOpenFails, Session::kGood, false, false, 2,
       headerOpen + refusal},
      {"header and picture", plot, Header::kOpenFails, Session::kGood, true, false, 5,
       headerOpen + picture},
      {"header and standard output", plot, Header::kOpenFails, Session::kGood, false, true, 5,
       headerOpen + output},
      {"header and session not created", plot, Header::kOpenFails, Session::kCreateFails, false,
       false, 3, headerOpen + sessionCreate},
      {"header and session not written", plot, Header::kReadFails, Session::kWriteFails, false,
       false, 3, headerRead + sessionWrite},
      {"picture and standard output", plot, Header::kGood, Session::kGood, true, true, 6,
       picture + output},
      {"usage and standard output", usage, Header::kGood, Session::kGood, false, true, 1, output},
      {"refusal and session not written", refused, Header::kGood, Session::kWriteFails, false,
       false, 3, refusal + sessionWrite},
      {"usage and session not created", usage, Header::kGood, Session::kCreateFails, false, false,
       3, sessionCreate},
      {"refusal and session not created", refused, Header::kGood, Session::kCreateFails, false,
       false, 3, sessionCreate + refusal},
      // With nowhere to copy it to, the header is still read, and a failure reported.
      {"header read fails and session not created", refused, Header::kReadFails,
       Session::kCreateFails, false, false, 3, sessionCreate + headerRead + refusal},
      {"session not closed", plot, Header::kGood, Session::kCloseFails, true, false, 3,
       sessionClose},
      {"session not put in place", plot, Header::kGood, Session::kKeepFails, true, false, 3,
       sessionKeep},
      {"usage and session not put in place", usage, Header::kGood, Session::kKeepFails, false,
       false, 3, sessionKeep},
      // The picture of a session that failed is not made at all.
      {"session not written and picture", plot, Header::kGood, Session::kWriteFails, true, false, 3,
       sessionWrite},
      {"everything", plot, Header::kOpenFails, Session::kWriteFails, true, true, 3,
       headerOpen + sessionWrite + output},
  };
  for (const Row& row : rows) {
    MemoryFiles files;
    files.header = testing::kHeader;
    if (row.header == Header::kOpenFails) files.headerOpenError = EACCES;
    if (row.header == Header::kReadFails) files.headerReadError = EIO;
    if (row.session == Session::kCreateFails) files.sessionCreateError = EACCES;
    if (row.session == Session::kWriteFails) files.sessionWriteError = ENOSPC;
    if (row.session == Session::kCloseFails) files.sessionCloseError = EIO;
    if (row.session == Session::kKeepFails) files.sessionKeepError = kFileOpenElsewhere;
    files.kept = "an earlier session";
    if (row.pictureFails) files.pictureWriteError = ENOSPC;
    testing::StringSink out;
    testing::FailingSink fullOutput(ENOSPC);
    testing::StringSink err;
    const std::vector<std::string_view> arguments(row.arguments.begin(), row.arguments.end());
    const RunReport report =
        runSession(arguments, testing::kClock, files,
                   row.outputFails ? static_cast<ByteSink&>(fullOutput) : out, err);
    EXPECT_EQ(report.status, row.status) << row.name;
    EXPECT_EQ(err.text(), row.err) << row.name;
    // The picture is written exactly when the session was finished, and the
    // session replaces the earlier one only then.
    const bool finished = row.status == 0 || row.status == 4 || row.status == 5 || row.status == 6;
    EXPECT_EQ(files.pictureWritten, finished) << row.name;
    EXPECT_EQ(*files.kept, finished ? files.sessionBytes : "an earlier session") << row.name;
    EXPECT_EQ(testing::isFinishedSession(*files.kept), finished) << row.name;
    // The report says the same as the files and the messages: only the plot
    // arguments finish a session, one that nothing kept from its place, and
    // its picture then unless that fails.
    const bool reportedFinished = row.session == Session::kGood && row.arguments == plot;
    EXPECT_EQ(report.sessionFinished, reportedFinished) << row.name;
    EXPECT_EQ(report.pictureWritten, reportedFinished && !row.pictureFails) << row.name;
    EXPECT_EQ(report.warnings, row.err) << row.name;
    const int sessionError = row.session == Session::kCreateFails  ? EACCES
                             : row.session == Session::kWriteFails ? ENOSPC
                             : row.session == Session::kCloseFails ? EIO
                             : row.session == Session::kKeepFails  ? kFileOpenElsewhere
                                                                   : 0;
    EXPECT_EQ(report.sessionError, sessionError) << row.name;
    EXPECT_FALSE(report.headerMissing) << row.name;
  }
}

// A session made without a header.xml says so in its report, and one with
// a header that could not be read or a misnamed one has the message too.
TEST(RunFailures, ReportSaysWhenTheSessionHasNoHeader) {
  struct Row {
    const char* name;
    std::optional<std::string> header;
    int headerOpenError;
    bool txtBeside;
    bool headerMissing;
    std::string warnings;
  };
  // A missing header alone is silent and shows just in headerMissing; the misnamed one adds
  // advice. A header that cannot be opened gives a message but does not count as missing.
  const Row rows[] = {
      {"a header", testing::kHeader, 0, false, false, ""},
      {"no header", std::nullopt, 0, false, true, ""},
      {"header.xml.txt only", std::nullopt, 0, true, true,
       "rnd: no header.xml, but there is header.xml.txt: rename it\n"},
      {"a header that cannot be read", testing::kHeader, EACCES, false, false,
       message("cannot read header.xml", EACCES)},
  };
  for (const Row& row : rows) {
    MemoryFiles files;
    files.header = row.header;
    files.headerOpenError = row.headerOpenError;
    files.txtBeside = row.txtBeside;
    testing::StringSink out;
    testing::StringSink err;
    const std::vector<std::string_view> arguments = {"rnd", "--minutes:1"};
    const RunReport report = runSession(arguments, testing::kClock, files, out, err);
    EXPECT_EQ(report.headerMissing, row.headerMissing) << row.name;
    EXPECT_EQ(report.warnings, row.warnings) << row.name;
    EXPECT_EQ(err.text(), row.warnings) << row.name;
    // None of these header problems stops a session, the unreadable header included.
    EXPECT_TRUE(report.sessionFinished) << row.name;
  }
}

// The rule alone, over single failures and the pairs that decide it.
TEST(RunFailures, RuleOrdersTheFailures) {
  // Members left out of a row's braces are false, so a row names just what failed. Designators
  // have to follow the order in which RunFailures declares its members, or the row does not
  // compile.
  struct Row {
    RunFailures failures;
    int status;
  };
  // The rank these rows fix is session, then usage or refusal, header, picture, wave, standard
  // output. Header, picture and standard output failing together give kExitHeader, for example.
  // Usage and refusal do not meet in a row, so their order is left open.
  const Row rows[] = {
      {{}, kExitSuccess},
      {{.sessionFailed = true}, kExitSessionFile},
      {{.usage = true}, kExitUsage},
      {{.refused = true}, kExitRefused},
      {{.headerFailed = true}, kExitHeader},
      {{.pictureFailed = true}, kExitPicture},
      {{.standardOutputFailed = true}, kExitStandardOutput},
      {{.sessionFailed = true, .usage = true, .headerFailed = true}, kExitSessionFile},
      {{.sessionFailed = true, .refused = true}, kExitSessionFile},
      {{.usage = true, .headerFailed = true, .standardOutputFailed = true}, kExitUsage},
      {{.refused = true, .headerFailed = true}, kExitRefused},
      {{.headerFailed = true, .pictureFailed = true, .standardOutputFailed = true}, kExitHeader},
      {{.pictureFailed = true, .standardOutputFailed = true}, kExitPicture},
      {{.waveFailed = true}, kExitWave},
      {{.sessionFailed = true, .waveFailed = true}, kExitSessionFile},
      {{.headerFailed = true, .waveFailed = true}, kExitHeader},
      {{.pictureFailed = true, .waveFailed = true}, kExitPicture},
      {{.waveFailed = true, .standardOutputFailed = true}, kExitWave},
  };
  for (const Row& row : rows) {
    const RunFailures& failures = row.failures;
    // Google Test prints a bool as true or false, so a failing row shows seven such words run
    // together, in the order of rank.
    EXPECT_EQ(exitStatus(failures), row.status)
        << failures.sessionFailed << failures.usage << failures.refused << failures.headerFailed
        << failures.pictureFailed << failures.waveFailed << failures.standardOutputFailed;
  }
}

// The status alone can answer this because a session failure, usage and a refusal outrank the
// rest: a status of 5, say, is not returned when the session failed as well.
TEST(RunFailures, SessionIsFinishedAfterSuccessAndTheFailuresThatLeaveItWhole) {
  for (const int status : {0, 4, 5, 6, 8}) EXPECT_TRUE(sessionFinished(status)) << status;
  for (const int status : {1, 2, 3, 7}) EXPECT_FALSE(sessionFinished(status)) << status;
}

}  // namespace
}  // namespace rnd
