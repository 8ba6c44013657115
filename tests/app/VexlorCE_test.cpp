// VexlorCE driven as a user would, through its automation socket on the
// headless display, each test against a freshly staged copy of the sample device.

#include "tests/platform/Watchdog.h"
#include "tests/support/AutomationClient.h"
#include "tests/update/TestHttpServer.h"

#include "crypto/orvSapphire2.h"
#include "scan/ztFileIteratorScan.h"
#include "settings/TRegistry.h"
#include "platform/FileSystem.h"
#include "platform/SdlPng.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>

using namespace vexlor::testing;
namespace fs = std::filesystem;

namespace {

const std::string kProgram = std::string(VEXLOR_STAGE_DIR) + "/VexlorCE";
const std::string kSettingsKey = "\\SOFTWARE\\Tolvane Limited\\Vexlor\\";
const std::string kNotice = "You have decided to NOT delete a threat found on your handheld device. This can be "
                            "dangerous. If you should reconsider, please scan again.";
const std::string kNotAllRemoved =
    "Not all threats that Vexlor found were removed. Please scan again or clean your system manually!";
const std::string kEicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

struct TControl {
  std::string Class, Text;
  int Left = 0, Top = 0, Width = 0, Height = 0;
  bool Visible = false;
};

// The windows of a "tree" answer, in order of creation.
std::vector<TControl> ParseTree(const std::string& json) {
  static const std::regex entry(
      R"re(\{"handle":\d+,"parent":\d+,"class":"([^"]*)","text":"((?:[^"\\]|\\.)*)","left":(-?\d+),"top":(-?\d+),"width":(-?\d+),"height":(-?\d+),"visible":(true|false))re");
  std::vector<TControl> controls;
  for (std::sregex_iterator it(json.begin(), json.end(), entry), end; it != end; ++it)
    controls.push_back({(*it)[1], (*it)[2], std::stoi((*it)[3]), std::stoi((*it)[4]), std::stoi((*it)[5]),
                        std::stoi((*it)[6]), (*it)[7] == "true"});
  return controls;
}

// A JSON string's content as plain text (the escapes the automation writes).
std::string Unescape(const std::string& json) {
  std::string text;
  for (size_t i = 0; i < json.size(); ++i) {
    if (json[i] != '\\' || i + 1 == json.size()) {
      text += json[i];
    } else if (json[i + 1] == 'u' && i + 5 < json.size()) {
      text += static_cast<char>(std::stoi(json.substr(i + 2, 4), nullptr, 16));
      i += 5;
    } else {
      text += json[++i];
    }
  }
  return text;
}

// The device path a threat question names ("File: NAME\r\nPath: FOLDER\r\n...").
std::string QuestionPath(const std::string& question) {
  const size_t name = question.find("File: ") + 6, path = question.find("\r\nPath: ");
  const size_t end = question.find("\r\n", path + 2);
  return question.substr(path + 8, end - path - 8) + question.substr(name, path - name);
}

