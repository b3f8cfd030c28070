#include "time/calendar.h"

#include <string>

namespace vdr::cal {

const char* policy_name(Policy p) {
  switch (p) {
    case Policy::AfterWeekend:
      return "after_weekend";
    case Policy::AfterHoliday:
      return "after_holiday";
    default:
      return "trading_period";
  }
}

bool sorted_i32_contains(std::span<const int32_t> list, int32_t v) {
  size_t lo = 0, hi = list.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (list[mid] < v)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo < list.size() && list[lo] == v;
}

DayKind day_kind(const MarketCalendar& cal, int64_t t, Mode mode) {
  const LocalTime l = utc_to_local(t, cal.time_zone);
  if (sorted_i32_contains(cal.holidays, yyyymmdd(l))) return DayKind::Holiday;
  if (l.weekday >= 1 && l.weekday <= 5) return DayKind::Trading;
  const bool saturday = l.weekday == 6;
  const int64_t adjacent =
      mode == Mode::Ceil ? add(t, saturday ? 2 * kDay : kDay) : sub(t, saturday ? kDay : 2 * kDay);
  if (sorted_i32_contains(cal.holidays, local_date_yyyymmdd(cal.time_zone, adjacent))) return DayKind::Holiday;
  return cal.ignore_weekend ? DayKind::Trading : DayKind::Weekend;
}

Policy day_policy(const MarketCalendar& cal, int32_t date) {
  const CivilDate c = split_yyyymmdd(date);
  const int64_t before = sub(local_to_utc(c.year, c.month, c.day, 0, 0, cal.time_zone), kDay);
  switch (day_kind(cal, before, Mode::Floor)) {
    case DayKind::Weekend:
      return Policy::AfterWeekend;
    case DayKind::Holiday:
      return Policy::AfterHoliday;
    default:
      return Policy::TradingPeriod;
  }
}

Sessions periods_for_policy(const Periods& periods, Policy p) {
  if (const auto& l = periods.lists[static_cast<size_t>(p)]) return *l;
  if (const auto& l = periods.lists[static_cast<size_t>(Policy::TradingPeriod)]) return *l;
  throw CalendarError("MarketCalendar must carry a \"trading_period\" policy");
}

namespace {
[[noreturn]] void empty_sessions() { throw CalendarError("MarketCalendar: a policy's session list is empty"); }
}  // namespace

const Session& first_session(Sessions s) {
  if (s.empty()) empty_sessions();
  return s.front();
}

const Session& last_session(Sessions s) {
  if (s.empty()) empty_sessions();
  return s.back();
}

int64_t session_hhmm_to_secs(const MarketCalendar& cal, int32_t date, int32_t hhmm) {
  const CivilDate c = split_yyyymmdd(date);
  return local_to_utc(c.year, c.month, c.day, hhmm / 100, hhmm % 100, cal.time_zone);
}

size_t max_day_steps(const MarketCalendar& cal) { return 4000 + 3 * cal.holidays.size(); }

namespace {

[[noreturn]] void search_too_long(const char* what, size_t steps) {
  throw CalendarError(std::string("MarketCalendar: no ") + what + " within " + std::to_string(steps) + " days");
}

}  // namespace

int32_t next_trading_day(const MarketCalendar& cal, int64_t t, Mode mode) {
  const size_t limit = max_day_steps(cal);
  int64_t x = t;
  for (size_t k = 0; k < limit; ++k) {
    x = add(x, kDay);
    if (day_kind(cal, x, mode) == DayKind::Trading) return local_date_yyyymmdd(cal.time_zone, x);
  }
  search_too_long("next trading day", limit);
}

int32_t previous_trading_day(const MarketCalendar& cal, int64_t t) {
  const size_t limit = max_day_steps(cal);
  int64_t x = t;
  for (size_t k = 0; k < limit; ++k) {
    x = sub(x, kDay);
    if (day_kind(cal, x, Mode::Floor) == DayKind::Trading) return local_date_yyyymmdd(cal.time_zone, x);
  }
  search_too_long("previous trading day", limit);
}

namespace {

// The instant of the first session begin of `date` under its own policy.
int64_t first_begin(const MarketCalendar& cal, int32_t date, Policy p) {
  return session_hhmm_to_secs(cal, date, first_session(periods_for_policy(cal.periods, p)).begin);
}

Resolution move_forward(const MarketCalendar& cal, int64_t t, Mode mode, int32_t stay, int32_t action_day) {
  const int32_t next = next_trading_day(cal, t, mode);
  const Policy next_policy = day_policy(cal, next);
  const int64_t begin = first_begin(cal, next, next_policy);
  if (mode == Mode::Ceil || t >= sub(begin, 600)) return {next_policy, next, action_day};
  return {day_policy(cal, stay), stay, action_day};
}

}  // namespace

Resolution resolve_trade_day(const MarketCalendar& cal, int64_t t, Mode mode) {
  const int32_t d = local_date_yyyymmdd(cal.time_zone, t);
  const DayKind kind = day_kind(cal, t, mode);
  const Policy p = day_policy(cal, d);
  if (kind != DayKind::Trading) return move_forward(cal, t, mode, previous_trading_day(cal, t), d);
  const int64_t last_end = session_hhmm_to_secs(cal, d, last_session(periods_for_policy(cal.periods, p)).end);
  switch (mode) {
    case Mode::Ceil:
      if (t <= last_end) return {p, d, d};
      return move_forward(cal, t, mode, d, d);
    case Mode::Round:
      if (t < add(last_end, 600)) return {p, d, d};
      return move_forward(cal, t, mode, d, d);
    default: {
      const int32_t next = next_trading_day(cal, t, Mode::Floor);
      const Policy next_policy = day_policy(cal, next);
      if (t >= first_begin(cal, next, next_policy)) return {next_policy, next, d};
      return {p, d, d};
    }
  }
}

}  // namespace vdr::cal
