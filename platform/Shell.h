#pragma once

#include "platform/Windows.h"

#include <cstdint>

// The device shell: full-screen flags, the Done button, the navigation bar's
// title and the input panel.
namespace vexlor::platform {

constexpr uint32_t SHFS_SHOWTASKBAR = 0x0001;
constexpr uint32_t SHFS_HIDETASKBAR = 0x0002;
constexpr uint32_t SHFS_SHOWSIPBUTTON = 0x0004;
constexpr uint32_t SHFS_HIDESIPBUTTON = 0x0008;
constexpr uint32_t SHFS_SHOWSTARTICON = 0x0010;
constexpr uint32_t SHFS_HIDESTARTICON = 0x0020;

constexpr uint32_t SHIDIM_FLAGS = 0x0001;
constexpr uint32_t SHIDIF_DONEBUTTON = 0x0001;
constexpr uint32_t SHIDIF_SIZEDLGFULLSCREEN = 0x0004;

constexpr uint32_t SHDB_SHOW = 1;
constexpr uint32_t SHDB_HIDE = 2;

constexpr uint32_t SIPF_OFF = 0;
constexpr uint32_t SIPF_ON = 1;

struct SHINITDLGINFO {
  uint32_t dwMask = 0;
  HWND hDlg = 0;
  uint32_t dwFlags = 0;
};

// Records the flags; a window sized full screen follows the taskbar's state.
bool SHFullScreen(HWND window, uint32_t flags);
// SHIDIF_SIZEDLGFULLSCREEN sizes the window to the work area and keeps it so
// when the input panel or the taskbar changes; SHIDIF_DONEBUTTON shows Done.
bool SHInitDialog(const SHINITDLGINFO& info);
bool SHDoneButton(HWND window, uint32_t state);
// Title shown in the navigation bar; null shows the window's own text.
bool SHSetNavBarText(HWND window, const char16_t* text);

// What the shell shows for a window: its flags, Done button and title.
struct TShellState {
  uint32_t FullScreenFlags = 0;
  bool DoneButton = false;
  std::u16string NavBarText;
};
bool GetShellState(HWND window, TShellState& state);

// Shows or hides the input panel: full-screen windows are resized and every
// top-level window gets WM_SETTINGCHANGE with SPI_SETSIPINFO.
bool SipShowIM(uint32_t flags);
bool SipIsShown();

} // namespace vexlor::platform