class VexlorCETest : public ::testing::Test {
protected:
  void SetUp() override {
    // Short: the runtime folder holds UNIX sockets, whose paths are limited to 107 bytes.
    static int counter = 0;
    FFolder = fs::temp_directory_path() / ("vxa-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
    fs::remove_all(FFolder);
    FDevice = FFolder / "device";
    fs::create_directories(FDevice);
    fs::copy(fs::path(VEXLOR_SOURCE_DIR) / "sample" / "device", FDevice, fs::copy_options::recursive);
    for (const char* file : {"ZezediRA.vlb", "VexlorAdv.dll"})
      fs::copy_file(fs::path(VEXLOR_STAGE_DIR) / file, ProgramFolder() / file);
    Put("Storage Card/eicar.com", kEicar);
    FSocket = (FFolder / "ui.sock").string();
  }
  // Children the test did not see end get a moment to end as asked, then are
  // ended; those it did see end are no longer ours to wait for or kill.
  void TearDown() override {
    for (pid_t pid : FChildren)
      if (vexlor::testing::WaitExit(pid, std::chrono::seconds(2)) == -1) {
        kill(pid, SIGKILL);
        vexlor::testing::WaitExit(pid, std::chrono::seconds(5));
      }
    std::error_code ignored;
    fs::remove_all(FFolder, ignored);
  }

  // The exit code of a child (-1 when it did not end in time); an ended child
  // is reaped and forgotten.
  int WaitExit(pid_t pid, std::chrono::milliseconds limit) {
    const int code = vexlor::testing::WaitExit(pid, limit);
    if (code != -1)
      std::erase(FChildren, pid);
    return code;
  }

  fs::path ProgramFolder() const { return FDevice / "Program Files" / "Vexlor"; }

  pid_t Start(std::vector<std::string> environment = {}, const std::string& socket = "",
              std::optional<uid_t> user = std::nullopt) {
    environment.push_back("VEXLOR_AUTOMATION=" + (socket.empty() ? FSocket : socket));
    if (std::none_of(environment.begin(), environment.end(), [](const std::string& e) { return e.starts_with("VEXLOR_DISPLAY="); }))
      environment.push_back("VEXLOR_DISPLAY=headless");
    environment.push_back("VEXLOR_DEVICE_ROOT=" + FDevice.string());
    environment.push_back("VEXLOR_RUNTIME_DIR=" + (FFolder / "run").string());
    if (std::none_of(environment.begin(), environment.end(), [](const std::string& e) { return e.starts_with("VEXLOR_BATTERY="); }))
      environment.push_back("VEXLOR_BATTERY=1,unknown");
    // Another user may not reach the build tree: it runs a copy from the test's folder, which it owns.
    std::string program = kProgram;
    if (user) {
      program = (FFolder / "VexlorCE").string();
      fs::copy_file(kProgram, program, fs::copy_options::overwrite_existing);
      EXPECT_EQ(chown(program.c_str(), *user, *user), 0);
    }
    const pid_t pid = Spawn(program, environment, user);
    FChildren.push_back(pid);
    // The window and its soft-key bar exist once the version line is shown.
    TAutomationClient(socket.empty() ? FSocket : socket).Ask("wait Version 5");
    return pid;
  }

  // The texts of the visible labels, in order of creation.
  static std::vector<std::string> Labels(TAutomationClient& ui) {
    std::vector<std::string> texts;
    for (const TControl& control : ParseTree(ui.Ask("tree")))
      if (control.Class == "STATIC" && control.Visible && control.Text.rfind("BM", 0) != 0 && control.Text != "MAINICON")
        texts.push_back(control.Text);
    return texts;
  }
  static std::string Label(TAutomationClient& ui, size_t index) {
    const auto texts = Labels(ui);
    return index < texts.size() ? texts[index] : "<none>";
  }

  // Waits for a box and gives its text ("" when none came in time).
  static std::string NextBox(TAutomationClient& ui, double seconds = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string boxes = ui.Ask("boxes");
      if (boxes != "[]") {
        const size_t last = boxes.rfind("\"text\":\"");
        const size_t end = boxes.find("\",\"buttons\"", last);
        return boxes.substr(last + 8, end - last - 8);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
  }

  // Leaves the device with its program folder and settings store only.
  void EmptyDevice() {
    for (const char* folder : {"Windows", "My Documents", "Storage Card"})
      fs::remove_all(FDevice / folder);
  }

  // A file of the device, its folders made as needed.
  void Put(const std::string& relative, const std::string& content) {
    fs::create_directories((FDevice / relative).parent_path());
    std::ofstream(FDevice / relative, std::ios::binary) << content;
  }

  // Folders Folder\f0 to f(Folders - 1), each with Files files of one byte.
  void MakeFiles(const std::string& folder, int folders, int files) {
    for (int f = 0; f < folders; ++f) {
      const fs::path path = FDevice / folder / ("f" + std::to_string(f));
      fs::create_directories(path);
      for (int n = 0; n < files; ++n)
        std::ofstream(path / ("n" + std::to_string(n) + ".txt")).put('x');
    }
  }

  // The files one scan visits: those under \Windows\, then all under \,
  // neither dot names nor what is inside dot folders.
  size_t OneWalkFileCount() const {
    const auto count = [](const fs::path& root) {
      size_t files = 0;
      if (!fs::exists(root))
        return files;
      for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        if (it->path().filename().string().starts_with("."))
          it.disable_recursion_pending();
        else
          files += it->is_regular_file();
      return files;
    };
    return count(FDevice / "Windows") + count(FDevice);
  }

  struct TQuestion {
    std::string Path, Text;
    // The two threat lines while the question was open.
    std::string Found, Fixed;
  };
  struct TScanDialog {
    std::vector<TQuestion> Questions;
    // Every box of the scan as plain text, in order.
    std::vector<std::string> Boxes;
  };
  // Answers the boxes of a scan, Yes to the threats Remove chooses by path,
  // up to and including the end-of-scan warning.
  static TScanDialog AnswerScan(TAutomationClient& ui, const std::function<bool(const std::string&)>& remove) {
    TScanDialog dialog;
    for (;;) {
      const std::string box = Unescape(NextBox(ui, 15));
      if (box.empty()) {
        ADD_FAILURE() << "no box came after " << (dialog.Boxes.empty() ? "Scan" : dialog.Boxes.back());
        return dialog;
      }
      dialog.Boxes.push_back(box);
      if (box.starts_with("File: ")) {
        const std::vector<std::string> labels = Labels(ui);
        dialog.Questions.push_back({QuestionPath(box), box, labels.at(4), labels.at(5)});
        EXPECT_EQ(ui.Ask(remove(dialog.Questions.back().Path) ? "answer Yes" : "answer No"), "ok");
        continue;
      }
      EXPECT_EQ(ui.Ask("answer OK"), "ok");
      if (box == kNotAllRemoved)
        return dialog;
    }
  }

  void WriteLastUpdate(vexlor::TDateTime date) {
    vexlor::platform::SetDeviceRoot(FDevice.string());
    vexlor::TRegistry registry;
    registry.SetRootKey(vexlor::HKEY_CURRENT_USER);
    ASSERT_TRUE(registry.OpenKey(kSettingsKey, true));
    registry.WriteDate("LastUpdate", date);
    registry.CloseKey();
  }

  std::string RegValue(const std::string& key, const std::string& name) {
    vexlor::platform::SetDeviceRoot(FDevice.string());
    vexlor::TRegistry registry;
    registry.SetRootKey(vexlor::HKEY_CURRENT_USER);
    if (!registry.OpenKeyReadOnly(key) || !registry.ValueExists(name))
      return "<missing>";
    return vexlor::FormatDateTime(registry.ReadDate(name));
  }

  Watchdog FWatchdog{std::chrono::seconds(280)};
  fs::path FFolder, FDevice;
  std::string FSocket;
  std::vector<pid_t> FChildren;
};

TEST_F(VexlorCETest, pocketpc_layout_follows_the_icon_width_of_32) {
  Start();
  TAutomationClient ui(FSocket);
  ASSERT_EQ(ui.Ask("wait Press Scan to begin... 5"), "ok");
  const auto controls = ParseTree(ui.Ask("tree"));
  auto find = [&](const std::string& text, int nth = 0) {
    for (const TControl& c : controls)
      if (c.Text == text && nth-- == 0)
        return c;
    return TControl{"<missing " + text + ">", "", 0, 0, 0, 0, false};
  };
  struct TExpected {
    std::string Text;
    int Nth, Left, Top, Width;
  };
  const TExpected expected[] = {
      {"MAINICON", 0, 4, 4, 32},
      {"Version 0.3 / 1.5ce", 0, 40, 4, 196},
      {"Last update: unknown", 0, 40, 24, 196},
      {"Progress", 0, 4, 42, 232},
      {"BMFILE16", 0, 4, 17, 16},
      {"BMFOLDER16", 0, 4, 37, 16},
      {"BMSEARCH16", 0, 4, 57, 16},
      {"BMFIX16", 0, 4, 77, 16},
      {"BMTIME16", 0, 4, 97, 16},
      {"...", 0, 24, 18, 204},
      {"...", 1, 24, 38, 204},
      {"...", 2, 24, 58, 204},
      {"...", 3, 24, 78, 204},
      {"...", 4, 24, 98, 204},
      {"Press Scan to begin...", 0, 4, 166, 232},
  };
  for (const TExpected& e : expected) {
    const TControl c = find(e.Text, e.Nth);
    EXPECT_EQ(c.Class.find("<missing"), std::string::npos) << c.Class;
    EXPECT_EQ(c.Left, e.Left) << e.Text << " " << e.Nth;
    EXPECT_EQ(c.Top, e.Top) << e.Text << " " << e.Nth;
    EXPECT_EQ(c.Width, e.Width) << e.Text << " " << e.Nth;
  }
  EXPECT_EQ(find("Progress").Height, 120);
  for (const TControl& c : controls)
    if (c.Class == "msctls_progress32") {
      EXPECT_EQ(c.Top, 58);
      EXPECT_FALSE(c.Visible);
    }
  EXPECT_EQ(ui.Ask("menu Exit"), "ok");
}

TEST_F(VexlorCETest, smartphone_layout_uses_the_180_pixel_rule_and_has_no_duration_row) {
  WriteLastUpdate(vexlor::EncodeDate(2006, 8, 1));
  Start({"VEXLOR_DEVICE=smartphone"});
  TAutomationClient ui(FSocket);
  ASSERT_EQ(ui.Ask("wait Press Scan to begin... 5"), "ok");
  const auto controls = ParseTree(ui.Ask("tree"));
  int rows = 0, labels = 0;
  for (const TControl& c : controls) {
    if (c.Class == "vexlor_mobile_ce") {
      EXPECT_EQ(c.Height, 180);
    }
    if (c.Text == "Progress") {
      EXPECT_EQ(c.Top, 38);
      EXPECT_EQ(c.Height, 72);
    }
    if (c.Text == "Press Scan to begin...") {
      EXPECT_EQ(c.Top, 158);
    }
    if (c.Text == "Updated: 2006-08-01") {
      EXPECT_EQ(c.Top, 16);
    }
    rows += c.Text.rfind("BM", 0) == 0;
    labels += c.Text == "...";
    EXPECT_NE(c.Text, "BMTIME16");
  }
  EXPECT_EQ(rows, 4);
  EXPECT_EQ(labels, 4);
  EXPECT_EQ(Label(ui, 1), "Updated: 2006-08-01");

  // The whole session runs without the duration row, with the short forms:
  // two threats under "\Windows\", the first asked about removed, the other
  // kept and met again under "\".
  for (const char* gone : {"My Documents", "Storage Card", "Windows/StartUp", "Windows/System", "Windows/ms4711svc.exe"})
    fs::remove_all(FDevice / gone);
  EXPECT_EQ(ui.Ask("softkey left"), "ok");
  std::string removed;
  const TScanDialog dialog = AnswerScan(ui, [&](const std::string& path) {
    if (removed.empty())
      removed = path;
    return path == removed;
  });
  ASSERT_EQ(dialog.Questions.size(), 3u);
  const std::pair<std::string, std::string> counters[] = {
      {"No threats found yet...", "No threats fixed yet..."},
      {"1 threats found, scanning...", "1 threats fixed, scanning..."},
      {"2 threats found, scanning...", "1 threats fixed, scanning..."},
  };
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(dialog.Questions[k].Found, counters[k].first) << k;
    EXPECT_EQ(dialog.Questions[k].Fixed, counters[k].second) << k;
  }
  EXPECT_EQ(ui.Ask("wait Finished, see results above. 20"), "ok");
  const auto texts = Labels(ui);
  ASSERT_EQ(texts.size(), 7u) << ui.Ask("tree");
  EXPECT_EQ(texts[4], "3 threats found.");
  EXPECT_EQ(texts[5], "1 threats fixed.");
  EXPECT_EQ(texts[6], "Finished, see results above.");
  EXPECT_EQ(ui.Ask("boxes"), "[]");
  EXPECT_EQ(ui.Ask("menu Exit"), "ok");
}

// The database line at start: the stored last update in the full form of a
// device whose standard icon is 32 pixels wide, unknown when none or 0 is stored.
TEST_F(VexlorCETest, database_line_shows_the_stored_last_update) {
  const std::pair<std::optional<vexlor::TDateTime>, const char*> cases[] = {
      {std::nullopt, "Last update: unknown"},
      {0.0, "Last update: unknown"},
      {vexlor::EncodeDate(2006, 8, 1), "Last updated: 2006-08-01"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& [stored, line] = cases[i];
    fs::remove(FDevice / "reg.xml");
    if (stored)
      WriteLastUpdate(*stored);
    const std::string socket = (FFolder / ("d" + std::to_string(i))).string();
    const pid_t pid = Start({}, socket);
    TAutomationClient ui(socket);
    // The status line is the last label made.
    ASSERT_EQ(ui.Ask("wait Press Scan to begin... 5"), "ok");
    EXPECT_EQ(Label(ui, 1), line);
    EXPECT_EQ(ui.Ask("menu Exit"), "ok");
    EXPECT_EQ(WaitExit(pid, std::chrono::seconds(10)), 0);
  }
}

TEST_F(VexlorCETest, start_status_follows_the_battery) {
  const std::pair<const char*, const char*> cases[] = {
      {"4,7200", "Battery critical, do not scan!"},  {"2,unknown", "Battery low, maybe charge first?"},
      {"8,300", "Battery critical, do not scan!"},   {"1,unknown", "Press Scan to begin..."},
      {"fail", "Press Scan to begin..."},            {"1,599", "Battery critical, do not scan!"},
      {"2,600", "Battery low, maybe charge first?"},
  };
  for (const auto& [battery, status] : cases) {
    const std::string socket = (FFolder / (std::string("b") + std::to_string(&battery - &cases[0].first))).string();
    const pid_t pid = Start({std::string("VEXLOR_BATTERY=") + battery}, socket);
    TAutomationClient ui(socket);
    // The status line is the last label the window makes.
    ASSERT_EQ(ui.Ask(std::string("wait ") + status + " 5"), "ok") << battery;
    EXPECT_EQ(Labels(ui).back(), status) << battery;
    EXPECT_EQ(ui.Ask("menu Exit"), "ok");
    EXPECT_EQ(WaitExit(pid, std::chrono::seconds(10)), 0);
  }
}

TEST_F(VexlorCETest, scan_command_checks_the_battery_first) {
  const std::string socket1 = (FFolder / "c.sock").string();
  Start({"VEXLOR_BATTERY=4,7200"}, socket1);
  TAutomationClient critical(socket1);
  EXPECT_EQ(critical.Ask("softkey left"), "ok");
  EXPECT_EQ(NextBox(critical),
            "Your battery has a critical status, please charge your device before trying to scan!");
  EXPECT_NE(critical.Ask("boxes").find("\"icon\":\"error\""), std::string::npos);
  EXPECT_EQ(critical.Ask("answer OK"), "ok");
  EXPECT_EQ(Label(critical, 1), "Last update: unknown");
  EXPECT_EQ(critical.Ask("menu Exit"), "ok");

  const std::pair<const char*, const char*> lows[] = {{"2,3600", "60"}, {"1,599", "9"}};
  for (const auto& [battery, minutes] : lows) {
    const std::string socket = (FFolder / (std::string("l") + minutes)).string();
    Start({std::string("VEXLOR_BATTERY=") + battery}, socket);
    TAutomationClient ui(socket);
    EXPECT_EQ(ui.Ask("softkey left"), "ok");
    EXPECT_EQ(NextBox(ui), std::string("Your battery is running low, you've only got ") + minutes +
                               " minutes left. We would recommend that you scan at a later time.\\u000d\\u000aDo "
                               "you really want to scan your device now?");
    EXPECT_EQ(ui.Ask("answer No"), "ok");
    EXPECT_EQ(ui.Ask("boxes"), "[]");
    EXPECT_EQ(Label(ui, 1), "Last update: unknown") << "no scan was started";
    EXPECT_EQ(ui.Ask("menu Exit"), "ok");
  }
}

// The sample device: Yes to three threats under "\Windows\", No to the
// others. The order of the questions within each start folder is the order
// in which the host lists folder entries; what the program decides is checked
// whatever that order: every question's text, the box that follows each
// answer, the counter lines while each question is open, the totals.
TEST_F(VexlorCETest, a_whole_scan_of_the_sample_device) {
  struct TThreat {
    std::string Path, Product, Category;
    bool Remove;
    int Asked; // threats kept under "\Windows\" are met again under "\"
  };
  const std::vector<TThreat> threats = {
      {"\\Windows\\StartUp\\dialer.exe", "Premium Dialer", "Dialer", true, 1},
      {"\\Windows\\ms4711svc.exe", "MobiStalker", "Spyware", true, 1},
      {"\\Windows\\System\\klmobile2.exe", "KeyLogger Mobile", "Keylogger", true, 1},
      {"\\Windows\\sptrack.dll", "SpyPhone Tracker", "Spyware", false, 2},
      {"\\Windows\\spyphone.exe", "SpyPhone Tracker", "Spyware", false, 2},
      {"\\My Documents\\capture.snf", "PocketSniff Capture", "Adware", false, 1},
      {"\\My Documents\\key logger.cab", "KeyLogger Mobile", "Keylogger", false, 1},
      {"\\Storage Card\\Autorun\\autorun.exe", "CardThief", "Trojan", false, 1},
      {"\\Storage Card\\GH0ST_SMS2.CAB", "GhostSMS", "Spyware", false, 1},
      {"\\Storage Card\\eicar.com", "EICAR-Test-File", "Test file", false, 1},
  };
  const auto find = [&](const std::string& path) {
    return std::find_if(threats.begin(), threats.end(), [&](const TThreat& t) { return t.Path == path; });
  };
  const pid_t pid = Start();
  TAutomationClient ui(FSocket);
  EXPECT_EQ(ui.Ask("softkey left"), "ok");
  const TScanDialog dialog = AnswerScan(ui, [&](const std::string& path) {
    const auto threat = find(path);
    return threat != threats.end() && threat->Remove;
  });

  std::vector<std::string> asked, expectedAsked, firstPass, windowsThreats, expectedBoxes;
  for (const TThreat& threat : threats) {
    expectedAsked.insert(expectedAsked.end(), threat.Asked, threat.Path);
    if (threat.Path.starts_with("\\Windows\\"))
      windowsThreats.push_back(threat.Path);
  }
  int fixed = 0;
  bool refused = false;
  for (size_t k = 0; k < dialog.Questions.size(); ++k) {
    const TQuestion& question = dialog.Questions[k];
    asked.push_back(question.Path);
    if (k < windowsThreats.size())
      firstPass.push_back(question.Path);
    const auto threat = find(question.Path);
    ASSERT_NE(threat, threats.end()) << question.Text;
    const size_t split = threat->Path.rfind('\\') + 1;
    EXPECT_EQ(question.Text, "File: " + threat->Path.substr(split) + "\r\nPath: " + threat->Path.substr(0, split) +
                                 "\r\nProduct: " + threat->Product + "\r\nCategory: " + threat->Category +
                                 "\r\n\r\nDo you want to remove this threat?");
    EXPECT_EQ(question.Found, k == 0 ? "No threats found yet..." : std::to_string(k) + " threats found, still scanning...");
    EXPECT_EQ(question.Fixed,
              k == 0 ? "No threats fixed yet..." : std::to_string(fixed) + " threats fixed, still scanning...");
    expectedBoxes.push_back(question.Text);
    if (threat->Remove) {
      expectedBoxes.push_back("Removal of " + threat->Path + " successful.");
      ++fixed;
    } else if (!refused) {
      expectedBoxes.push_back(kNotice);
      refused = true;
    }
  }
  expectedBoxes.push_back(kNotAllRemoved);
  EXPECT_EQ(dialog.Boxes, expectedBoxes);
  // "\Windows\" is walked first, then "\".
  std::sort(firstPass.begin(), firstPass.end());
  std::sort(windowsThreats.begin(), windowsThreats.end());
  EXPECT_EQ(firstPass, windowsThreats);
  std::sort(asked.begin(), asked.end());
  std::sort(expectedAsked.begin(), expectedAsked.end());
  EXPECT_EQ(asked, expectedAsked);

  EXPECT_EQ(ui.Ask("wait Finished, see results above. 10"), "ok");
  const auto labels = Labels(ui);
  ASSERT_EQ(labels.size(), 8u);
  EXPECT_EQ(labels[0], "Version 0.3 / 1.5ce");
  EXPECT_TRUE(std::regex_match(labels[1], std::regex(R"(Database: \d{4}-\d\d-\d\d \(9:11\))"))) << labels[1];
  EXPECT_EQ(labels[2], "25 files scanned.");
  EXPECT_EQ(labels[3], "12 folders scanned.");
  EXPECT_EQ(labels[4], "12 threats found.");
  EXPECT_EQ(labels[5], "3 threats fixed.");
  EXPECT_TRUE(std::regex_match(labels[6], std::regex(R"(\d\d:\d\d minutes and seconds\.)"))) << labels[6];
  for (const TThreat& threat : threats) {
    std::string relative = threat.Path.substr(1);
    std::replace(relative.begin(), relative.end(), '\\', '/');
    EXPECT_EQ(fs::exists(FDevice / relative), !threat.Remove) << threat.Path;
  }
  EXPECT_EQ(ui.Ask("menu Exit"), "ok");
  EXPECT_EQ(WaitExit(pid, std::chrono::seconds(10)), 0);

  EXPECT_EQ(RegValue(kSettingsKey, "LastUpdate").substr(0, 10), labels[1].substr(10, 10));
  EXPECT_EQ(RegValue(kSettingsKey, "LastScan").substr(0, 10), vexlor::FormatDate(vexlor::Now()));
}

TEST_F(VexlorCETest, missing_database_asks_to_reinstall_and_scans_with_nothing) {
  fs::remove(ProgramFolder() / "ZezediRA.vlb");
  Start();
  TAutomationClient ui(FSocket);
  EXPECT_EQ(ui.Ask("softkey left"), "ok");
  EXPECT_EQ(NextBox(ui), "The database was not installed; you'll better reinstall Vexlor!");
  EXPECT_EQ(Labels(ui).back(), "Please reinstall!");
  EXPECT_EQ(ui.Ask("answer OK"), "ok");
  EXPECT_EQ(ui.Ask("wait Finished, see results above. 20"), "ok");
  EXPECT_EQ(ui.Ask("wait 0 threats found. 20"), "ok");
  const auto labels = Labels(ui);
  EXPECT_EQ(labels[1], "Database: 2006-06-11 (0:0)");
  EXPECT_EQ(labels[4], "0 threats found.");
  EXPECT_EQ(ui.Ask("boxes"), "[]");
  EXPECT_EQ(ui.Ask("menu Exit"), "ok");
}

// The database is there but the program may not read it (scanned as an
// ordinary user; root reads every file, so a test run as root runs the
// program as "nobody"). Scan tells why in an error box and the window goes
// on; once the file can be read, the next Scan walks as usual.
TEST_F(VexlorCETest, database_that_cannot_be_opened_is_reported_and_the_window_goes_on) {
  EmptyDevice();
  std::optional<uid_t> user;
  if (geteuid() == 0) {
    user = 65534;
    for (const auto& entry : fs::recursive_directory_iterator(FFolder))
      ASSERT_EQ(lchown(entry.path().c_str(), *user, *user), 0) << entry.path();
    ASSERT_EQ(chown(FFolder.c_str(), *user, *user), 0);
  }
  const fs::path database = ProgramFolder() / "ZezediRA.vlb";
  fs::permissions(database, fs::perms::none);
  const pid_t pid = Start({}, "", user);
  TAutomationClient ui(FSocket);
  EXPECT_EQ(ui.Ask("softkey left"), "ok");
  EXPECT_EQ(Unescape(NextBox(ui)), "Cannot open file \"\\Program Files\\Vexlor\\ZezediRA.vlb\". Permission denied");
  EXPECT_NE(ui.Ask("boxes").find("\"icon\":\"error\""), std::string::npos);
  EXPECT_EQ(ui.Ask("answer OK"), "ok");
  EXPECT_EQ(ui.Ask("menu About"), "ok") << "the window is gone";
  EXPECT_FALSE(NextBox(ui).empty());
  EXPECT_EQ(ui.Ask("answer OK"), "ok");

  fs::permissions(database, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(ui.Ask("softkey left"), "ok");
  EXPECT_EQ(ui.Ask("wait Finished, see results above. 20"), "ok");
  EXPECT_TRUE(std::regex_match(Labels(ui)[1], std::regex(R"(Database: \d{4}-\d\d-\d\d \(9:11\))"))) << Labels(ui)[1];
  EXPECT_EQ(ui.Ask("menu Exit"), "ok");
  EXPECT_EQ(WaitExit(pid, std::chrono::seconds(10)), 0);
}

TEST_F(VexlorCETest, missing_advanced_check_library_shows_its_boxes_then_scans) {
  fs::remove(ProgramFolder() / "VexlorAdv.dll");
  EmptyDevice();
  Start();
  TAutomationClient ui(FSocket);
  EXPECT_EQ(ui.Ask("softkey left"), "ok");
  for (const char* failure : {"Could not find library", "Could not load library"}) {
    EXPECT_FALSE(NextBox(ui).empty());
    EXPECT_EQ(ui.Ask("boxes"), std::string(R"([{"caption":"AdvancedCheck failed","text":")") + failure +
                                   R"( \\Program Files\\Vexlor\\VexlorAdv.dll","buttons":["OK"],"icon":"none"}])");
    EXPECT_EQ(ui.Ask("answer OK"), "ok");
  }
  EXPECT_EQ(ui.Ask("wait Finished, see results above. 20"), "ok");
  EXPECT_EQ(ui.Ask("boxes"), "[]");
  EXPECT_EQ(ui.Ask("menu Exit"), "ok");
}

// A rule whose size is no number ends the walk with an error: the user hears
// of it, and the status line does not go on saying "Scanning...".
TEST_F(VexlorCETest, walk_ended_by_an_error_is_reported) {
  vexlor::platform::SetDeviceRoot(FDevice.string());
  vexlor::SaveEncryptedLines({":: Broken|Test", "0x00000001 filesize=abc"}, "\\Program Files\\Vexlor\\ZezediRA.vlb");
  Start();
  TAutomationClient ui(FSocket);
  EXPECT_EQ(ui.Ask("softkey left"), "ok");
  const std::string box = NextBox(ui, 15);
  EXPECT_NE(box.find("abc"), std::string::npos) << box;
  EXPECT_NE(ui.Ask("boxes").find("\"icon\":\"error\""), std::string::npos);
  const std::string status = Labels(ui).back();
  EXPECT_NE(status, "Scanning...");
  EXPECT_EQ(status, "Scan stopped by an error.");
  EXPECT_EQ(ui.Ask("answer OK"), "ok");
  EXPECT_EQ(RegValue(kSettingsKey, "LastScan"), "<missing>");
  EXPECT_EQ(ui.Ask("menu Exit"), "ok");
}

// Exit chosen while a long walk runs: the process ends at once with code 0,
// and the walk, cut short, records no scan.
TEST_F(VexlorCETest, exit_during_a_walk_ends_the_process_cleanly) {
  EmptyDevice();
  MakeFiles("Windows", 40, 250);
  const pid_t pid = Start();
  TAutomationClient ui(FSocket);
  EXPECT_EQ(ui.Ask("softkey left"), "ok");
  EXPECT_EQ(Labels(ui).back(), "Scanning...");
  EXPECT_EQ(ui.Ask("menu Exit"), "ok");
  EXPECT_EQ(WaitExit(pid, std::chrono::seconds(10)), 0);
  EXPECT_EQ(RegValue(kSettingsKey, "LastScan"), "<missing>");
}

// Scan pressed again while the walk runs starts no second walk. The one
// threat, in "\Windows\", holds the walk with its question and the refusal
// notice; the second press comes while the walk goes on through many files.
// A second walk would ask about the threat again and bring the notice again.
TEST_F(VexlorCETest, scan_pressed_during_a_walk_starts_no_second_walk) {
  EmptyDevice();
  Put("Windows/spyphone.exe", "spy");
  MakeFiles("Big", 40, 250);
  const size_t oneWalk = OneWalkFileCount();
  const std::string question = "File: spyphone.exe";
  const pid_t pid = Start();
  TAutomationClient ui(FSocket);
  EXPECT_EQ(ui.Ask("softkey left"), "ok");
  const std::string first = Unescape(NextBox(ui));
  EXPECT_TRUE(first.starts_with(question)) << first;
  EXPECT_EQ(ui.Ask("answer No"), "ok");
  EXPECT_EQ(Unescape(NextBox(ui)), kNotice);
  EXPECT_EQ(ui.Ask("answer OK"), "ok");
  // The second pass may meet the threat before the many files.
  int questions = 1;
  while (ui.Ask("softkey left") != "ok") {
    const std::string box = Unescape(NextBox(ui, 1));
    ASSERT_TRUE(box.starts_with(question)) << "the walk ended before Scan could be pressed again: " << box;
    ++questions;
    EXPECT_EQ(ui.Ask("answer No"), "ok");
  }
  EXPECT_EQ(Labels(ui).back(), "Scanning...");
  for (std::string box = Unescape(NextBox(ui, 15)); box != kNotAllRemoved; box = Unescape(NextBox(ui, 15))) {
    ASSERT_TRUE(box.starts_with(question)) << box;
    ++questions;
    EXPECT_EQ(ui.Ask("answer No"), "ok");
  }
  EXPECT_EQ(ui.Ask("answer OK"), "ok");
  EXPECT_EQ(questions, 2);
  EXPECT_EQ(ui.Ask("wait Finished, see results above. 10"), "ok");
  const auto labels = Labels(ui);
  ASSERT_EQ(labels.size(), 8u);
  EXPECT_EQ(labels[2], std::to_string(oneWalk) + " files scanned.");
  EXPECT_EQ(labels[4], "2 threats found.");
  EXPECT_EQ(ui.Ask("menu Exit"), "ok");
  EXPECT_EQ(WaitExit(pid, std::chrono::seconds(10)), 0);
}

TEST_F(VexlorCETest, a_second_instance_raises_the_first_and_exits_with_1) {
  const pid_t first = Start();
  TAutomationClient ui(FSocket);
  EXPECT_EQ(ui.Ask("wait Press Scan 5"), "ok");
  const pid_t second = Spawn(kProgram, {"VEXLOR_DISPLAY=headless", "VEXLOR_DEVICE_ROOT=" + FDevice.string(),
                                         "VEXLOR_RUNTIME_DIR=" + (FFolder / "run").string()});
  FChildren.push_back(second);
  EXPECT_EQ(WaitExit(second, std::chrono::seconds(10)), 1);
  EXPECT_EQ(ui.Ask("menu Exit"), "ok");
  EXPECT_EQ(WaitExit(first, std::chrono::seconds(10)), 0);
}

TEST_F(VexlorCETest, about_box_names_the_program_and_its_maker) {
  Start();
  TAutomationClient ui(FSocket);
  EXPECT_EQ(ui.Ask("menu About"), "ok");
  const std::string box = NextBox(ui);
  EXPECT_TRUE(box.starts_with("Vexlor 0.3 for Pocket PC & Smartphone devices running Windows CE / "
                              "Mobile.\\u000d\\u000a\\u000d\\u000aCopyright (C) 2006 Tolvane Limited."))
      << box;
  EXPECT_NE(ui.Ask("boxes").find("\"caption\":\"Vexlor Mobile\""), std::string::npos);
  EXPECT_NE(ui.Ask("boxes").find("\"icon\":\"info\""), std::string::npos);
  EXPECT_EQ(ui.Ask("answer OK"), "ok");
  EXPECT_EQ(ui.Ask("menu Exit"), "ok");
}

// Updates from a loopback server: Yes to the first, No to the second.
TEST_F(VexlorCETest, update_session_against_a_local_server) {
  TTestHttpServer server;
  const fs::path repo = FFolder / "repo";
  const std::string tool = std::string(VEXLOR_BINARY_DIR) + "/tools/vexlor-tool";
  const fs::path payload = FFolder / "payload";
  fs::create_directories(payload);
  std::ofstream(payload / "extra.txt") << "new rules";
  std::ofstream(payload / "other.txt") << "other";
  ASSERT_EQ(std::system((tool + " repo add " + repo.string() + " one.dov --description First --date 2030-01-01 --file0 extra.txt --dir " +
                         payload.string() + " " + (payload / "extra.txt").string() + " > /dev/null").c_str()),
            0);
  ASSERT_EQ(std::system((tool + " repo add " + repo.string() + " two.dov --description Second --date 2030-01-02 --file0 other.txt --dir " +
                         payload.string() + " " + (payload / "other.txt").string() + " > /dev/null").c_str()),
            0);
  server.ServeFolder(repo);
  Start({"VEXLOR_UPDATE_SERVER=" + server.Host()});
  TAutomationClient ui(FSocket);
  EXPECT_EQ(ui.Ask("menu Update"), "ok");
  std::string box = NextBox(ui);
  EXPECT_TRUE(box.starts_with("There is a new update named \\\"First\\\" available, dated 2030-01-01; the size is ")) << box;
  EXPECT_TRUE(box.ends_with(" bytes.\\u000d\\u000a\\u000d\\u000aDo you want to download and install it?")) << box;
  EXPECT_NE(ui.Ask("boxes").find("\"buttons\":[\"Yes\",\"No\",\"Cancel\"]"), std::string::npos);
  EXPECT_EQ(ui.Ask("answer Yes"), "ok");
  box = NextBox(ui);
  EXPECT_TRUE(box.starts_with("There is a new update named \\\"Second\\\"")) << box;
  EXPECT_EQ(ui.Ask("answer No"), "ok");
  EXPECT_EQ(ui.Ask("wait 1 of 2 updates installed. 10"), "ok");
  const auto labels = Labels(ui);
  EXPECT_EQ(labels[2], "...");
  EXPECT_EQ(labels[6], "Update finished.");
  EXPECT_TRUE(fs::exists(ProgramFolder() / "extra.txt"));
  EXPECT_FALSE(fs::exists(ProgramFolder() / "other.txt"));
  EXPECT_TRUE(fs::exists(ProgramFolder() / "updates.ini"));

  // Now the first is present and dated on its day: only the second is offered; Cancel ends it.
  EXPECT_EQ(ui.Ask("menu Update"), "ok");
  box = NextBox(ui);
  EXPECT_TRUE(box.starts_with("There is a new update named \\\"Second\\\"")) << box;
  EXPECT_EQ(ui.Ask("answer Cancel"), "ok");
  EXPECT_EQ(ui.Ask("wait 0 of 2 updates installed. 10"), "ok");

  // No catalogue on the server.
  server.ServeFolder(FFolder / "empty");
  EXPECT_EQ(ui.Ask("menu Update"), "ok");
  EXPECT_EQ(ui.Ask("wait Could not find updates. 10"), "ok");
  EXPECT_EQ(Labels(ui)[5], "File not found on server!");
  EXPECT_EQ(ui.Ask("menu Exit"), "ok");
}

} // namespace

