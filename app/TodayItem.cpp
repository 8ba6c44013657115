/*
 * Adds or removes this program's Today-screen item under the machine-wide settings key, then sends
 * a reload request to every top-level window. Registration needs the plugin library beside the
 * program and stores its full path. Unregistration does nothing at all when that file is missing,
 * not even the broadcast.
 */
#include "app/VexlorCE.h"

#include "core/Unicode.h"
#include "platform/FileSystem.h"
#include "settings/TRegistry.h"

namespace vexlor {

namespace {

constexpr platform::UINT WM_WININICHANGE = 0x001A;
constexpr platform::WPARAM kTodayReload = 0xF2;

std::string PluginPath() { return platform::ProgramFolder() + kTodayPluginFile; }

// Asks the shell to read the Today items again. The shell and every other
// top-level window of this device get the broadcast.
void BroadcastTodayReload() {
  for (const platform::HWND window : platform::GetTopLevelWindows())
    platform::SendMessageW(window, WM_WININICHANGE, kTodayReload, 0);
}

} // namespace

void TMyApp::RegisterTodayItem() {
  const std::string plugin = PluginPath();
  if (!platform::FileExists(plugin)) {
    ShowError(u"Could not find Today screen DLL!");
    return;
  }
  {
    // The registry object lives in its own block, so it is gone before the broadcast.
    TRegistry registry;
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    if (registry.OpenKey(std::string(kTodayItemsKey) + kTodayItemName + "\\", true)) {
      registry.WriteInteger("Type", 4);
      registry.WriteInteger("Enabled", 1);
      registry.WriteInteger("Options", 0);
      registry.WriteString("DLL", plugin);
      registry.WriteInteger("Selectability", 0);
      registry.CloseKey();
      ShowInfo(u"Registered Today item...");
    } else {
      ShowError(u"Could not register Today screen DLL!");
    }
  }
  // The reload is broadcast even when the key could not be opened.
  BroadcastTodayReload();
}

void TMyApp::UnregisterTodayItem() {
  if (!platform::FileExists(PluginPath()))
    return;
  {
    TRegistry registry;
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    // Only the item's subkey is deleted; if the parent key cannot be opened, the delete is skipped
    // without any message.
    if (registry.OpenKey(kTodayItemsKey, true)) {
      registry.DeleteKey(kTodayItemName);
      registry.CloseKey();
    }
  }
  BroadcastTodayReload();
}

} // namespace vexlor
