// Threat questions and removals in a scan of the window run in this process,
// its boxes answered by a recorder, over a device with a one-rule database.

#include "tests/app/AppHarness.h"

#include "scan/ztFileIteratorScan.h"
#include "settings/TRegistry.h"

#include <filesystem>

using namespace vexlor;
using namespace vexlor::platform;

namespace {

const std::string kNotice = "You have decided to NOT delete a threat found on your handheld device. This can be "
                            "dangerous. If you should reconsider, please scan again.";
const std::string kNotAllRemoved =
    "Not all threats that Vexlor found were removed. Please scan again or clean your system manually!";

class ThreatRemovalTest : public vexlor::testing::TAppHarness {
protected:
  void SetUp() override {
    TAppHarness::SetUp();
    InstallAdvCheckLibrary();
    SaveEncryptedLines({":: Test Spy|Spyware", "0x00000001 filename=*.spy"},
                       "\\Program Files\\Vexlor\\ZezediRA.vlb");
  }

  static bool IsQuestion(const TMessageBoxRequest& request) {
    return request.Type == (MB_YESNO | MB_ICONEXCLAMATION);
  }

  static std::string Label(HWND window, TMiniAppLabel* (TMyApp::*label)() const) {
    std::string text;
    OnApp(window, [&](TMyApp& app) { text = Utf16ToUtf8((app.*label)()->Text()); });
    return text;
  }

  static bool LastScanWritten() {
    TRegistry registry;
    registry.SetRootKey(HKEY_CURRENT_USER);
    return registry.OpenKeyReadOnly(kSettingsKey) && registry.ValueExists("LastScan");
  }
};

// Closing the window while a threat question is open ends the program: the
// close waits behind the box, and the answer given meanwhile, Yes or No,
// deletes nothing and leads to no further box, though a second threat waits
// in the walk.
class ThreatRemovalCloseTest : public ThreatRemovalTest, public ::testing::WithParamInterface<int> {};

TEST_P(ThreatRemovalCloseTest, closing_while_a_question_is_open_acts_on_no_answer) {
  const auto first = FDevice.Write("Storage Card/one.spy", "spy");
  const auto second = FDevice.Write("Storage Card/two.spy", "spy");
  FAnswer = [](const TMessageBoxRequest& request) {
    if (!IsQuestion(request))
      return IDOK;
    PostMessageW(request.Owner, WM_CLOSE, 0, 0);
    return GetParam();
  };
  RunApp([](HWND window) { OnApp(window, [](TMyApp& app) { app.ScanCommand(); }); });
  ASSERT_FALSE(FBoxes.empty());
  EXPECT_TRUE(FBoxes[0].Text.starts_with("File: ")) << FBoxes[0].Text;
  EXPECT_EQ(BoxTexts().size(), 1u) << BoxTexts().back();
  EXPECT_TRUE(std::filesystem::exists(first));
  EXPECT_TRUE(std::filesystem::exists(second));
  EXPECT_FALSE(LastScanWritten());
}

INSTANTIATE_TEST_SUITE_P(Answers, ThreatRemovalCloseTest, ::testing::Values(IDYES, IDNO),
                         [](const ::testing::TestParamInfo<int>& info) { return info.param == IDYES ? "Yes" : "No"; });

// Yes on a file that cannot be deleted, because it vanished while its
// question was open or because it is read-only, which the device refuses to
// delete, reports the failed removal as an error; the threat stays unfixed and
// the scan ends with the warning that threats are left.
class ThreatRemovalFailureTest : public ThreatRemovalTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ThreatRemovalFailureTest, a_removal_that_fails_says_so_and_fixes_nothing) {
  const bool readOnly = GetParam();
  const auto file = FDevice.Write("Storage Card/locked.spy", "spy");
  if (readOnly)
    std::filesystem::permissions(file, std::filesystem::perms::owner_read);
  FAnswer = [&](const TMessageBoxRequest& request) {
    if (!IsQuestion(request))
      return IDOK;
    if (!readOnly)
      std::filesystem::remove(file);
    return IDYES;
  };
  std::string found, fixed;
  RunApp([&](HWND window) {
    EXPECT_TRUE(Scan(window));
    found = Label(window, &TMyApp::ThreatsFoundLabel);
    fixed = Label(window, &TMyApp::ThreatsFixedLabel);
    Exit(window);
  });
  ASSERT_EQ(FBoxes.size(), 3u);
  EXPECT_EQ(FBoxes[0].Type, MB_YESNO | MB_ICONEXCLAMATION);
  EXPECT_EQ(FBoxes[1].Text, "Removal of \\Storage Card\\locked.spy failed!");
  EXPECT_EQ(FBoxes[1].Type, MB_ICONHAND);
  EXPECT_EQ(FBoxes[2].Text, kNotAllRemoved);
  EXPECT_EQ(found, "1 threats found.");
  EXPECT_EQ(fixed, "0 threats fixed.");
  EXPECT_EQ(std::filesystem::exists(file), readOnly);
}

