#pragma once

#include <cstdint>
#include <string>

// The device's power status. It comes from the host's batteries
// (/sys/class/power_supply) unless VEXLOR_BATTERY gives one: "FLAG,SECONDS"
// (SECONDS may be "unknown"), or "fail" for a call that fails.
namespace vexlor::platform {

constexpr uint8_t BATTERY_FLAG_HIGH = 1;
constexpr uint8_t BATTERY_FLAG_LOW = 2;
constexpr uint8_t BATTERY_FLAG_CRITICAL = 4;
constexpr uint8_t BATTERY_FLAG_CHARGING = 8;
constexpr uint8_t BATTERY_FLAG_NO_BATTERY = 128;
constexpr uint8_t BATTERY_FLAG_UNKNOWN = 255;
constexpr uint32_t BATTERY_LIFE_UNKNOWN = 0xFFFFFFFF;
constexpr uint8_t AC_LINE_OFFLINE = 0;
constexpr uint8_t AC_LINE_ONLINE = 1;
constexpr uint8_t AC_LINE_UNKNOWN = 255;

struct SYSTEM_POWER_STATUS_EX {
  uint8_t ACLineStatus = AC_LINE_UNKNOWN;
  uint8_t BatteryFlag = BATTERY_FLAG_UNKNOWN;
  uint8_t BatteryLifePercent = 255;
  uint32_t BatteryLifeTime = BATTERY_LIFE_UNKNOWN;
  uint32_t BatteryFullLifeTime = BATTERY_LIFE_UNKNOWN;
};

// False when no status can be had. Update asks for a fresh reading; the host
// is read on every call either way.
bool GetSystemPowerStatusEx(SYSTEM_POWER_STATUS_EX& status, bool update);

// Reads an override text as VEXLOR_BATTERY gives it; false (the call fails)
// for "fail" and for a text that cannot be read.
bool ParseBatteryOverride(const std::string& text, SYSTEM_POWER_STATUS_EX& status);

} // namespace vexlor::platform
