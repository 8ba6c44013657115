#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace vexlor {

// Days since 1899-12-30 00:00 in local time; the fraction is the time of day.
using TDateTime = double;

struct TDateTimeParts {
  int Year = 1899, Month = 12, Day = 30;
  int Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};

// EncodeDate raises EConvertError for a date that does not exist.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
TDateTimeParts DecodeDateTime(TDateTime value);

// "yyyy-mm-dd" and "yyyy-mm-dd hh:nn:ss".
std::string FormatDate(TDateTime value);
std::string FormatDateTime(TDateTime value);
// A duration as "nn:ss" (minutes of the hour and seconds).
std::string FormatDuration(TDateTime value);

// Host time (seconds since 1970 UTC) to and from local TDateTime.
TDateTime UnixTimeToDateTime(std::time_t seconds);
std::time_t DateTimeToUnixTime(TDateTime value);
TDateTime Now();

} // namespace vexlor
