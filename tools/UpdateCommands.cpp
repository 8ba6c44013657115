/*
 * Runs the update command. It reads its options and, when asked, mounts another program folder at
 * the program's device place. It then points a TFileUpdater at the local catalogue copy, the
 * server, the remote catalogue and the settings file, and fetches the catalogue. After that it
 * either lists every update or installs each one IsUpdateOffered reports as new. Install and
 * CheckForUpdates turn both false returns and exceptions into a message, so one failing update
 * does not stop the others. The exit code is 1 when the catalogue could not be had or any install
 * failed, else 0.
 */
#include "tools/UpdateCommands.h"

#include "core/Exception.h"
#include "core/StringList.h"
#include "core/Unicode.h"
#include "platform/FileSystem.h"
#include "update/ztFileUpdates.h"
#include "update/ztWinINet.h"

#include <cstdio>
#include <filesystem>
#include <iostream>

namespace vexlor::tools {
namespace {

// A key the section lacks gives an empty string, so a missing Size or Description prints as
// nothing.
std::string Value(const TUpdateSection& update, std::string_view key) {
  const int index = IndexOfName(update.Values, key);
  return index < 0 ? std::string() : ValueOf(update.Values[static_cast<size_t>(index)]);
}

// Formats up to two ints into a 128-byte buffer; snprintf cuts longer output. A pattern with one
// %d leaves b unused.
std::string Format(const char* pattern, int a, int b = 0) {
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, pattern, a, b);
  return buffer;
}

// Installs one update; false after saying on standard error why it failed.
bool Install(TFileUpdater& updater, int index) {
  const TUpdateSection& update = updater.Updates()[static_cast<size_t>(index)];
  try {
    if (updater.InstallUpdate(index)) {
      std::cout << update.Name << ": installed\n";
      return true;
    }
    std::cerr << update.Name << ": Error getting update!";
    // An error code of 0 means no network error was recorded, so only the bare message is printed.
    if (updater.ErrorCode() != 0) std::cerr << " " << Utf16ToUtf8(InternetErrorText(updater.ErrorCode()));
    std::cerr << "\n";
  } catch (const std::exception& error) {
    std::cerr << update.Name << ": " << error.what() << "\n";
  }
  return false;
}

// Fetches the catalogue; false with the reason when it could not be had or
// its local copy could not be kept.
bool CheckForUpdates(TFileUpdater& updater, std::string& failure) {
  try {
    if (updater.CheckForUpdates()) return true;
    // Reached only when the check returned false without throwing; the reason comes from the
    // updater's network error code.
    failure = Utf16ToUtf8(InternetErrorText(updater.ErrorCode()));
  } catch (const std::exception& error) {
    failure = error.what();
  }
  return false;
}

} // namespace

int Update(TArguments& args) {
  const std::string server = args.Value("--server").value_or(UpdateServer());
  const std::optional<std::string> programDir = args.Value("--program-dir");
  const std::optional<std::string> settings = args.Value("--settings");
  const bool install = args.Flag("--yes");
  const bool list = args.Flag("--list");
  // Accepts no positional arguments. This call also raises TUsageError for unknown or repeated
  // options, so it must follow every Value and Flag.
  args.Positional(0, 0);
  if (install && list) throw TUsageError{"--list and --yes exclude each other"};
  if (programDir && !std::filesystem::is_directory(*programDir))
    throw Exception("the program folder " + *programDir + " does not exist (--program-dir names the folder of an installed program)");
  // Mounted before any updater file name is built, so the ProgramFolder() paths below land in the
  // given folder.
  if (programDir) platform::MountFolder(platform::ProgramFolder(), std::filesystem::absolute(*programDir).string());

  TFileUpdater updater;
  updater.SetLocalInfoFilename(platform::ProgramFolder() + kLocalInfoName);
  updater.SetServer(server);
  updater.SetRemoteInfoFilename(kRemoteInfoFilename);
  // Without a device's settings store the date of the last signed catalogue
  // is kept beside the trusted keys.
  updater.SetSettingsFilename(settings ? DevicePathOfHost(*settings) : platform::ProgramFolder() + kSettingsFile);
  std::string failure;
  if (!CheckForUpdates(updater, failure)) {
    std::cerr << "Could not find updates.\n" << failure << "\n";
    return 1;
  }
  const int count = static_cast<int>(updater.Updates().size());
  if (count == 0) {
    std::cout << "You're already up-to-date.\n";
    return 0;
  }
  std::cout << Format("%d updates found...", count) << "\n";
  int offered = 0, installed = 0;
  bool failed = false;
  for (int i = 0; i < count; ++i) {
    const TUpdateSection& update = updater.Updates()[static_cast<size_t>(i)];
    // Judged against the possibly mounted program folder. Without --yes (with --list or neither
    // flag) each update is only listed with its state; with --yes only new ones are installed.
    const bool isNew = IsUpdateOffered(update.Values, platform::ProgramFolder());
    if (!install)
      std::cout << update.Name << " (" << Value(update, "Size") << "): " << Value(update, "Description") << ", dated "
                << Value(update, "Date") << (isNew ? ": new" : ": installed already") << "\n";
    if (!isNew) continue;
    ++offered;
    if (!install) continue;
    if (Install(updater, i)) ++installed;
    else failed = true;
  }
  // offered counts new updates whether or not they were installed; for example "2 of 3 updates
  // installed." means one install failed and the exit code is 1.
  if (offered == 0) std::cout << "You are already up-to-date!\n";
  else if (install) std::cout << Format("%d of %d updates installed.", installed, offered) << "\n";
  return failed ? 1 : 0;
}

} // namespace vexlor::tools