// clickat on the soft-key bar: on the sdl display it presses the soft key
// under the point, as the mouse does there (the left one is Scan); on either
// display the bar never takes the front from the window, so the menu, the
// soft keys and the OK button still answer afterwards.
TEST_F(VexlorCETest, clickat_on_the_soft_key_bar_keeps_the_window_in_front) {
  EmptyDevice();
  for (const bool sdl : {false, true}) {
    const std::string socket = (FFolder / (sdl ? "s.sock" : "h.sock")).string();
    const pid_t pid = Start(sdl ? std::vector<std::string>{"VEXLOR_DISPLAY=sdl", "SDL_VIDEODRIVER=offscreen"}
                                : std::vector<std::string>{},
                            socket);
    TAutomationClient ui(socket);
    const auto controls = ParseTree(ui.Ask("tree"));
    const auto bar = std::find_if(controls.begin(), controls.end(), [](const TControl& c) { return c.Class == "menu_worker"; });
    ASSERT_NE(bar, controls.end());
    const std::string point = std::to_string(bar->Left + 10) + " " + std::to_string(bar->Top + bar->Height / 2);
    EXPECT_EQ(ui.Ask("clickat " + point), "ok") << sdl;
    if (sdl) {
      EXPECT_EQ(ui.Ask("wait Finished, see results above. 20"), "ok") << "the press did not reach the Scan key";
    }
    EXPECT_EQ(ui.Ask("menu About"), "ok") << sdl;
    EXPECT_TRUE(Unescape(NextBox(ui)).starts_with("Vexlor 0.3 for Pocket PC")) << sdl;
    EXPECT_EQ(ui.Ask("answer OK"), "ok");
    EXPECT_EQ(ui.Ask("softkey right"), "ok") << sdl;
    EXPECT_EQ(ui.Ask("softkey right"), "ok") << sdl;
    EXPECT_EQ(ui.Ask("ok"), "ok") << sdl;
    EXPECT_EQ(WaitExit(pid, std::chrono::seconds(10)), 0) << sdl;
  }
}

