// VexlorCE: the program entry. One copy runs per device: a second start
// raises the running window and ends with exit code 1.

#include "app/VexlorCE.h"
#include "resources/ProgramResources.h"

#include "core/Unicode.h"
#include "platform/Windows.h"

#include <cstdio>
#include <cstdlib>

namespace {

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// A person who starts the program on a desktop wants to see its window, so
// without a display named in VEXLOR_DISPLAY the desktop decides: the sdl
// display on one, the headless display, said in one line, without one.
void ChooseDisplay() {
  if (std::getenv("VEXLOR_DISPLAY") != nullptr) return;
  if (IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY")) {
    setenv("VEXLOR_DISPLAY", "sdl", 1);
    return;
  }
  std::fprintf(stderr, "VexlorCE: no desktop (DISPLAY and WAYLAND_DISPLAY are not set): running without a window, "
                       "driven only through VEXLOR_AUTOMATION (set VEXLOR_DISPLAY=headless to run so quietly, "
                       "or use xvfb-run -a VexlorCE to see it)\n");
}

} // namespace

int main() {
  using namespace vexlor;
  ChooseDisplay();
  RegisterProgramResources();
  if (const platform::HWND running = platform::FindWindowW(Utf8ToUtf16(kWindowClass), u""); running != 0) {
    platform::SetForegroundWindow(running);
    return 1;
  }
  auto app = std::make_unique<TMyApp>();
  app.reset();
  return 0;
}
