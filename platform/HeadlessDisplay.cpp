#include "platform/Display.h"
#include "platform/DeviceProfile.h"
#include "platform/Input.h"
#include "platform/SdlDisplay.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace vexlor::platform {

namespace {

// Draws nothing. Its metrics are fixed so that layouts are the same on every
// host: near those of the device's system font (8 or 11 points) as the sdl
// display renders it.
class THeadlessDisplay : public TDisplay {
public:
  std::string Name() const override { return "headless"; }
  bool HasScreen() const override { return true; }
  TFontMetrics FontMetrics() const override {
    return DeviceProfile().FontPoints < 11 ? TFontMetrics{10, 8, 2, 4, 8} : TFontMetrics{13, 10, 3, 6, 13};
  }
  int TextWidth(std::u16string_view text) const override { return static_cast<int>(text.size()) * FontMetrics().AveCharWidth; }
  bool ShowsMessageBoxes() const override { return false; }
  bool SaveScreenshot(const std::string&, std::string& error) override {
    error = "the headless display does not draw";
    return false;
  }
};

std::mutex gLock;
std::unique_ptr<TDisplay>& Current() {
  static auto* display = new std::unique_ptr<TDisplay>;
  return *display;
}

std::unique_ptr<TDisplay> FromEnvironment() {
  const char* name = std::getenv("VEXLOR_DISPLAY");
  if (name && std::string(name) == "sdl") {
    // A person asked to see the screen: without one the program cannot go on.
    std::string error;
    if (auto display = TSdlDisplay::Open(SdlOptionsFromEnvironment(), error))
      return display;
    std::fprintf(stderr, "%s\n", error.c_str());
    std::exit(1);
  }
  if (name && *name && std::string(name) != "headless")
    std::fprintf(stderr, "VEXLOR_DISPLAY=%s is not available; using the headless display\n", name);
  return MakeHeadlessDisplay();
}

} // namespace

std::string TDisplay::Press(int x, int y) { return InputClickAt(POINT{x, y}); }

std::unique_ptr<TDisplay> MakeHeadlessDisplay() { return std::make_unique<THeadlessDisplay>(); }

TDisplay& Display() {
  std::lock_guard lock(gLock);
  if (!Current())
    Current() = FromEnvironment();
  return *Current();
}

std::unique_ptr<TDisplay> SetDisplay(std::unique_ptr<TDisplay> display) {
  std::lock_guard lock(gLock);
  std::unique_ptr<TDisplay> previous = std::move(Current());
  Current() = std::move(display);
  return previous;
}

} // namespace vexlor::platform
