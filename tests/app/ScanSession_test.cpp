// The scan session's counter lines on windows of different widths, on the
// window run in this process. No device profile has both a window narrower
// than 240 pixels and the duration row, so the short duration forms are only
// met here.

#include "tests/app/AppHarness.h"

#include <regex>

using namespace vexlor;
using namespace vexlor::platform;

namespace {

class ScanSessionTest : public vexlor::testing::TAppHarness {};

TEST_F(ScanSessionTest, duration_and_threat_forms_follow_the_window_width) {
  struct TCase {
    int32_t Width;
    bool Active;
    const char* Duration; // after the elapsed "nn:ss"
    const char* Found;
    const char* Fixed;
  };
  // With no threat yet, a running scan shows the start texts; a finished one
  // the finished forms, whatever the width.
  const TCase cases[] = {
      {240, true, " minutes and seconds...", "No threats found yet...", "No threats fixed yet..."},
      {240, false, " minutes and seconds.", "0 threats found.", "0 threats fixed."},
      {239, true, " mins and secs...", "No threats found yet...", "No threats fixed yet..."},
      {239, false, " mins and secs.", "0 threats found.", "0 threats fixed."},
  };
  std::vector<std::vector<std::string>> shown;
  RunApp([&](HWND window) {
    OnApp(window, [&](TMyApp& app) {
      ASSERT_NE(app.DurationLabel(), nullptr);
      for (const TCase& c : cases) {
        app.SetWidth(c.Width);
        app.UpdateDurationLabel(c.Active);
        app.UpdateThreatLabels(c.Active);
        shown.push_back({Utf16ToUtf8(app.DurationLabel()->Text()), Utf16ToUtf8(app.ThreatsFoundLabel()->Text()),
                         Utf16ToUtf8(app.ThreatsFixedLabel()->Text())});
      }
    });
    Exit(window);
  });
  ASSERT_EQ(shown.size(), std::size(cases));
  for (size_t i = 0; i < shown.size(); ++i) {
    const TCase& c = cases[i];
    const std::string& duration = shown[i][0];
    EXPECT_TRUE(std::regex_match(duration.substr(0, 5), std::regex(R"(\d\d:\d\d)"))) << duration;
    EXPECT_EQ(duration.substr(std::min<size_t>(5, duration.size())), c.Duration) << c.Width << " " << c.Active;
    EXPECT_EQ(shown[i][1], c.Found) << c.Width << " " << c.Active;
    EXPECT_EQ(shown[i][2], c.Fixed) << c.Width << " " << c.Active;
  }
}

} // namespace
