/*
 * Converts between civil dates, day numbers since 1970-01-01 and Unix seconds. The daylight-saving
 * days of a year are found as Sundays from the weekday of a day number. The local/UTC conversions
 * for zone -5 pick those days by the year of the local date. Sums of caller values go through the
 * checked helpers, so out-of-range input throws CalendarError.
 */
#include "time/civil.h"

#include <string>

#include "time/checked.h"

namespace vdr::cal {

// The year is counted from March, so January and February belong to the year before and a leap day
// falls at its end. Example 1970-01-01: yp 1969, era 4, yoe 369, mp 10, r = 306 + 1 + 584388 =
// 584695, and the last term is -584695, giving 0.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  // Bounded inputs (32-bit dates, or years of an instant) never overflow; the
  // checks catch the rest.
  const int64_t yp = (m == 1 || m == 2) ? sub(y, 1) : y;
  // Rounds the era down for negative years, so yoe stays in 0 to 399.
  const int64_t era = (yp < 0 ? yp - 399 : yp) / 400;
  const int64_t yoe = yp - 400 * era;
  const int64_t mp = (m == 1 || m == 2) ? m + 9 : sub(m, 3);
  int64_t r = add(mul(153, mp), 2) / 5;
  r = add(r, d);
  r = add(r, mul(146097, era));
  return add(r, 365 * yoe + yoe / 4 - yoe / 100 - 719469);
}

CivilDate civil_from_days(int64_t z) {
  const int64_t zp = add(z, 719468);
  const int64_t era = (zp < 0 ? zp - 146096 : zp) / 146097;
  const int64_t doe = zp - 146097 * era;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int32_t day = static_cast<int32_t>(doy - (153 * mp + 2) / 5 + 1);
  const int32_t month = static_cast<int32_t>(mp < 10 ? mp + 3 : mp - 9);
  const int64_t year = yoe + 400 * era + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

// (7 - w) % 7 is the number of days from the 1st to the first Sunday: a month starting on
// Wednesday (w 3) has its first Sunday on the 5th and its second on the 12th.
int32_t nth_sunday_of_month(int64_t y, int32_t m, int32_t n) {
  const int32_t w = weekday_of(days_from_civil(y, m, 1));
  return 1 + (7 - w) % 7 + 7 * (n - 1);
}

MonthDay dst_start(int64_t y) {
  if (y < 2007) return {4, nth_sunday_of_month(y, 4, 1)};
  return {3, nth_sunday_of_month(y, 3, 2)};
}

MonthDay dst_end(int64_t y) {
  // Before 2007 the end is October's last Sunday: 31 minus the weekday of October 31.
  if (y < 2007) return {10, 31 - weekday_of(days_from_civil(y, 10, 31))};
  return {11, nth_sunday_of_month(y, 11, 1)};
}

DstDays dst_days(int64_t y) {
  const MonthDay s = dst_start(y), e = dst_end(y);
  return {days_from_civil(y, s.month, s.day), days_from_civil(y, e.month, e.day)};
}

int64_t local_seconds_to_utc(int64_t local, int32_t time_zone) {
  // A fixed zone is a whole-hour offset: zone 8 turns local 28800 into Unix 0.
  if (time_zone != kUsEastern) return sub(local, mul(time_zone, 3600));
  const int64_t d = floor_div(local, kDay);
  const DstDays dst = dst_days(civil_from_days(d).year);
  return add(local, us_eastern_local_offset(d, local - kDay * d, dst.start, dst.end));
}

int64_t local_to_utc(int64_t y, int64_t m, int64_t d, int64_t hour, int64_t minute, int32_t time_zone) {
  int64_t l = mul(days_from_civil(y, m, d), kDay);
  l = add(l, mul(hour, 3600));
  l = add(l, mul(minute, 60));
  return local_seconds_to_utc(l, time_zone);
}

LocalTime utc_to_local(int64_t t, int32_t time_zone) {
  int64_t offset;
  if (time_zone != kUsEastern) {
    offset = int64_t{time_zone} * 3600;
  } else {
    const DstDays dst = dst_days(civil_from_days(floor_div(sub(t, 18000), kDay)).year);
    offset = us_eastern_summer(t, dst.start, dst.end) ? -14400 : -18000;
  }
  const int64_t local = add(t, offset);
  const int64_t d = floor_div(local, kDay);
  const int64_t s = local - kDay * d;
  const CivilDate c = civil_from_days(d);
  LocalTime out;
  out.year = c.year;
  out.month = c.month;
  out.day = c.day;
  out.hour = static_cast<int32_t>(s / 3600);
  out.minute = static_cast<int32_t>(s % 3600 / 60);
  out.second = static_cast<int32_t>(s % 60);
  out.weekday = weekday_of(d);
  out.day_number = d;
  out.local_seconds = local;
  return out;
}

int32_t yyyymmdd(const CivilDate& c) {
  int64_t v;
  // The bounds are tested in 64 bits before narrowing: year 214749 gives 2147490101 for January 1,
  // which is above INT32_MAX, so it throws.
  if (__builtin_mul_overflow(c.year, int64_t{10000}, &v) || v + c.month * 100 + c.day > INT32_MAX ||
      v + c.month * 100 + c.day < INT32_MIN)
    throw CalendarError("date of year " + std::to_string(c.year) + " does not fit a 32-bit YYYYMMDD");
  return static_cast<int32_t>(v + c.month * 100 + c.day);
}

int32_t yyyymmdd(const LocalTime& l) { return yyyymmdd(CivilDate{l.year, l.month, l.day}); }

int32_t local_date_yyyymmdd(int32_t time_zone, int64_t t) { return yyyymmdd(utc_to_local(t, time_zone)); }

CivilDate split_yyyymmdd(int32_t date) { return {date / 10000, date % 10000 / 100, date % 100}; }

int64_t month_start_ms(int64_t y, int64_t m) { return mul(days_from_civil(y, m, 1), kDay * 1000); }

}  // namespace vdr::cal
