// The update session of the window run in this process, against a loopback
// server; the recorder answers the update questions and notes what the
// window shows while each is open.

#include "tests/app/AppHarness.h"
#include "tests/support/ToolProcess.h"
#include "tests/update/DovBuilder.h"
#include "tests/update/TestHttpServer.h"

#include <filesystem>

using namespace vexlor;
using namespace vexlor::platform;
using vexlor::testing::TDovBuilder;
using vexlor::testing::TTestHttpServer;

namespace {

struct TUpdate {
  std::string Name;
  std::string File0;
  bool Served = true; // its archive is on the server
  std::string Date = "2030-01-01";
};

// What the window showed while an update question was open.
struct TAsked {
  uint32_t Position;
  std::string Status, Fixed;
};

class UpdateCommandTest : public vexlor::testing::TAppHarness {
protected:
  void SetUp() override {
    TAppHarness::SetUp();
    FDevice.Folder("Program Files/Vexlor");
    setenv("VEXLOR_UPDATE_SERVER", FServer.Host().c_str(), 1);
  }
  void TearDown() override {
    unsetenv("VEXLOR_UPDATE_SERVER");
    TAppHarness::TearDown();
  }

  // Serves a catalogue of the updates and their archives.
  void Serve(const std::vector<TUpdate>& updates) {
    std::string catalogue = "[-Updates]\r\nPath=/u/\r\n";
    for (const TUpdate& update : updates) {
      TDovBuilder archive;
      archive.Entries = {{update.File0, "new " + update.File0}};
      catalogue += "[" + update.Name + "]\r\nDescription=About " + update.Name + "\r\nDate=" + update.Date +
                   "\r\nSize=" + std::to_string(archive.Build().size()) + "\r\nFile0=" + update.File0 + "\r\n";
      if (update.Served)
        FServer.Serve("/u/" + update.Name, archive.Build());
    }
    FServer.Serve("/updates/mobile.ini", catalogue);
  }

  // Runs the Update command, answering the questions in turn; the window's
  // labels afterwards in order of creation, and the bar's state.
  void RunUpdate(const std::vector<int>& answers) {
    FAnswer = [this, answers](const TMessageBoxRequest& request) {
      TMyApp& app = AppOf(request.Owner);
      FAsked.push_back({app.ProgressBar()->Position(), Utf16ToUtf8(app.StatusLabel()->Text()),
                        Utf16ToUtf8(app.ThreatsFixedLabel()->Text())});
      return FAsked.size() <= answers.size() ? answers[FAsked.size() - 1] : IDCANCEL;
    };
    RunApp([this](HWND window) {
      OnApp(window, [this](TMyApp& app) {
        app.UpdateCommand();
        for (TMiniAppLabel* label : {app.FilesLabel(), app.FoldersLabel(), app.ThreatsFoundLabel(),
                                     app.ThreatsFixedLabel(), app.DurationLabel(), app.StatusLabel()})
          FLabels.push_back(Utf16ToUtf8(label->Text()));
        FPosition = app.ProgressBar()->Position();
        FBarVisible = app.ProgressBar()->Visible();
        FFoundVisible = app.ThreatsFoundLabel()->Visible();
      });
      Exit(window);
    });
  }

