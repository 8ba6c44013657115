// VexlorCE: the program entry. One copy runs per device: a second start
// raises the running window and ends with exit code 1.

#include "app/VexlorCE.h"
#include "resources/ProgramResources.h"

#include "core/Unicode.h"
#include "platform/Windows.h"

int main() {
  using namespace vexlor;
  RegisterProgramResources();
  if (const platform::HWND running = platform::FindWindowW(Utf8ToUtf16(kWindowClass), u""); running != 0) {
    platform::SetForegroundWindow(running);
    return 1;
  }
  auto app = std::make_unique<TMyApp>();
  app.reset();
  return 0;
}
