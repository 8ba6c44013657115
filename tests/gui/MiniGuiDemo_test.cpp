// minigui-demo driven through its automation socket, as a user would.

#include "tests/platform/Watchdog.h"
#include "tests/support/AutomationClient.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

using namespace vexlor::testing;

namespace {

// The handle of the first window of class ClassName in a "tree" answer, 0 for none.
int HandleOfClass(const std::string& tree, const std::string& className) {
  const size_t at = tree.find("\"class\":\"" + className + "\"");
  if (at == std::string::npos)
    return 0;
  const std::string key = "{\"handle\":";
  return std::stoi(tree.substr(tree.rfind(key, at) + key.size()));
}

// The object of a "tree" answer that holds Part.
std::string ObjectWith(const std::string& tree, const std::string& part) {
  const size_t at = tree.find(part);
  if (at == std::string::npos)
    return "";
  const size_t begin = tree.rfind('{', at);
  return tree.substr(begin, tree.find('}', at) - begin + 1);
}

int Field(const std::string& object, const std::string& name) {
  const std::string key = "\"" + name + "\":";
  return std::stoi(object.substr(object.find(key) + key.size()));
}

// "X Y" on the screen of the middle of a window of a "tree" answer, for
// clickat: a window's bounds there are relative to its parent's.
std::string Centre(const std::string& tree, const std::string& object) {
  int x = Field(object, "width") / 2, y = Field(object, "height") / 2;
  for (std::string at = object; !at.empty();
       at = ObjectWith(tree, "{\"handle\":" + std::to_string(Field(at, "parent")) + ",")) {
    x += Field(at, "left");
    y += Field(at, "top");
  }
  return std::to_string(x) + " " + std::to_string(y);
}

class MiniGuiDemoTest : public ::testing::Test {
protected:
  void SetUp() override {
    FFolder = std::filesystem::temp_directory_path() / ("vexlor-demo-" + std::to_string(getpid()));
    std::filesystem::create_directories(FFolder);
    FSocket = (FFolder / "ui.sock").string();
  }
  void TearDown() override {
    for (pid_t pid : std::vector<pid_t>(FChildren))
      if (Finish(pid, std::chrono::milliseconds(0)) == -1) {
        kill(pid, SIGKILL);
        WaitExit(pid, std::chrono::seconds(5));
      }
    std::error_code ignored;
    std::filesystem::remove_all(FFolder, ignored);
  }
  pid_t Start(const std::string& socket) {
    const pid_t pid = Spawn(MINIGUI_DEMO, {"VEXLOR_AUTOMATION=" + socket, "VEXLOR_DISPLAY=headless",
                                           "VEXLOR_RUNTIME_DIR=" + (FFolder / "run").string()});
    FChildren.push_back(pid);
    return pid;
  }

  // The exit code of a child, which then needs no clean-up; -1 while it runs.
  int Finish(pid_t pid, std::chrono::milliseconds limit) {
    const int code = WaitExit(pid, limit);
    if (code != -1)
      std::erase(FChildren, pid);
    return code;
  }

