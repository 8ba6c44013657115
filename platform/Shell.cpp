/*
 * Keeps each window's shell state (full-screen flags, Done button, navigation-bar title,
 * full-screen sizing) in the window records under Lock(), plus one process-wide flag for the input
 * panel. WorkArea derives the usable rectangle from the device profile, the window's flags and
 * that panel flag. SHFullScreen and SipShowIM change those inputs and then refit every window
 * marked SizedFullScreen to its new work area. Sizing is always done after Lock() is released,
 * because WorkArea and SizedFullScreen take it again.
 */
#include "platform/Shell.h"

#include "platform/DeviceProfile.h"
#include "platform/Display.h"
#include "platform/WindowsInternal.h"

#include <atomic>

namespace vexlor::platform {

using namespace detail;

namespace {

// Read by WorkArea and SipIsShown on any thread and swapped by SipShowIM, hence atomic.
std::atomic<bool> gSipShown{false};

// Sizes a full-screen window to the work area it has now.
void FitToWorkArea(HWND window) {
  // Called only with Lock() released, since WorkArea takes it.
  const RECT area = WorkArea(window);
  SetWindowPos(window, 0, area.left, area.top, area.right - area.left, area.bottom - area.top, SWP_NOZORDER);
}

bool SizedFullScreen(HWND window) {
  std::lock_guard lock(Lock());
  const auto found = FindWindowLocked(window);
  return found && found->SizedFullScreen;
}

} // namespace

namespace detail {

// Below the navigation bar unless the window hides it, above the soft-key bar
// and, while it is shown, above the input panel.
RECT WorkArea(HWND window) {
  const TDeviceProfile& device = DeviceProfile();
  uint32_t flags = 0;
  {
    std::lock_guard lock(Lock());
    if (const auto found = FindWindowLocked(window))
      flags = found->ShellFlags;
  }
  // For example, a 240x320 screen with a 26-pixel taskbar and a 26-pixel menu bar gives {0, 26,
  // 240, 294}; with an 80-pixel input panel shown the bottom becomes 214.
  RECT area{0, device.TaskbarHeight, device.ScreenWidth, device.ScreenHeight - device.MenuBarHeight};
  if (flags & SHFS_HIDETASKBAR)
    area.top = 0;
  if (gSipShown)
    area.bottom -= device.InputPanelHeight;
  return area;
}

} // namespace detail

bool SHFullScreen(HWND window, uint32_t flags) {
  {
    std::lock_guard lock(Lock());
    const auto found = FindWindowLocked(window);
    if (!found) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    uint32_t& state = found->ShellFlags;
    // Each pair of flags sets or clears one thing; a pair left out keeps its state.
    for (uint32_t show : {SHFS_SHOWTASKBAR, SHFS_SHOWSIPBUTTON, SHFS_SHOWSTARTICON}) {
      // Each hide flag is the bit just above its show flag, e.g. SHFS_HIDETASKBAR 0x2 for
      // SHFS_SHOWTASKBAR 0x1; when a caller passes both, hide is applied second and wins.
      const uint32_t hide = show << 1;
      if (flags & show)
        state = (state & ~hide) | show;
      if (flags & hide)
        state = (state & ~show) | hide;
    }
  }
  // The refit comes after the flags are stored, so WorkArea already sees a new SHFS_HIDETASKBAR.
  Display().ScreenChanged();
  if (SizedFullScreen(window))
    FitToWorkArea(window);
  return true;
}

bool SHInitDialog(const SHINITDLGINFO& info) {
  // Without SHIDIM_FLAGS the call fails and leaves the last error unchanged.
  if (!(info.dwMask & SHIDIM_FLAGS))
    return false;
  {
    std::lock_guard lock(Lock());
    const auto found = FindWindowLocked(info.hDlg);
    if (!found) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    if (info.dwFlags & SHIDIF_DONEBUTTON)
      found->DoneButton = true;
    if (info.dwFlags & SHIDIF_SIZEDLGFULLSCREEN)
      found->SizedFullScreen = true;
  }
  // The mark set above keeps the dialog refitted on later taskbar or input-panel changes.
  if (info.dwFlags & SHIDIF_SIZEDLGFULLSCREEN)
    FitToWorkArea(info.hDlg);
  return true;
}

bool SHDoneButton(HWND window, uint32_t state) {
  std::lock_guard lock(Lock());
  const auto found = FindWindowLocked(window);
  // The error code tells an unknown window apart from a state other than show or hide.
  if (!found || (state != SHDB_SHOW && state != SHDB_HIDE)) {
    SetLastError(found ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  found->DoneButton = state == SHDB_SHOW;
  Display().ScreenChanged();
  return true;
}

bool SHSetNavBarText(HWND window, const char16_t* text) {
  std::lock_guard lock(Lock());
  const auto found = FindWindowLocked(window);
  if (!found) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  found->NavBarText = text ? std::u16string(text) : std::u16string();
  Display().ScreenChanged();
  return true;
}

bool GetShellState(HWND window, TShellState& state) {
  std::lock_guard lock(Lock());
  const auto found = FindWindowLocked(window);
  if (!found)
    return false;
  state.FullScreenFlags = found->ShellFlags;
  state.DoneButton = found->DoneButton;
  // With no navigation-bar text set, the window's own text is reported.
  state.NavBarText = found->NavBarText.empty() ? found->Text : found->NavBarText;
  return true;
}

bool SipShowIM(uint32_t flags) {
  const bool show = flags == SIPF_ON;
  // exchange returns the previous state, so a call that changes nothing resizes nothing and sends
  // no messages.
  if (gSipShown.exchange(show) == show)
    return true;
  // Each window is refitted before it receives WM_SETTINGCHANGE, so it sees its new size when
  // handling the message.
  for (HWND window : GetTopLevelWindows()) {
    if (SizedFullScreen(window))
      FitToWorkArea(window);
    SendMessageW(window, WM_SETTINGCHANGE, SPI_SETSIPINFO, 0);
  }
  return true;
}

bool SipIsShown() { return gSipShown; }

} // namespace vexlor::platform
