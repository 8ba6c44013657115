#pragma once

#include <string>

// The device the program pretends to run on (VEXLOR_DEVICE): screen size, icon
// size and the heights of the shell's bars.
namespace vexlor::platform {

struct TDeviceProfile {
  std::string Name;
  int ScreenWidth = 0;
  int ScreenHeight = 0;
  int IconWidth = 0;       // SM_CXICON
  int SmallIconWidth = 0;  // SM_CXSMICON
  int TaskbarHeight = 0;   // the navigation bar at the top
  int MenuBarHeight = 0;   // the soft-key bar at the bottom
  int CommandBarHeight = 0;
  int InputPanelHeight = 0;
  int ScrollBarWidth = 0;
  int FontPoints = 0;      // the system font: smaller where rows are 12 pixels apart
};

// "pocketpc" (default): 240x320, icons 32; "smartphone": 176x220, icons 16,
// an application window 180 pixels high.
const TDeviceProfile& DeviceProfile();
// Chooses a profile by name; false (and no change) for an unknown one. For
// tests and start-up, before windows exist.
bool SetDeviceProfile(const std::string& name);

} // namespace vexlor::platform