// The progress bar follows a download on the sdl display although the
// window's thread is busy downloading: a screenshot taken while a slow
// server trickles the archive shows the bar partly filled.
TEST_F(VexlorCETest, progress_bar_follows_a_slow_download_on_the_sdl_display) {
  TTestHttpServer server;
  const fs::path repo = FFolder / "repo", payload = FFolder / "payload";
  fs::create_directories(payload);
  {
    std::ofstream out(payload / "big.bin", std::ios::binary);
    uint32_t seed = 12345;
    for (int i = 0; i < 64 * 1024; ++i) {
      seed = seed * 1103515245 + 12345;
      out.put(static_cast<char>(seed >> 24));
    }
  }
  const std::string tool = std::string(VEXLOR_BINARY_DIR) + "/tools/vexlor-tool";
  ASSERT_EQ(std::system((tool + " repo add " + repo.string() + " big.dov --description Big --date 2030-01-01 --file0 big.bin --dir " +
                         payload.string() + " " + (payload / "big.bin").string() + " > /dev/null").c_str()),
            0);
  server.ServeFolder(repo);
  std::ifstream archive(repo / "updates" / "big.dov", std::ios::binary);
  vexlor::testing::THttpRoute slow{200, {std::istreambuf_iterator<char>(archive), std::istreambuf_iterator<char>()}};
  slow.TrickleChunk = 4096;
  slow.TrickleDelay = std::chrono::milliseconds(100);
  server.Route("/updates/big.dov", slow);
  Start({"VEXLOR_UPDATE_SERVER=" + server.Host(), "VEXLOR_DISPLAY=sdl", "SDL_VIDEODRIVER=offscreen"});
  TAutomationClient ui(FSocket);
  EXPECT_EQ(ui.Ask("menu Update"), "ok");
  EXPECT_TRUE(Unescape(NextBox(ui)).starts_with("There is a new update named \"Big\""));
  int inner = 0;
  for (const TControl& c : ParseTree(ui.Ask("tree")))
    if (c.Class == "msctls_progress32")
      inner = c.Width - 4;
  ASSERT_GT(inner, 0);
  EXPECT_EQ(ui.Ask("answer Yes"), "ok");
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  const std::string file = (FFolder / "download.png").string();
  EXPECT_EQ(ui.Ask("screenshot " + file), "ok");
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  std::string error;
  ASSERT_TRUE(vexlor::platform::ReadPng(file, width, height, pixels, error)) << error;
  // The bar's fill is the one area of the highlight colour on the screen.
  int filled = 0;
  for (int y = 0; y < height; ++y)
    filled = std::max<int>(filled, std::count_if(pixels.begin() + y * width, pixels.begin() + (y + 1) * width,
                                                 [](uint32_t pixel) { return (pixel & 0xFFFFFF) == 0x2F63B8; }));
  EXPECT_GT(filled, 0) << "the bar is not seen moving";
  EXPECT_LT(filled, inner) << "the screenshot came after the download";
  EXPECT_EQ(ui.Ask("wait 1 of 1 updates installed. 20"), "ok");
  EXPECT_EQ(ui.Ask("menu Exit"), "ok");
}

