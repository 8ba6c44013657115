// Two processes of one device: the second finds the first's window by its
// class and raises it.

#include "platform/Windows.h"
#include "tests/platform/Watchdog.h"
#include "tests/support/AutomationClient.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

using namespace vexlor::platform;
using namespace vexlor::testing;

namespace {

TEST(SingleInstanceTest, second_process_finds_and_raises_the_first) {
  Watchdog watchdog(std::chrono::seconds(60));
  const auto folder = std::filesystem::temp_directory_path() / ("vexlor-instance-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  setenv("VEXLOR_RUNTIME_DIR", folder.c_str(), 1);
  EXPECT_EQ(FindWindowW(u"InstanceProbe", u""), 0u);

  // The helper says "ready" through a pipe once its window exists.
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  std::string path = INSTANCE_HELPER;
  char* argv[] = {path.data(), nullptr};
  pid_t helper = 0;
  ASSERT_EQ(posix_spawn(&helper, path.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeEnds[1]);
  char ready[6] = {};
  ASSERT_EQ(read(pipeEnds[0], ready, 5), 5);
  close(pipeEnds[0]);
  EXPECT_STREQ(ready, "ready");

  const HWND found = FindWindowW(u"instanceprobe", u"");
  ASSERT_NE(found, 0u);
  EXPECT_FALSE(IsWindow(found)); // not a window of this process
  EXPECT_TRUE(SetForegroundWindow(found));
  EXPECT_EQ(WaitExit(helper, std::chrono::seconds(10)), 0);

  // The ended process's entry is gone (or found stale and removed).
  EXPECT_EQ(FindWindowW(u"InstanceProbe", u""), 0u);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

} // namespace
