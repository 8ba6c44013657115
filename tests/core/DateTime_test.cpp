/*
 * Checks the date and time helpers: dates encode as day counts with day 0 at 30 December 1899,
 * times as fractions of a day, and values decode, format and convert to and from Unix time.
 */
#include "core/DateTime.h"

#include "core/Exception.h"

#include <gtest/gtest.h>

namespace vexlor {
namespace {

TEST(DateTime, DaysCountFromDecember30th1899) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  // 31 December 1899 is day 1, so 1 January 1900 is day 2; 2000 is a leap year, so 29 February is
  // accepted there but throws in 2001.
  EXPECT_EQ(EncodeDate(1900, 1, 1), 2.0);
  EXPECT_EQ(EncodeDate(2006, 6, 11), 38879.0);
  EXPECT_EQ(EncodeDate(2000, 2, 29), 36585.0);
  EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);
  EXPECT_THROW(EncodeDate(2001, 2, 29), EConvertError);
  EXPECT_THROW(EncodeDate(2001, 13, 1), EConvertError);
}

TEST(DateTime, DecodeAndFormat) {
  const TDateTime value = EncodeDate(2026, 12, 12) + EncodeTime(14, 5, 9, 250);
  const TDateTimeParts p = DecodeDateTime(value);
  EXPECT_EQ(p.Year, 2026);
  EXPECT_EQ(p.Month, 12);
  EXPECT_EQ(p.Day, 12);
  EXPECT_EQ(p.Hour, 14);
  EXPECT_EQ(p.Minute, 5);
  EXPECT_EQ(p.Second, 9);
  EXPECT_EQ(p.Millisecond, 250);
  EXPECT_EQ(FormatDate(value), "2026-12-12");
  EXPECT_EQ(FormatDateTime(value), "2026-12-12 14:05:09");
  EXPECT_EQ(FormatDuration(EncodeTime(0, 3, 7, 0)), "03:07");
  EXPECT_EQ(FormatDate(38930.0), "2006-08-01");
}

TEST(DateTime, UnixTimeRoundTripsThroughLocalTime) {
  // Each Unix time must survive conversion to a local TDateTime and back unchanged.
  for (const std::time_t t : {std::time_t{0}, std::time_t{1150000000}, std::time_t{1765550000}}) {
    EXPECT_EQ(DateTimeToUnixTime(UnixTimeToDateTime(t)), t);
  }
  const TDateTime now = Now();
  EXPECT_GT(now, EncodeDate(2020, 1, 1));
}

} // namespace
} // namespace vexlor
