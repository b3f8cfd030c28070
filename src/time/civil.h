// Civil dates, weekdays, the daylight-saving rule of zone -5 (US Eastern) and
// the conversions between local wall-clock time and Unix seconds. Pure
// arithmetic on the arguments: no operating-system zone data, no clock.
#pragma once

#include <cstdint>

#include "time/checked.h"

namespace vdr::cal {

// The zone with daylight saving; every other zone is a fixed whole-hour offset.
constexpr int32_t kUsEastern = -5;
constexpr int64_t kDay = 86400;

struct CivilDate {
  int64_t year;
  int32_t month;  // 1 to 12
  int32_t day;    // 1 to 31
};

struct LocalTime {
  int64_t year;
  int32_t month, day, hour, minute, second;
  int32_t weekday;        // 0 Sunday ... 6 Saturday
  int64_t day_number;     // days since 1970-01-01 of the local date
  int64_t local_seconds;  // seconds since 1970-01-01 00:00 local
};

// Days since 1970-01-01 of (y, m, d); months and days are not validated (month
// 13 is January of the next year, day 0 the last day of the month before).
int64_t days_from_civil(int64_t y, int64_t m, int64_t d);
CivilDate civil_from_days(int64_t z);
// 0 Sunday ... 6 Saturday.
inline int32_t weekday_of(int64_t z) {
  int64_t r = z % 7;
  if (r < 0) r += 7;
  return static_cast<int32_t>(r < 3 ? r + 4 : r - 3);
}
int32_t nth_sunday_of_month(int64_t y, int32_t m, int32_t n);
struct MonthDay {
  int32_t month, day;
};
MonthDay dst_start(int64_t y);
MonthDay dst_end(int64_t y);
// The day numbers of dst_start and dst_end of year y.
struct DstDays {
  int64_t start, end;
};
DstDays dst_days(int64_t y);

// Zone -5's rule, given the daylight-saving days of the year in question (the
// calendars keep those days cached; the plain conversions compute them).
// The seconds to add to second `s` (0 to 86399) of local day `d` to get Unix
// seconds: the repeated autumn hour reads as standard time, the skipped
// spring hour as daylight time.
inline int64_t us_eastern_local_offset(int64_t d, int64_t s, int64_t dst_start_day, int64_t dst_end_day) {
  if (d > dst_start_day && d < dst_end_day) return 14400;
  if (d == dst_start_day) return s < 7200 ? 18000 : 14400;
  if (d == dst_end_day) return s < 3600 ? 14400 : 18000;
  return 18000;
}
// Whether Unix second t is daylight time (the year is that of the local date
// at standard time).
inline bool us_eastern_summer(int64_t t, int64_t dst_start_day, int64_t dst_end_day) {
  return add(mul(dst_start_day, kDay), 25200) <= t && t < add(mul(dst_end_day, kDay), 21600);
}

// Seconds since 1970-01-01 00:00 local time -> Unix seconds. For zone -5 the
// repeated autumn hour reads as standard time, the skipped spring hour as
// daylight time.
int64_t local_seconds_to_utc(int64_t local, int32_t time_zone);
// hour and minute count on from 00:00 of the date, signed and unbounded.
int64_t local_to_utc(int64_t y, int64_t m, int64_t d, int64_t hour, int64_t minute, int32_t time_zone);
LocalTime utc_to_local(int64_t t, int32_t time_zone);

// YYYYMMDD of a civil date; fails when it does not fit 32 bits.
int32_t yyyymmdd(const CivilDate& c);
int32_t yyyymmdd(const LocalTime& l);
int32_t local_date_yyyymmdd(int32_t time_zone, int64_t t);
// Splits YYYYMMDD with truncating division (no validation).
CivilDate split_yyyymmdd(int32_t date);
// Milliseconds of 00:00 UTC on the first of the month.
int64_t month_start_ms(int64_t y, int64_t m);

}  // namespace vdr::cal
