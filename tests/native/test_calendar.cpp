// Civil dates, the zone rule, the trade-day calendar and the sampler's pieces
// that Python cannot reach directly.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "time/calendar.h"
#include "time/civil.h"
#include "time/market_status.h"
#include "time/sampler.h"

namespace vdr::cal {
namespace {

// ---- civil dates -----------------------------------------------------------------

struct CivilCase {
  // One date given both as a civil date and as its day count from 1970-01-01, which may be
  // negative.
  int64_t y;
  int32_t m, d;
  int64_t days;
};

TEST(Civil, DayNumbersAndBack) {
  // The cases cross the epoch, the 2000 leap day and year -1. For example, 2000-03-01 is day
  // 11017, one after 2000-02-29.
  const CivilCase cases[] = {
      {1970, 1, 1, 0}, {1969, 12, 31, -1}, {1970, 3, 1, 59}, {2000, 3, 1, 11017},
      {2000, 2, 29, 11016}, {1600, 1, 1, -135140}, {2024, 1, 1, 19723}, {-1, 12, 31, -719529},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(days_from_civil(c.y, c.m, c.d), c.days) << c.y << "-" << c.m << "-" << c.d;
    const CivilDate back = civil_from_days(c.days);
    EXPECT_EQ(back.year, c.y);
    EXPECT_EQ(back.month, c.m);
    EXPECT_EQ(back.day, c.d);
  }
  EXPECT_EQ(weekday_of(0), 4);   // Thursday
  EXPECT_EQ(weekday_of(-1), 3);  // Wednesday
  EXPECT_EQ(weekday_of(19723), 1);
}

// 146097 days make 400 Gregorian years, so every day from 400 years before the epoch to 800 after
// it is tried. The formula first maps z mod 7 into 0..6, so that day 0 gives 4 and 0 stands for
// Sunday.
TEST(Civil, RoundTripsEveryDayOfFourCenturies) {
  for (int64_t z = -146097; z < 2 * 146097; ++z) {
    const CivilDate c = civil_from_days(z);
    ASSERT_EQ(days_from_civil(c.year, c.month, c.day), z);
    ASSERT_EQ(weekday_of(z), ((z % 7 + 7) % 7 + 4) % 7);
  }
}

// Out-of-range months and days carry into the neighbouring month or year. Month 13 is January of
// the next year, and day 0 of March is 29 February in 2024.
TEST(Civil, MonthsAndDaysAreNotValidated) {
  EXPECT_EQ(days_from_civil(2023, 13, 1), days_from_civil(2024, 1, 1));
  EXPECT_EQ(days_from_civil(2024, 0, 1), days_from_civil(2023, 12, 1));
  EXPECT_EQ(days_from_civil(2024, 1, 32), days_from_civil(2024, 2, 1));
  EXPECT_EQ(days_from_civil(2024, 3, 0), days_from_civil(2024, 2, 29));
}

// The expected dates show the rule changing between 2006 and 2007. It moves from the first Sunday
// of April to the last Sunday of October, to the second Sunday of March to the first Sunday of
// November.
TEST(Civil, DaylightSavingDates) {
  struct Case {
    int64_t y;
    MonthDay start, end;
  } cases[] = {
      {2006, {4, 2}, {10, 29}}, {2007, {3, 11}, {11, 4}}, {2024, {3, 10}, {11, 3}}, {2025, {3, 9}, {11, 2}}};
  for (const auto& c : cases) {
    EXPECT_EQ(dst_start(c.y).month, c.start.month);
    EXPECT_EQ(dst_start(c.y).day, c.start.day) << c.y;
    EXPECT_EQ(dst_end(c.y).month, c.end.month);
    EXPECT_EQ(dst_end(c.y).day, c.end.day) << c.y;
  }
}

int64_t utc(int64_t y, int m, int d, int h, int mi) { return days_from_civil(y, m, d) * 86400 + h * 3600 + mi * 60; }

// In zone -5, the nonexistent local 02:00 on 10 March already takes the daylight offset and gives
// 06:00 UTC, earlier than 01:59's 06:59. On 3 November the repeated hour from 01:00 is read as
// standard time, so 01:00 gives 06:00 UTC.
TEST(Civil, EasternLocalToUtcAroundTheChanges) {
  struct Case {
    int d, h, mi;
    int month;
    int64_t expect;
  } cases[] = {
      {10, 1, 59, 3, utc(2024, 3, 10, 6, 59)}, {10, 2, 0, 3, utc(2024, 3, 10, 6, 0)},
      {3, 0, 59, 11, utc(2024, 11, 3, 4, 59)}, {3, 1, 0, 11, utc(2024, 11, 3, 6, 0)},
      {3, 1, 30, 11, utc(2024, 11, 3, 6, 30)}, {3, 2, 0, 11, utc(2024, 11, 3, 7, 0)},
  };
  for (const auto& c : cases) EXPECT_EQ(local_to_utc(2024, c.month, c.d, c.h, c.mi, -5), c.expect);
}

TEST(Civil, EasternUtcToLocalSwitchesAtTwoLocal) {
  // 06:59 UTC on 10 March 2024 is 01:59 EST; 07:00 UTC is 03:00 EDT.
  EXPECT_EQ(utc_to_local(utc(2024, 3, 10, 6, 59), -5).hour, 1);
  EXPECT_EQ(utc_to_local(utc(2024, 3, 10, 7, 0), -5).hour, 3);
  // 05:59 UTC on 3 November 2024 is 01:59 EDT; 06:00 UTC is 01:00 EST.
  EXPECT_EQ(utc_to_local(utc(2024, 11, 3, 5, 59), -5).hour, 1);
  // 06:00 UTC is the second 01:00 of that night, now in standard time.
  const LocalTime l = utc_to_local(utc(2024, 11, 3, 6, 0), -5);
  EXPECT_EQ(l.hour, 1);
  EXPECT_EQ(l.minute, 0);
}

TEST(Civil, FixedZones) {
  const int64_t t = local_to_utc(2024, 1, 2, 9, 30, 8);
  EXPECT_EQ(t, utc(2024, 1, 2, 1, 30));
  const LocalTime l = utc_to_local(t, 8);
  EXPECT_EQ(yyyymmdd(l), 20240102);
  EXPECT_EQ(l.hour, 9);
  EXPECT_EQ(l.minute, 30);
  EXPECT_EQ(l.second, 0);
  EXPECT_EQ(l.weekday, 2);
  // Negative hours and minutes carry backwards: -3:-30 on 2 January is 20:30 on 1 January in zone
  // 8, which is 12:30 UTC.
  EXPECT_EQ(local_to_utc(2024, 1, 2, -3, -30, 8), utc(2024, 1, 1, 12, 30));
  EXPECT_EQ(local_to_utc(2024, 1, 2, 0, 0, -6), utc(2024, 1, 2, 6, 0));
}

// Times before the epoch split with flooring, so -1 s is 23:59:59 on 31 December 1969. One year
// and a second before the epoch, at zone -5 in winter, the hour is 18.
TEST(Civil, BeforeTheEpochGivesNonNegativeClockFields) {
  const LocalTime l = utc_to_local(-1, 0);
  EXPECT_EQ(yyyymmdd(l), 19691231);
  EXPECT_EQ(l.hour, 23);
  EXPECT_EQ(l.minute, 59);
  EXPECT_EQ(l.second, 59);
  EXPECT_EQ(l.weekday, 3);
  EXPECT_EQ(utc_to_local(-86400 * 365 - 1, -5).hour, 18);
}

// Results that would overflow throw CalendarError. Year 214748 still fits, since 2147480101 is
// below 2147483647, but year 300000 does not.
TEST(Civil, ExtremesFailInsteadOfWrapping) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  EXPECT_THROW(local_to_utc(2024, 1, 1, kMax / 1000, 0, 8), CalendarError);
  EXPECT_THROW(local_seconds_to_utc(std::numeric_limits<int64_t>::min(), 1), CalendarError);
  EXPECT_THROW(utc_to_local(std::numeric_limits<int64_t>::min(), -5), CalendarError);
  EXPECT_EQ(utc_to_local(kMax, -5).weekday, weekday_of(utc_to_local(kMax, -5).day_number));
  // A year whose YYYYMMDD does not fit 32 bits.
  EXPECT_THROW(local_date_yyyymmdd(0, days_from_civil(300000, 1, 1) * 86400), CalendarError);
  EXPECT_EQ(local_date_yyyymmdd(0, days_from_civil(214748, 1, 1) * 86400), 2147480101);
  EXPECT_EQ(month_start_ms(1970, 2), 31LL * 86400000);
}

// ---- the trade-day calendar ---------------------------------------------------------

struct Fixture {
  std::vector<Session> trading, weekend, holiday;
  std::vector<int32_t> holidays;
  MarketCalendar cal;

