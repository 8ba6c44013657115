// A second process for SingleInstance_test: shows a window of the class
// "InstanceProbe", says "ready" on standard output and exits with 0 once
// another process has raised the window (2 when nobody does within 20 s).

#include "platform/Windows.h"

#include <chrono>
#include <cstdio>
#include <thread>

using namespace vexlor::platform;

namespace {

int gActivations = 0;

LRESULT ProbeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The first activation comes with the window's creation; the next one is the raise.
  if (message == WM_ACTIVATE && LOWORD(wParam) == WA_ACTIVE && ++gActivations == 2)
    PostQuitMessage(0);
  return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

int main() {
  WNDCLASSW windowClass;
  windowClass.lpfnWndProc = ProbeProc;
  windowClass.lpszClassName = u"InstanceProbe";
  RegisterClassW(windowClass);
  const HWND window = CreateWindowExW(0, u"InstanceProbe", u"probe", WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT,
                                      CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, GetModuleHandleW(), nullptr);
  if (window == 0)
    return 3;
  std::printf("ready\n");
  std::fflush(stdout);
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(20));
    std::_Exit(2);
  }).detach();
  MSG message;
  while (GetMessageW(message, 0, 0, 0))
    DispatchMessageW(message);
  DestroyWindow(window);
  return 0;
}
