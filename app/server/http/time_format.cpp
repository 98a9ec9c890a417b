#include "server/http/time_format.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace pelmar {
namespace {

using std::chrono::microseconds;
using std::chrono::seconds;

struct LocalFields {
  std::tm tm{};
  long long micros = 0;  // 0..999999 within the second
};

#ifdef _WIN32

constexpr std::int64_t kDay = 86400;

// Seconds since 1970 of a broken-down time read as UTC.
std::int64_t civilSeconds(const std::tm& tm) {
  const std::chrono::sys_days date{std::chrono::year{tm.tm_year + 1900} /
                                   static_cast<unsigned>(tm.tm_mon + 1) /
                                   static_cast<unsigned>(tm.tm_mday)};
  return (std::int64_t{date.time_since_epoch().count()} * kDay) + (tm.tm_hour * 3600LL) +
         (tm.tm_min * 60LL) + tm.tm_sec;
}

// The C runtime converts times from 1970 to the end of 3000 only, where the system's file
// times run from 1601 to 30827. Beyond that range, the zone's offset at the nearest time the
// runtime converts is applied to the civil calendar.
bool localBeyondRuntimeRange(std::int64_t secondsSinceEpoch, std::tm& out) {
  constexpr std::int64_t kLastConvertible = 32535215999 - kDay;  // a day before the end of 3000
  // About 30,000 years each side, within what the calendar types hold.
  constexpr std::int64_t kLimit = 950'000'000'000;
  if (secondsSinceEpoch < -kLimit || secondsSinceEpoch > kLimit) {
    return false;
  }
  const auto nearest =
      static_cast<std::time_t>(std::clamp(secondsSinceEpoch, kDay, kLastConvertible));
  std::tm there{};
  if (localtime_s(&there, &nearest) != 0) {
    return false;
  }
  const std::int64_t local = secondsSinceEpoch + (civilSeconds(there) - nearest);
  std::int64_t days = local / kDay;
  if (local % kDay < 0) {
    --days;
  }
  const std::int64_t within = local - (days * kDay);
  const std::chrono::year_month_day date{
      std::chrono::sys_days{std::chrono::days{static_cast<int>(days)}}};
  out = std::tm{};
  out.tm_year = static_cast<int>(date.year()) - 1900;
  out.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
  out.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
  out.tm_hour = static_cast<int>(within / 3600);
  out.tm_min = static_cast<int>(within / 60 % 60);
  out.tm_sec = static_cast<int>(within % 60);
  return true;
}

#endif

LocalFields localFields(std::int64_t secondsSinceEpoch, long long micros) {
  LocalFields fields;
  fields.micros = micros;
  const auto t = static_cast<std::time_t>(secondsSinceEpoch);
#ifdef _WIN32
  const bool ok =
      localtime_s(&fields.tm, &t) == 0 || localBeyondRuntimeRange(secondsSinceEpoch, fields.tm);
#else
  const bool ok = localtime_r(&t, &fields.tm) != nullptr;
#endif
  if (!ok) {
    // A time that cannot be converted (a year beyond any calendar's range): the epoch, rather
    // than failing a whole listing for one odd file.
    fields = LocalFields{};
    fields.tm.tm_year = 70;
    fields.tm.tm_mday = 1;
  }
  return fields;
}

void append(std::string& out, std::int64_t secondsSinceEpoch, long long micros, char separator) {
  const auto fields = localFields(secondsSinceEpoch, micros);
  const long long year = 1900LL + fields.tm.tm_year;
  char buffer[64];
  // Years outside 0..9999 take a sign and six digits, as extended ISO-8601 years do.
  const char* yearFormat = year >= 0 && year <= 9999 ? "%04lld" : "%+07lld";
  int n = std::snprintf(buffer, sizeof buffer, yearFormat, year);
  n += std::snprintf(buffer + n, sizeof buffer - n, "-%02d-%02d%c%02d:%02d:%02d.%03lld",
                     fields.tm.tm_mon + 1, fields.tm.tm_mday, separator, fields.tm.tm_hour,
                     fields.tm.tm_min, fields.tm.tm_sec, fields.micros / 1000);
  if (fields.micros % 1000 != 0) {
    n += std::snprintf(buffer + n, sizeof buffer - n, "%03lld", fields.micros % 1000);
  }
  out.append(buffer, static_cast<std::size_t>(n));
}

std::string format(std::chrono::system_clock::time_point time, char separator) {
  const auto sinceEpoch = std::chrono::floor<microseconds>(time.time_since_epoch());
  const auto whole = std::chrono::floor<seconds>(sinceEpoch);
  std::string out;
  append(out, whole.count(), (sinceEpoch - whole).count(), separator);
  return out;
}

}  // namespace

void appendIsoLocalTime(std::string& out, std::int64_t secondsSinceEpoch, std::int32_t micros) {
  append(out, secondsSinceEpoch, micros, 'T');
}

std::string isoLocalTime(std::chrono::system_clock::time_point time) {
  return format(time, 'T');
}

std::string spacedLocalTime(std::chrono::system_clock::time_point time) {
  return format(time, ' ');
}

std::string elapsedTime(std::chrono::microseconds elapsed) {
  const bool negative = elapsed.count() < 0;
  // Unsigned so that the most negative duration still has a magnitude.
  unsigned long long us = negative ? 0ULL - static_cast<unsigned long long>(elapsed.count())
                                   : static_cast<unsigned long long>(elapsed.count());
  const unsigned long long hours = us / 3'600'000'000ULL;
  us %= 3'600'000'000ULL;
  char buffer[48];
  const int n =
      std::snprintf(buffer, sizeof buffer, "%s%llu:%02llu:%02llu.%06llu", negative ? "-" : "",
                    hours, us / 60'000'000ULL, us / 1'000'000ULL % 60, us % 1'000'000ULL);
  return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace pelmar