  // Sessions are HHMM pairs in the calendar's zone. A negative value such as -300 opens at 21:00
  // of the day before, as the night-session test shows.
  Fixture(std::vector<Session> tp, std::vector<int32_t> h, int32_t tz = 8, bool ignore_weekend = false)
      : trading(std::move(tp)), holidays(std::move(h)) {
    cal.periods.set(Policy::TradingPeriod, trading);
    cal.holidays = holidays;
    cal.time_zone = tz;
    cal.ignore_weekend = ignore_weekend;
  }
  // Adds the session lists for the first trading day after a weekend and after a holiday. Without
  // this call only the trading-period list is set.
  void with_after(std::vector<Session> aw, std::vector<Session> ah) {
    weekend = std::move(aw);
    holiday = std::move(ah);
    cal.periods.set(Policy::AfterWeekend, weekend);
    cal.periods.set(Policy::AfterHoliday, holiday);
  }
  // Converts a local date and clock time in the fixture's zone to UTC seconds; callers multiply by
  // 1000 where milliseconds are needed.
  int64_t at(int32_t date, int h, int mi) const {
    const CivilDate c = split_yyyymmdd(date);
    return local_to_utc(c.year, c.month, c.day, h, mi, cal.time_zone);
  }
};

Fixture day_market() { return Fixture({{930, 1130}, {1300, 1500}}, {20240101}); }

// Friday 5 January after its 15:00 close floors to itself and ceils to Monday 8 January. The
// holiday Monday floors back to Friday 29 December. Before the 09:30 open on 2 January, every mode
// keeps that day.
TEST(TradeDay, ResolutionTable) {
  const Fixture f = day_market();
  struct Case {
    int32_t date;
    int h, mi;
    int32_t floor, ceil, round;
  } cases[] = {
      {20240105, 10, 0, 20240105, 20240105, 20240105}, {20240105, 15, 5, 20240105, 20240108, 20240105},
      {20240106, 12, 0, 20240105, 20240108, 20240105}, {20240101, 12, 0, 20231229, 20240102, 20231229},
      {20240102, 8, 0, 20240102, 20240102, 20240102},
  };
  for (const auto& c : cases) {
    const int64_t t = f.at(c.date, c.h, c.mi);
    EXPECT_EQ(resolve_trade_day(f.cal, t, Mode::Floor).trade_day, c.floor) << c.date << " " << c.h;
    EXPECT_EQ(resolve_trade_day(f.cal, t, Mode::Ceil).trade_day, c.ceil) << c.date << " " << c.h;
    EXPECT_EQ(resolve_trade_day(f.cal, t, Mode::Round).trade_day, c.round) << c.date << " " << c.h;
    for (Mode m : {Mode::Floor, Mode::Ceil, Mode::Round}) EXPECT_EQ(resolve_trade_day(f.cal, t, m).action_day, c.date);
  }
  // The first trading day after the holiday takes the after-holiday policy, and Monday 8 January
  // takes the after-weekend one.
  EXPECT_EQ(day_policy(f.cal, 20240102), Policy::AfterHoliday);
  EXPECT_EQ(day_policy(f.cal, 20240108), Policy::AfterWeekend);
  EXPECT_EQ(day_policy(f.cal, 20240109), Policy::TradingPeriod);
}

TEST(TradeDay, NightSessionBelongsToTheNextDay) {
  // The -300..230 session runs from 21:00 to 02:30 and counts for the next trade day, so from
  // 21:00 every mode gives the next day. ROUND moves to it between 20:49 and 20:51.
  Fixture f({{-300, 230}, {900, 1130}, {1330, 1500}}, {20240101});
  f.with_after({{900, 1130}, {1330, 1500}}, {{900, 1130}, {1330, 1500}});
  struct Case {
    int32_t date;
    int h, mi;
    int32_t floor, ceil, round;
  } cases[] = {
      {20240109, 20, 49, 20240109, 20240110, 20240109}, {20240109, 20, 51, 20240109, 20240110, 20240110},
      {20240109, 21, 0, 20240110, 20240110, 20240110},  {20240110, 1, 0, 20240110, 20240110, 20240110},
  };
  for (const auto& c : cases) {
    const int64_t t = f.at(c.date, c.h, c.mi);
    EXPECT_EQ(resolve_trade_day(f.cal, t, Mode::Floor).trade_day, c.floor) << c.h << ":" << c.mi;
    EXPECT_EQ(resolve_trade_day(f.cal, t, Mode::Ceil).trade_day, c.ceil) << c.h << ":" << c.mi;
    EXPECT_EQ(resolve_trade_day(f.cal, t, Mode::Round).trade_day, c.round) << c.h << ":" << c.mi;
  }
  // Sunday 23:00 is past the night open, but the after-weekend list has no night session. FLOOR
  // keeps Friday under the trading period, while CEIL gives Monday under the after-weekend policy.
  const int64_t sunday = f.at(20240107, 23, 0);
  const Resolution floor = resolve_trade_day(f.cal, sunday, Mode::Floor);
  EXPECT_EQ(floor.policy, Policy::TradingPeriod);
  EXPECT_EQ(floor.trade_day, 20240105);
  const Resolution ceil = resolve_trade_day(f.cal, sunday, Mode::Ceil);
  EXPECT_EQ(ceil.policy, Policy::AfterWeekend);
  EXPECT_EQ(ceil.trade_day, 20240108);
}

TEST(TradeDay, WeekendNextToAHolidayIsAHoliday) {
  // With ignore_weekend set and Friday 5 January a holiday, the Saturday after it is a holiday
  // under FLOOR and ROUND but trading under CEIL. A Saturday with no holiday beside it is trading
  // in every mode.
  Fixture f({{930, 1130}, {1300, 1500}}, {20240105}, 8, true);
  const int64_t sat = f.at(20240106, 12, 0);
  EXPECT_EQ(day_kind(f.cal, sat, Mode::Floor), DayKind::Holiday);
  EXPECT_EQ(day_kind(f.cal, sat, Mode::Round), DayKind::Holiday);
  EXPECT_EQ(day_kind(f.cal, sat, Mode::Ceil), DayKind::Trading);
  for (Mode m : {Mode::Floor, Mode::Ceil, Mode::Round})
    EXPECT_EQ(day_kind(f.cal, f.at(20240113, 12, 0), m), DayKind::Trading);
}

TEST(TradeDay, HolidayListIsSearchedAsGiven) {
  const std::vector<int32_t> sorted = {20240101, 20240205, 20240404};
  EXPECT_TRUE(sorted_i32_contains(sorted, 20240205));
  EXPECT_FALSE(sorted_i32_contains(sorted, 20240206));
  EXPECT_FALSE(sorted_i32_contains({}, 1));
  // The list is binary-searched, so an unsorted list can miss a date it holds.
  const std::vector<int32_t> unsorted = {20240404, 20240101, 20240205};
  EXPECT_FALSE(sorted_i32_contains(unsorted, 20240101));  // order-dependent, never a fault
}

TEST(TradeDay, MissingPolicyAndEmptyListsFail) {
  Fixture f({}, {});
  // An empty trading-period list makes last_session throw. A calendar with no policies throws even
  // when asked for another policy, and the message names trading_period.
  EXPECT_THROW(last_session(periods_for_policy(f.cal.periods, Policy::TradingPeriod)), CalendarError);
  MarketCalendar none;
  try {
    periods_for_policy(none.periods, Policy::AfterWeekend);
    FAIL();
  } catch (const CalendarError& e) {
    EXPECT_STREQ(e.what(), "MarketCalendar must carry a \"trading_period\" policy");
  }
}

TEST(TradeDay, LongHolidayRunsAreWalkedThrough) {
  // Every day for sixteen years a holiday: the day searches are bounded by
  // the list's length, so they still find the first trading day after it.
  std::vector<int32_t> all;
  for (int64_t z = days_from_civil(2024, 1, 1); z < days_from_civil(2040, 1, 1); ++z)
    all.push_back(yyyymmdd(civil_from_days(z)));
  // Every day from 2024-01-01 through 2039-12-31 is a holiday. 2040-01-01 is a Sunday, so CEIL
  // lands on Monday 2 January 2040.
  Fixture f({{930, 1500}}, all);
  EXPECT_EQ(resolve_trade_day(f.cal, f.at(20240105, 12, 0), Mode::Ceil).trade_day, 20400102);
}

TEST(TradeDay, DaySearchesMatchAWalkDayByDay) {
  // Holiday runs of many lengths (weekends inside and at their ends), days
  // asked about in a scattered order on one calendar, whose searches keep
  // the runs they walked: each answer equals a walk day by day over the day
  // kinds of a calendar that keeps nothing between searches.
  std::vector<int32_t> holidays;
  const int64_t first = days_from_civil(2024, 1, 1);
  // Each pair is a holiday run, given as an offset from 1 January 2024 and a length in days.
  const std::pair<int64_t, int64_t> runs[] = {{0, 1}, {3, 2}, {9, 6}, {20, 40}, {61, 1}, {63, 3}, {80, 365}, {450, 7}};
  for (const auto& [from, length] : runs)
    for (int64_t z = first + from; z < first + from + length; ++z) holidays.push_back(yyyymmdd(civil_from_days(z)));
  for (int32_t tz : {8, -5})
    for (bool ignore_weekend : {false, true}) {
      MarketCalendar warm;
      warm.holidays = holidays;
      warm.time_zone = tz;
      warm.ignore_weekend = ignore_weekend;
      auto noon = [&](int64_t z) {
        const CivilDate c = civil_from_days(z);
        return local_to_utc(c.year, c.month, c.day, 12, 0, tz);
      };
      // The reference answer steps one day at a time, clearing the copy's cache before each step,
      // until the noon of that day is a trading day.
      auto walk = [&](int64_t z, int direction, Mode m) {
        MarketCalendar cold = warm;
        do {
          z += direction;
          cold.cache = DayCache{};
        } while (day_kind(cold, noon(z), m) != DayKind::Trading);
        return yyyymmdd(civil_from_days(z));
      };
      for (int64_t k = 0; k < 3 * 520; ++k) {
        // 337 and 520 share no factor, so k*337 mod 520 visits each of the 520 days once in every
        // 520 steps.
        const int64_t z = first - 10 + (k * 337) % 520;  // every day of the range, three times, scattered
        const int64_t t = noon(z) + (k % 2 ? 11 * 3600 + 59 * 60 : -12 * 3600);  // 23:59 or 00:00 local
        for (Mode m : {Mode::Floor, Mode::Ceil, Mode::Round})
          ASSERT_EQ(next_trading_day(warm, t, m), walk(z, 1, m)) << tz << " " << z << " " << static_cast<int>(m);
        ASSERT_EQ(previous_trading_day(warm, t), walk(z, -1, Mode::Floor)) << tz << " " << z;
      }
    }
}

// ---- sampler pieces -------------------------------------------------------------------

TEST(Sampler, LastBarBegin) {
  // From 09:30 to 11:30 in seconds, with 900 s bars the last instant before 11:30 lies in the bar
  // from 11:15. With 420 s bars it is 7199 s after 09:30; floor(7199/420) = 17 gives 7140 s, so
  // the bar begins at 11:29.
  const int64_t b = 9 * 3600 + 1800, e = 11 * 3600 + 1800;
  EXPECT_EQ(last_bar_begin(900, b, e), 11 * 3600 + 900);
  EXPECT_EQ(last_bar_begin(420, b, e), 11 * 3600 + 29 * 60);
  EXPECT_THROW(last_bar_begin(0, b, e), CalendarError);
}

TEST(Sampler, SessionsOutOfOrderFailInsteadOfReadingPastTheList) {
  // Every minute of three days against lists whose ends do not ascend: each
  // call returns a pair or fails with CalendarError (under ASan: no read past
  // the list).
  for (const std::vector<Session>& list : {std::vector<Session>{{1300, 1500}, {930, 1130}},
                                           std::vector<Session>{{930, 1500}, {1000, 1100}, {-300, 100}}}) {
    Fixture f(list, {});
    for (int64_t m = 0; m < 3 * 1440; ++m) {
      // The instant is in milliseconds and odd on every other minute. A thrown CalendarError is
      // accepted; only that each call returns or throws is checked.
      const int64_t now = (f.at(20240108, 0, 0) + m * 60) * 1000 + (m % 2);
      for (uint32_t g : {60u, 900u, 86400u}) {
        try {
          sampler_tm_begin(f.cal, now, g, true);
        } catch (const CalendarError&) {
        }
        try {
          sampler_tm_bound(f.cal, now, g, true);
        } catch (const CalendarError&) {
        }
      }
    }
  }
}

TEST(Sampler, FarAwaySessionsCannotMakeTheBreakSearchWalkForLong) {
  // A session at the low end of the int32 range makes the break search throw rather than walk
  // toward it. One at the high end still yields a time after now.
  Fixture f({{INT32_MIN, INT32_MIN + 1}}, {});
  EXPECT_THROW(next_market_break_time(f.cal, f.at(20240108, 12, 0) * 1000), CalendarError);
  Fixture g({{INT32_MAX - 1, INT32_MAX}}, {});
  EXPECT_GT(next_market_break_time(g.cal, g.at(20240108, 12, 0) * 1000), g.at(20240108, 12, 0) * 1000);
}

TEST(Sampler, EquivalentTimeBeforeTheOpenAcrossTheSpringChange) {
  // Zone -5, Monday 11 March 2024 08:00, the day after the clocks moved: FLOOR
  // gives Friday 8 March's sessions.
  Fixture f({{930, 1600}}, {}, -5);
  const Equivalent e = equivalant_market_time(f.cal, f.at(20240311, 8, 0) * 1000, Mode::Floor);
  EXPECT_EQ(e.start, f.at(20240308, 9, 30) * 1000);
  EXPECT_EQ(e.end, f.at(20240308, 16, 0) * 1000);
  EXPECT_EQ(e.now, e.end);
}

}  // namespace
}  // namespace vdr::cal