  Watchdog FWatchdog{std::chrono::seconds(60)};
  std::filesystem::path FFolder;
  std::string FSocket;
  std::vector<pid_t> FChildren;
};

TEST_F(MiniGuiDemoTest, a_user_session) {
  const pid_t demo = Start(FSocket);
  TAutomationClient ui(FSocket);
  EXPECT_EQ(ui.Ask("wait Status: ready 5"), "ok");
  const std::string tree = ui.Ask("tree");
  for (const char* part : {"\"class\":\"MiniGuiDemo\",\"text\":\"Mini GUI sample application\"", "\"class\":\"STATIC\"",
                           "\"class\":\"BUTTON\",\"text\":\"Press me\"", "\"class\":\"Listbox\"",
                           "\"class\":\"ComboBox\"", "\"class\":\"Edit\"", "\"class\":\"msctls_progress32\"",
                           "\"class\":\"SysTreeView32\"", "\"class\":\"SysListView32\"", "\"class\":\"CommandBar\"",
                           "\"class\":\"menu_worker\",\"text\":\"Hello | Menu\""})
    EXPECT_NE(tree.find(part), std::string::npos) << part << "\n" << tree;
  // The step box sits in the command bar.
  const int bar = HandleOfClass(tree, "CommandBar");
  ASSERT_NE(bar, 0);
  EXPECT_NE(tree.find("\"parent\":" + std::to_string(bar) + ",\"class\":\"ComboBox\""), std::string::npos) << tree;

  EXPECT_EQ(ui.Ask("click Press me"), "ok");
  EXPECT_EQ(ui.Ask("wait Clicked: Press me 2"), "ok");
  EXPECT_EQ(ui.Ask("click Inside"), "ok");
  EXPECT_EQ(ui.Ask("wait Clicked: Inside 0.2"), "error: timeout");
  EXPECT_EQ(ui.Ask("click Type here"), "ok");
  EXPECT_EQ(ui.Ask("type ab"), "ok");
  EXPECT_EQ(ui.Ask("wait Typed: b 2"), "ok");
  // The tool buttons in the order the demo added them: forward and back by the
  // step in the command bar (25), then back to 0.
  for (const auto& [button, status] : {std::pair{0, "Tool button 0: progress 25"}, {0, "Tool button 0: progress 50"},
                                       {1, "Tool button 1: progress 25"}, {2, "Tool button 2: progress 0"}}) {
    EXPECT_EQ(ui.Ask("toolbutton " + std::to_string(button)), "ok");
    EXPECT_EQ(ui.Ask(std::string("wait ") + status + " 2"), "ok");
  }
  EXPECT_EQ(ui.Ask("toolbutton 3"), "error: no such tool button");
  // A press at the step box's place on the screen focuses it; an item chosen
  // from its list changes the step.
  EXPECT_EQ(ui.Ask("choose 10"), "error: no combo box has the focus");
  const std::string stepBox = ObjectWith(tree, "\"parent\":" + std::to_string(bar) + ",\"class\":\"ComboBox\"");
  ASSERT_FALSE(stepBox.empty()) << tree;
  EXPECT_EQ(ui.Ask("clickat " + Centre(tree, stepBox)), "ok");
  EXPECT_EQ(ui.Ask("choose 7"), "error: the combo box has no such item");
  EXPECT_EQ(ui.Ask("choose 10"), "ok");
  EXPECT_EQ(ui.Ask("wait Step: 10 2"), "ok");
  EXPECT_EQ(ui.Ask("toolbutton 0"), "ok");
  EXPECT_EQ(ui.Ask("wait Tool button 0: progress 10 2"), "ok");
  // A press at the middle of the button's place on the screen.
  EXPECT_EQ(ui.Ask("menu Reset"), "ok");
  EXPECT_EQ(ui.Ask("wait Reset 2"), "ok");
  EXPECT_EQ(ui.Ask("clickat " + Centre(tree, ObjectWith(tree, "\"text\":\"Press me\""))), "ok");
  EXPECT_EQ(ui.Ask("wait Clicked: Press me 2"), "ok");
  EXPECT_EQ(ui.Ask("clickat 10"), "error: usage: clickat X Y");
  EXPECT_EQ(ui.Ask("menu Reset"), "ok");
  EXPECT_EQ(ui.Ask("wait Reset 2"), "ok");

  EXPECT_EQ(ui.Ask("boxes"), "[]");
  EXPECT_EQ(ui.Ask("softkey left"), "ok");
  EXPECT_EQ(ui.Ask("boxes"), "[{\"caption\":\"Mini GUI sample application\",\"text\":\"Hello from the left soft "
                             "key\",\"buttons\":[\"OK\"],\"icon\":\"info\"}]");
  EXPECT_EQ(ui.Ask("click Press me"), "error: a message box is open");
  EXPECT_EQ(ui.Ask("answer Yes"), "error: the box has no such button");
  EXPECT_EQ(ui.Ask("answer OK"), "ok");
  EXPECT_EQ(ui.Ask("boxes"), "[]");

  EXPECT_EQ(ui.Ask("softkey right"), "ok");
  EXPECT_EQ(ui.Ask("menu Question"), "ok");
  EXPECT_EQ(ui.Ask("wait Do you like 2"), "ok");
  EXPECT_EQ(ui.Ask("boxes"), "[{\"caption\":\"Mini GUI sample application\",\"text\":\"Do you like "
                             "it?\",\"buttons\":[\"Yes\",\"No\"],\"icon\":\"question\"}]");
  EXPECT_EQ(ui.Ask("answer No"), "ok");
  EXPECT_EQ(ui.Ask("wait Answer: No 2"), "ok");

  EXPECT_EQ(ui.Ask("screenshot " + (FFolder / "shot.png").string()), "error: the headless display does not draw");
  EXPECT_EQ(ui.Ask("softkey middle"), "error: usage: softkey left|right");
  EXPECT_EQ(ui.Ask("dance"), "error: unknown command dance");
  EXPECT_EQ(ui.Ask("menu Exit"), "ok");
  EXPECT_EQ(Finish(demo, std::chrono::seconds(10)), 0);
}

TEST_F(MiniGuiDemoTest, a_second_demo_raises_the_first_and_exits_with_1) {
  const pid_t first = Start(FSocket);
  TAutomationClient ui(FSocket);
  EXPECT_EQ(ui.Ask("wait Status: ready 5"), "ok");
  const pid_t second = Start((FFolder / "second.sock").string());
  EXPECT_EQ(Finish(second, std::chrono::seconds(10)), 1);
  EXPECT_EQ(ui.Ask("ok"), "ok");
  EXPECT_EQ(Finish(first, std::chrono::seconds(10)), 0);
}

} // namespace