// The real sdl display (on SDL's offscreen driver) through a whole scan: the
// screenshots show the navigation and soft-key bars unchanged and the
// screen between them redrawn with the scan's results.
TEST_F(VexlorCETest, a_whole_scan_on_the_sdl_display_is_pictured) {
  Start({"VEXLOR_DISPLAY=sdl", "SDL_VIDEODRIVER=offscreen"});
  TAutomationClient ui(FSocket);
  const auto shot = [&](const std::string& name) {
    const std::string file = (FFolder / name).string();
    EXPECT_EQ(ui.Ask("screenshot " + file), "ok");
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    std::string error;
    EXPECT_TRUE(vexlor::platform::ReadPng(file, width, height, pixels, error)) << error;
    EXPECT_EQ(width, 240);
    EXPECT_EQ(height, 320);
    return pixels;
  };
  const std::vector<uint32_t> before = shot("before.png");
  EXPECT_EQ(ui.Ask("softkey left"), "ok");
  const TScanDialog dialog = AnswerScan(ui, [](const std::string&) { return false; });
  EXPECT_FALSE(dialog.Questions.empty());
  EXPECT_EQ(ui.Ask("wait Finished, see results above. 20"), "ok");
  EXPECT_EQ(ui.Ask("wait threats found. 20"), "ok");
  const std::vector<uint32_t> after = shot("after.png");
  ASSERT_EQ(before.size(), after.size());
  const auto rowsDiffer = [&](int from, int to) {
    for (int y = from; y < to; ++y)
      if (!std::equal(before.begin() + y * 240, before.begin() + (y + 1) * 240, after.begin() + y * 240))
        return true;
    return false;
  };
  EXPECT_FALSE(rowsDiffer(0, 26)) << "the navigation bar changed";
  EXPECT_FALSE(rowsDiffer(320 - 26, 320)) << "the soft-key bar changed";
  EXPECT_TRUE(rowsDiffer(26, 320 - 26)) << "the results are not drawn";
  EXPECT_EQ(ui.Ask("menu Exit"), "ok");
}