namespace vdr::cal {
namespace {

// day_facts may answer from a cached neighbouring day. The bases cover 2000's leap day, the turn
// into 2000, year -1 and 1900, which has no 29 February; steps up to 32 days cross month ends both
// ways.
TEST(DayCache, FactsMatchTheArithmeticInAnyOrder) {
  // Days asked for in a jumpy order, so that some come from a cached
  // neighbour and some are computed: every answer equals the plain one.
  const std::vector<int32_t> holidays = {19991231, 20000229, 20240101};
  MarketCalendar cal;
  cal.holidays = holidays;
  const int64_t base[] = {days_from_civil(2000, 2, 27), days_from_civil(1999, 12, 30), days_from_civil(2024, 1, 2),
                          days_from_civil(-1, 12, 30), days_from_civil(1900, 2, 27)};
  for (int64_t b : base)
    for (int64_t step : {1, -1, 3, -7, 13, 29, -31, 32}) {
      for (int64_t k = 0; k < 40; ++k) {
        const int64_t day = b + k * step;
        const DayCache::Day f = day_facts(cal, day);
        const CivilDate c = civil_from_days(day);
        ASSERT_EQ(f.year, c.year) << day;
        ASSERT_EQ(f.month, c.month) << day;
        ASSERT_EQ(f.day, c.day) << day;
        ASSERT_EQ(f.weekday, weekday_of(day));
        ASSERT_EQ(f.holiday, sorted_i32_contains(holidays, yyyymmdd(c)));
      }
    }
}

TEST(DayCache, KeptResolutionsMatchAFreshCalendar) {
  // Instants in a row (every 5 minutes, with jumps back a day) across
  // sessions, breaks, weekends and holidays, under every mode: each answer of
  // the warm calendar equals that of a calendar with an empty cache, also
  // next to the bounds compared (a session end, ten minutes after it, an open).
  // The instants drift back a day about every 97 steps, so the runs that
  // start on the Mondays after zone -5's changes cross the 23- and 25-hour
  // Sundays.
  const std::vector<Session> trading = {{-300, 230}, {930, 1130}, {1300, 1500}}, weekend = {{900, 1500}},
                             holiday = {{1000, 1400}};
  const std::vector<int32_t> holidays = {20240101, 20240209, 20240212, 20240311, 20241101, 20241104};
  for (int32_t tz : {8, 0, -5, -12, 13}) {
    for (const CivilDate start : {CivilDate{2024, 2, 5}, CivilDate{2024, 3, 11}, CivilDate{2024, 11, 4}}) {
      MarketCalendar warm;
      warm.periods.set(Policy::TradingPeriod, trading);
      warm.periods.set(Policy::AfterWeekend, weekend);
      warm.periods.set(Policy::AfterHoliday, holiday);
      warm.holidays = holidays;
      warm.time_zone = tz;
      warm.ignore_weekend = start.month == 11;
      int64_t t = local_to_utc(start.year, start.month, start.day, 0, 0, tz);
      for (int k = 0; k < 12000; ++k) {
        // Steps are 300 s, or 599 s on every fifth, and one day less a second back on every 97th,
        // k = 0 included. The 96 forward steps add about 34500 s, less than the day removed, so
        // the instants drift backwards and runs from the Mondays reach the Sundays before them.
        t += k % 97 == 0 ? -kDay + 1 : (k % 5 == 0 ? 599 : 300);
        for (Mode m : {Mode::Floor, Mode::Ceil, Mode::Round}) {
          MarketCalendar fresh = warm;
          fresh.cache = DayCache{};
          const Resolution a = resolve_trade_day(warm, t, m), b = resolve_trade_day(fresh, t, m);
          ASSERT_EQ(a.trade_day, b.trade_day) << tz << " " << t << " " << static_cast<int>(m);
          ASSERT_EQ(a.action_day, b.action_day) << tz << " " << t;
          ASSERT_EQ(a.policy, b.policy) << tz << " " << t;
        }
      }
    }
  }
}

TEST(DayCache, EasternConversionsMatchTheUncachedRule) {
  MarketCalendar cal;
  cal.time_zone = -5;
  // Every 10 minutes over three days around each of zone -5's 2024 changes, the cached local day
  // and the local-to-UTC conversion must match the uncached rule.
  for (int64_t t = utc(2024, 3, 9, 0, 0); t < utc(2024, 3, 12, 0, 0); t += 600) {
    ASSERT_EQ(local_day(cal, t), utc_to_local(t, -5).day_number) << t;
    ASSERT_EQ(utc_from_local(cal, t), local_seconds_to_utc(t, -5)) << t;
  }
  for (int64_t t = utc(2024, 11, 2, 0, 0); t < utc(2024, 11, 5, 0, 0); t += 600) {
    ASSERT_EQ(local_day(cal, t), utc_to_local(t, -5).day_number) << t;
    ASSERT_EQ(utc_from_local(cal, t), local_seconds_to_utc(t, -5)) << t;
  }
}

}  // namespace
}  // namespace vdr::cal
