/*
 * Checks the text the local-time formatters produce. isoLocalTime and spacedLocalTime take a clock
 * time point. appendIsoLocalTime takes whole seconds plus microseconds and appends to a string.
 * elapsedTime renders a signed duration. The fixture sets the process time zone before the checks,
 * so the expected wall-clock text follows the zone chosen. Fractions show three digits when the
 * microseconds are a multiple of 1000 and six otherwise.
 */
#include "server/http/time_format.h"

#include "support/time_zone.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace pelmar {
namespace {

using namespace std::chrono;

// TZ texts need no time-zone database; "XYZ-2" is two hours east of UTC.
class TimeFormatTest : public ::testing::Test {
 protected:
  // Each call replaces the zone set by the one before, so one test can check several offsets in
  // turn.
  void setZone(const char* zone) { _zone.set(zone); }

 private:
  pelmar::testing::LocalZone _zone;
};

// Builds an exact UTC instant from a civil date; the optional microseconds set the fraction the
// formatter must print, e.g. us = 120'000 gives ".120".
system_clock::time_point utc(int y, unsigned m, unsigned d, int h, int min, int s,
                             long long us = 0) {
  return sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{min} + seconds{s} +
         microseconds{us};
}

TEST_F(TimeFormatTest, MillisecondsAlwaysMicrosecondsOnlyWhenNotZero) {
  setZone("UTC0");
  struct Case {
    system_clock::time_point time;
    const char* iso;
  } cases[] = {
      {utc(2024, 3, 5, 7, 8, 9), "2024-03-05T07:08:09.000"},
      {utc(2024, 3, 5, 7, 8, 9, 120'000), "2024-03-05T07:08:09.120"},
      {utc(2024, 3, 5, 7, 8, 9, 123'456), "2024-03-05T07:08:09.123456"},
      {utc(2024, 3, 5, 7, 8, 9, 1), "2024-03-05T07:08:09.000001"},
      {utc(1999, 12, 31, 23, 59, 59, 999'999), "1999-12-31T23:59:59.999999"},
      // Before the epoch the fraction still counts forward from the whole second.
      {utc(1970, 1, 1, 0, 0, 0) - milliseconds{1}, "1969-12-31T23:59:59.999"},
      // File systems keep nanoseconds; the sub-microsecond part is dropped, not rounded.
      {utc(2024, 3, 5, 7, 8, 9) + nanoseconds{999}, "2024-03-05T07:08:09.000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isoLocalTime(c.time), c.iso);
  }
  EXPECT_EQ(spacedLocalTime(utc(2024, 3, 5, 7, 8, 9, 123'456)), "2024-03-05 07:08:09.123456");
}

TEST_F(TimeFormatTest, UsesTheLocalZone) {
  setZone("XYZ-2");
  // XYZ-2 is two hours east, so 23:30 on the last day of the year rolls into the next year at
  // 01:30.
  EXPECT_EQ(isoLocalTime(utc(2024, 12, 31, 23, 30, 0)), "2025-01-01T01:30:00.000");
  setZone("XYZ+5");
  // XYZ+5 is five hours west: 03:00 UTC becomes 22:00 the day before, and 5'000 us is a whole 5
  // ms, so three digits.
  EXPECT_EQ(spacedLocalTime(utc(2024, 1, 1, 3, 0, 0, 5'000)), "2023-12-31 22:00:00.005");
  // Before 1970 and after 3000 too, which the C library of Windows does not convert.
  setZone("XYZ-2");
  std::string early;
  appendIsoLocalTime(early, -11'644'473'600, 250'000);  // 1601-01-01T00:00:00.25 UTC
  EXPECT_EQ(early, "1601-01-01T02:00:00.250");
  std::string late;
  appendIsoLocalTime(late, 33'134'745'599, 0);  // 3019-12-31T23:59:59 UTC
  EXPECT_EQ(late, "3020-01-01T01:59:59.000");
}

TEST_F(TimeFormatTest, FileTimesBeyondTheClockRange) {
  setZone("UTC0");
  // Seconds from 1970 to January 1 of year y, negative before 1970, e.g. 1601.
  const auto secondsAt = [](int y) {
    return static_cast<std::int64_t>(
        duration_cast<seconds>(sys_days{year{y} / January / 1}.time_since_epoch()).count());
  };
  // The raw second counts reach years a system_clock time point need not hold; a year past 9999
  // takes a sign and six digits, as in "+012000".
  struct Case {
    std::int64_t seconds;
    std::int32_t micros;
    const char* iso;
  } cases[] = {
      {secondsAt(2400), 7, "2400-01-01T00:00:00.000007"},
      {secondsAt(1601), 250'000, "1601-01-01T00:00:00.250"},
      {secondsAt(12000), 0, "+012000-01-01T00:00:00.000"},
  };
  for (const auto& c : cases) {
    // The leading "x" proves the call appends to what the string already holds instead of
    // replacing it.
    std::string out = "x";
    appendIsoLocalTime(out, c.seconds, c.micros);
    EXPECT_EQ(out, std::string("x") + c.iso);
  }
}

// Hours take no padding and may exceed 24; minutes and seconds take two digits and the fraction
// six. A negative duration gets a minus before its magnitude, so -1 us gives "-0:00:00.000001".
TEST(ElapsedTimeTest, HoursUnpaddedRestPadded) {
  struct Case {
    long long us;
    const char* text;
  } cases[] = {
      {0, "0:00:00.000000"},
      {1'234'567, "0:00:01.234567"},
      {3 * 3'600'000'000LL + 5 * 60'000'000LL + 7'000'008, "3:05:07.000008"},
      {100 * 3'600'000'000LL, "100:00:00.000000"},
      {-1, "-0:00:00.000001"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(elapsedTime(microseconds{c.us}), c.text) << c.us;
  }
}

}  // namespace
}  // namespace pelmar
