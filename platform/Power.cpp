/*
 * Fills a SYSTEM_POWER_STATUS_EX either from the VEXLOR_BATTERY override text or from the host's
 * power_supply entries in sysfs. GetSystemPowerStatusEx chooses the source. Both paths start from
 * a default-built status, so fields they do not read stay at their unknown values. ReadNumber,
 * which accepts only plain decimal digits, does all number parsing for both paths. ReadHostBattery
 * reads the first line of each sysfs file through ReadLine.
 */
#include "platform/Power.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace vexlor::platform {

namespace {

bool ReadNumber(std::string_view text, uint64_t& value) {
  // Ten digits at most keep the value below 10^10, so the uint64_t cannot overflow. Empty text,
  // signs, spaces and trailing characters are refused. Example: "3600" gives 3600, "12a" fails.
  if (text.empty() || text.size() > 10)
    return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

std::string ReadLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  // A missing or unreadable file gives an empty line, which matches no type and fails ReadNumber.
  std::getline(in, line);
  return line;
}

bool ReadLong(const std::filesystem::path& file, uint64_t& value) { return ReadNumber(ReadLine(file), value); }

// The first host battery, with its charge, state and (where the kernel
// reports energy and power) the remaining time.
bool ReadHostBattery(SYSTEM_POWER_STATUS_EX& status) {
  const std::filesystem::path base = "/sys/class/power_supply";
  std::error_code error;
  if (!std::filesystem::is_directory(base, error))
    return false;
  bool mains = false, battery = false;
  // With the error_code overload, an unreadable directory ends the loop instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator(base, error)) {
    const std::string type = ReadLine(entry.path() / "type");
    if (type == "Mains") {
      uint64_t online = 0;
      if (ReadLong(entry.path() / "online", online) && online)
        mains = true;
      continue;
    }
    // Only the first Battery entry in directory order is read; later ones are ignored.
    if (type != "Battery" || battery)
      continue;
    battery = true;
    uint64_t capacity = 0;
    if (ReadLong(entry.path() / "capacity", capacity) && capacity <= 100) {
      status.BatteryLifePercent = static_cast<uint8_t>(capacity);
      // Example: capacity 4 gives CRITICAL, 20 gives LOW, 33 or more gives HIGH. A value over 100
      // leaves the percent and the flag unknown.
      status.BatteryFlag = capacity < 5 ? BATTERY_FLAG_CRITICAL : capacity < 33 ? BATTERY_FLAG_LOW : BATTERY_FLAG_HIGH;
    }
    // Charging replaces the level flag instead of adding to it.
    if (ReadLine(entry.path() / "status") == "Charging")
      status.BatteryFlag = BATTERY_FLAG_CHARGING;
    uint64_t now = 0, power = 0;
    // Example: energy_now 30000000 and power_now 15000000 give 30000000 * 3600 / 15000000 = 7200
    // seconds. A power of 0 is skipped, which avoids dividing by zero.
    if (ReadLong(entry.path() / "energy_now", now) && ReadLong(entry.path() / "power_now", power) && power > 0)
      status.BatteryLifeTime = static_cast<uint32_t>(now * 3600 / power);
  }
  if (!battery)
    status.BatteryFlag = BATTERY_FLAG_NO_BATTERY;
  // A host with no battery counts as running on mains.
  status.ACLineStatus = mains || !battery ? AC_LINE_ONLINE : AC_LINE_OFFLINE;
  return true;
}

} // namespace

bool ParseBatteryOverride(const std::string& text, SYSTEM_POWER_STATUS_EX& status) {
  const size_t comma = text.find(',');
  if (text == "fail" || comma == std::string::npos)
    return false;
  uint64_t flag = 0, seconds = 0;
  // The flag has to fit in the uint8_t field. Example: "4,3600" gives flag 4 (critical) and 3600
  // seconds.
  if (!ReadNumber(std::string_view(text).substr(0, comma), flag) || flag > 255)
    return false;
  const std::string_view time = std::string_view(text).substr(comma + 1);
  // "unknown" maps to BATTERY_LIFE_UNKNOWN. A number above that value is refused, so the later
  // cast to uint32_t cannot wrap.
  if (time == "unknown")
    seconds = BATTERY_LIFE_UNKNOWN;
  else if (!ReadNumber(time, seconds) || seconds > BATTERY_LIFE_UNKNOWN)
    return false;
  status = SYSTEM_POWER_STATUS_EX{};
  status.BatteryFlag = static_cast<uint8_t>(flag);
  status.BatteryLifeTime = static_cast<uint32_t>(seconds);
  // Only a flag of exactly 8 counts as on mains. "8,unknown" is online, while "9,60" (charging
  // plus high) is offline.
  status.ACLineStatus = flag == BATTERY_FLAG_CHARGING ? AC_LINE_ONLINE : AC_LINE_OFFLINE;
  return true;
}

bool GetSystemPowerStatusEx(SYSTEM_POWER_STATUS_EX& status, bool /*update*/) {
  // An empty variable falls through to the host reading. The update flag plays no part in either
  // path.
  if (const char* text = std::getenv("VEXLOR_BATTERY"); text != nullptr && *text != '\0')
    return ParseBatteryOverride(text, status);
  status = SYSTEM_POWER_STATUS_EX{};
  return ReadHostBattery(status);
}

} // namespace vexlor::platform
