/*
 * Dates are converted through a day count since 1970-01-01. EncodeDate checks the date and adds
 * kUnixEpochDays, and DecodeDateTime rounds to whole milliseconds before splitting days from time
 * of day. The Unix conversions go through local broken-down time with localtime_r and mktime, so
 * every TDateTime here is local time.
 */
#include "core/DateTime.h"

#include "core/Exception.h"

#include <cmath>
#include <cstdio>

namespace vexlor {
namespace {

constexpr double kMsPerDay = 86400000.0;
// Days from 1899-12-30 to 1970-01-01.
constexpr int64_t kUnixEpochDays = 25569;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March so that a leap day falls last. January and February belong to the
  // year before, so 2000-02-29 is worked as y = 1999.
  y -= m <= 2;
  // This division rounds down for negative years as well, so every year maps into a 400-year era
  // with yoe from 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // The day of the year counts from March 1. March 1 gives (153*0+2)/5 + 0 = 0, and February 29
  // gives 365.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // Adding (month <= 2) undoes the March-based year that was used above.
  year = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (month <= 2));
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

} // namespace

TDateTime EncodeDate(int year, int month, int day) {
  // A day past the month's end throws: 2023-02-29 fails because DaysInMonth gives 28. Years
  // outside 1 to 9999 also throw.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
    throw EConvertError("Invalid argument to date encode");
  // 1970-01-01 gives 0 + 25569 = 25569.0.
  return static_cast<double>(DaysFromCivil(year, month, day) + kUnixEpochDays);
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
  // Nothing is range-checked: 12:00:00.000 gives 0.5, and hour 25 gives more than a whole day.
  return ((hour * 3600.0 + minute * 60.0 + second) * 1000.0 + millisecond) / kMsPerDay;
}

TDateTimeParts DecodeDateTime(TDateTime value) {
  // Negative values count whole days backwards but keep a positive time of day.
  const auto totalMs = static_cast<int64_t>(std::llround(std::abs(value) * kMsPerDay));
  // For -1.25, totalMs is 1.25 days, giving days = 1 and ms = 6 hours. Days then becomes -1, which
  // decodes as 1899-12-29 06:00.
  int64_t days = totalMs / 86400000;
  int64_t ms = totalMs % 86400000;
  if (value < 0) days = -days;
  TDateTimeParts parts;
  CivilFromDays(days - kUnixEpochDays, parts.Year, parts.Month, parts.Day);
  parts.Hour = static_cast<int>(ms / 3600000);
  parts.Minute = static_cast<int>(ms / 60000 % 60);
  parts.Second = static_cast<int>(ms / 1000 % 60);
  parts.Millisecond = static_cast<int>(ms % 1000);
  return parts;
}

std::string FormatDate(TDateTime value) {
  const TDateTimeParts p = DecodeDateTime(value);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", p.Year, p.Month, p.Day);
  return buffer;
}

std::string FormatDateTime(TDateTime value) {
  const TDateTimeParts p = DecodeDateTime(value);
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", p.Year, p.Month, p.Day, p.Hour, p.Minute,
                p.Second);
  return buffer;
}

std::string FormatDuration(TDateTime value) {
  const TDateTimeParts p = DecodeDateTime(value);
  char buffer[16];
  // Hours are dropped, so a duration of 1:05:00 shows as "05:00".
  std::snprintf(buffer, sizeof buffer, "%02d:%02d", p.Minute, p.Second);
  return buffer;
}

TDateTime UnixTimeToDateTime(std::time_t seconds) {
  std::tm local{};
  localtime_r(&seconds, &local);
  return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
         EncodeTime(local.tm_hour, local.tm_min, local.tm_sec, 0);
}

std::time_t DateTimeToUnixTime(TDateTime value) {
  const TDateTimeParts p = DecodeDateTime(value);
  std::tm local{};
  local.tm_year = p.Year - 1900;
  local.tm_mon = p.Month - 1;
  local.tm_mday = p.Day;
  local.tm_hour = p.Hour;
  local.tm_min = p.Minute;
  local.tm_sec = p.Second;
  // With tm_isdst set to -1, mktime works out whether daylight saving applies to that local time.
  local.tm_isdst = -1;
  return std::mktime(&local);
}

TDateTime Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // UnixTimeToDateTime keeps only whole seconds, so the milliseconds of the current second are
  // added back here.
  return UnixTimeToDateTime(ts.tv_sec) + EncodeTime(0, 0, 0, static_cast<int>(ts.tv_nsec / 1000000));
}

} // namespace vexlor