INSTANTIATE_TEST_SUITE_P(Causes, ThreatRemovalFailureTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "ReadOnly" : "Vanished"; });

// Two refusals in a scan bring the notice once, after the first; the next
// scan brings it again.
TEST_F(ThreatRemovalTest, the_refusal_notice_comes_once_in_every_scan) {
  FDevice.Write("Storage Card/one.spy", "spy");
  FDevice.Write("Storage Card/two.spy", "spy");
  FAnswer = [](const TMessageBoxRequest& request) { return IsQuestion(request) ? IDNO : IDOK; };
  RunApp([](HWND window) {
    EXPECT_TRUE(Scan(window));
    EXPECT_TRUE(Scan(window));
    Exit(window);
  });
  std::vector<std::string> kinds;
  for (const vexlor::testing::TRecordedBox& box : FBoxes)
    kinds.push_back(box.Text.starts_with("File: ") ? "question" : box.Text);
  const std::vector<std::string> oneScan = {"question", kNotice, "question", kNotAllRemoved};
  std::vector<std::string> twoScans = oneScan;
  twoScans.insert(twoScans.end(), oneScan.begin(), oneScan.end());
  EXPECT_EQ(kinds, twoScans);
}

// While a threat question is open, the file and folder lines name the file
// asked about and its folder, not what the walk showed some files before.
// Each threat sits alone in a folder without subfolders, behind folders of
// many plain files.
TEST_F(ThreatRemovalTest, the_walk_lines_name_the_file_a_question_asks_about) {
  for (int folder = 0; folder < 3; ++folder)
    for (int file = 0; file < 300; ++file)
      FDevice.Write("Data/plain" + std::to_string(folder) + "/n" + std::to_string(file) + ".txt", "x");
  for (int threat = 0; threat < 4; ++threat)
    FDevice.Write("Data/t" + std::to_string(threat) + "/evil" + std::to_string(threat) + ".spy", "spy");
  using TLines = std::pair<std::string, std::string>;
  std::vector<TLines> shown, asked;
  FAnswer = [&](const TMessageBoxRequest& request) {
    if (!IsQuestion(request))
      return IDOK;
    const TMyApp& app = AppOf(request.Owner);
    shown.emplace_back(Utf16ToUtf8(app.FilesLabel()->Text()), Utf16ToUtf8(app.FoldersLabel()->Text()));
    // "File: NAME\r\nPath: \Data\tN\\r\n..."
    const std::string text = Utf16ToUtf8(request.Text);
    const size_t nameEnd = text.find("\r\n"), pathEnd = text.find("\r\n", nameEnd + 2);
    const std::string path = text.substr(nameEnd + 8, pathEnd - nameEnd - 9);
    asked.emplace_back(text.substr(6, nameEnd - 6), path.substr(path.rfind('\\') + 1));
    return IDNO;
  };
  RunApp([](HWND window) {
    EXPECT_TRUE(Scan(window));
    Exit(window);
  });
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[0].first.substr(0, 4), "evil");
  EXPECT_EQ(asked[0].second.substr(0, 1), "t");
  EXPECT_EQ(shown, asked);
}

// Folders and files the walk could not look into are counted and told after
// the end-of-scan warning, so that the user never takes such a scan for a
// clean one. The walker raises the event on its thread; here it is raised
// through the event the session bound, while the walk waits for a question.
TEST_F(ThreatRemovalTest, what_the_walk_could_not_check_is_told_at_the_end) {
  FDevice.Write("Storage Card/one.spy", "spy");
  FAnswer = [](const TMessageBoxRequest& request) {
    if (!IsQuestion(request))
      return IDOK;
    const TOnWalkError raise = AppOf(request.Owner).Scanner()->OnWalkError();
    raise("\\Locked\\", "Permission denied");
    raise("\\Storage Card\\broken.bin", "Input/output error");
    return IDNO;
  };
  RunApp([](HWND window) {
    EXPECT_TRUE(Scan(window));
    Exit(window);
  });
  std::vector<std::string> texts = BoxTexts();
  ASSERT_FALSE(texts.empty());
  EXPECT_TRUE(texts[0].starts_with("File: one.spy")) << texts[0];
  texts.erase(texts.begin());
  EXPECT_EQ(texts, (std::vector<std::string>{kNotice, kNotAllRemoved,
                                             "Vexlor could not check 2 files or folders (no access or read error)."}));
  EXPECT_EQ(FBoxes.back().Type, MB_ICONEXCLAMATION);
}

} // namespace
