// What only Windows has: files that another program holds open without
// sharing them.
#include <gtest/gtest.h>
#include <windows.h>

#include "app/run.h"
#include "test_support.h"

namespace rnd {
namespace {

using testing::runInProcess;
using testing::RunResult;
using testing::WorkFolder;

TEST(Windows, SessionFileHeldOpenElsewhereIsReported) {
  WorkFolder folder;
  // As the player holds a session while it plays it: no sharing at all.
  const HANDLE held = CreateFileA("rnd.nps", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const RunResult result = runInProcess({"rnd"}, testing::kClock);
  CloseHandle(held);
  EXPECT_EQ(result.status, kExitSessionFile);
  EXPECT_EQ(result.err, "rnd: cannot create rnd.nps: Permission denied\n");
  EXPECT_EQ(testing::afterBanner(result.out), "");
}

}  // namespace
}  // namespace rnd