  TTestHttpServer FServer;
  std::vector<TAsked> FAsked;
  std::vector<std::string> FLabels;
  uint32_t FPosition = 0;
  bool FBarVisible = true, FFoundVisible = false;
};

// Updates Tag1.dov installing Tag1.txt, Tag2.dov installing Tag2.txt and so on.
std::vector<TUpdate> Updates(int count, const std::string& tag = "u") {
  std::vector<TUpdate> updates;
  for (int i = 1; i <= count; ++i)
    updates.push_back({tag + std::to_string(i) + ".dov", tag + std::to_string(i) + ".txt"});
  return updates;
}

// Between questions the bar shows the share of the list walked so far, halves
// rounded to the even neighbour, and 100 after the last; while a download
// runs it follows the transfer, so the first question finds it at 100 from
// the catalogue's download.
TEST_F(UpdateCommandTest, the_progress_bar_shows_the_share_of_the_list_walked) {
  struct TCase {
    const char* Tag;
    int Count;
    std::vector<int> Answers;
    std::vector<uint32_t> Positions;
    const char* Status;
  };
  const TCase cases[] = {
      {"a", 4, {IDYES, IDNO, IDNO, IDNO}, {100, 25, 50, 75}, "1 of 4 updates installed."},
      {"b", 8, std::vector<int>(8, IDNO), {100, 12, 25, 38, 50, 62, 75, 88}, "0 of 8 updates installed."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Count);
    FAsked.clear();
    FLabels.clear();
    Serve(Updates(c.Count, c.Tag));
    RunUpdate(c.Answers);
    std::vector<uint32_t> positions;
    for (const TAsked& asked : FAsked) {
      positions.push_back(asked.Position);
      EXPECT_EQ(asked.Status, std::to_string(c.Count) + " updates found...");
    }
    EXPECT_EQ(positions, c.Positions);
    EXPECT_EQ(FPosition, 100u);
    EXPECT_FALSE(FBarVisible);
    EXPECT_TRUE(FFoundVisible);
    EXPECT_EQ(FLabels, (std::vector<std::string>{"...", "...", "...", "...", "Update finished.", c.Status}));
  }
  EXPECT_TRUE(std::filesystem::exists(FDevice.Root() / "Program Files/Vexlor/a1.txt"));
  EXPECT_FALSE(std::filesystem::exists(FDevice.Root() / "Program Files/Vexlor/a2.txt"));
}

TEST_F(UpdateCommandTest, a_catalogue_without_updates_leaves_the_window_up_to_date) {
  Serve({});
  RunUpdate({});
  EXPECT_TRUE(FAsked.empty());
  EXPECT_EQ(FLabels, (std::vector<std::string>{"...", "...", "...", "...", "Update finished.",
                                               "You're already up-to-date."}));
  EXPECT_FALSE(FBarVisible);
  EXPECT_TRUE(FFoundVisible);
}

// An update whose file is already there, dated after the update, is not offered.
TEST_F(UpdateCommandTest, nothing_offered_is_already_up_to_date) {
  FDevice.Write("Program Files/Vexlor/u1.txt", "installed");
  std::vector<TUpdate> updates = Updates(1);
  updates[0].Date = "2006-07-04";
  Serve(updates);
  RunUpdate({});
  EXPECT_TRUE(FAsked.empty());
  EXPECT_EQ(FLabels, (std::vector<std::string>{"...", "...", "...", "...", "Update finished.",
                                               "You are already up-to-date!"}));
}

// An archive missing on the server: the threats-fixed line says so until the
// session ends, and the next update is still offered.
TEST_F(UpdateCommandTest, a_failed_download_is_reported_and_the_walk_goes_on) {
  std::vector<TUpdate> updates = Updates(2);
  updates[0].Served = false;
  Serve(updates);
  RunUpdate({IDYES, IDNO});
  ASSERT_EQ(FAsked.size(), 2u);
  EXPECT_EQ(FAsked[0].Fixed, "...");
  EXPECT_EQ(FAsked[1].Fixed, "Error getting update!");
  EXPECT_EQ(FLabels.back(), "0 of 2 updates installed.");
  EXPECT_EQ(FLabels[3], "...");
}

// A catalogue that is not the file, or not trusted, ends the session with the
// reason in plain words and leaves the local copy as it was.
TEST_F(UpdateCommandTest, a_refused_catalogue_is_no_catalogue) {
  struct TCase {
    const char* Name;
    vexlor::testing::THttpRoute Route;
    bool Trusting;
    const char* Reason;
  };
  const TCase cases[] = {
      {"redirect nowhere", {302, "<html>moved</html>"}, false, "The server answered with HTTP status 302 (Found)."},
      {"unsigned", {200, "[-Updates]\r\n[u1.dov]\r\n"}, true, "The update catalogue is not signed by a trusted key."},
  };
  FDevice.Write("Program Files/Vexlor/updates.ini", "previous");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FLabels.clear();
    if (c.Trusting)
      FDevice.Write("Program Files/Vexlor/updates.pub", std::string(64, 'a') + "\n");
    FServer.Route("/updates/mobile.ini", c.Route);
    RunUpdate({});
    EXPECT_TRUE(FAsked.empty());
    EXPECT_EQ(FLabels, (std::vector<std::string>{"...", "...", "...", c.Reason, "Update finished.",
                                                 "Could not find updates."}));
    EXPECT_EQ(vexlor::testing::ReadFile(FDevice.Root() / "Program Files/Vexlor/updates.ini"), "previous");
  }
}

// DownloadProgress moves the bar and touches nothing else.
TEST_F(UpdateCommandTest, download_progress_sets_only_the_bar_position) {
  uint32_t position = 0;
  bool visible = true;
  std::u16string status;
  RunApp([&](HWND window) {
    OnApp(window, [&](TMyApp& app) {
      app.DownloadProgress(300, 1200, 25);
      position = app.ProgressBar()->Position();
      visible = app.ProgressBar()->Visible();
      status = app.StatusLabel()->Text();
    });
    Exit(window);
  });
  EXPECT_EQ(position, 25u);
  EXPECT_FALSE(visible);
  EXPECT_EQ(status, u"Press Scan to begin...");
}

} // namespace
