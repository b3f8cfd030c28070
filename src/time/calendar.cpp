#include "time/calendar.h"

#include <algorithm>
#include <iterator>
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

// ---- cached day arithmetic -------------------------------------------------------

namespace {

bool leap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

int32_t days_in_month(int64_t y, int32_t m) {
  static constexpr int32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// The civil date of `day`, from a cached day of the same month when there is
// one (the days a call asks about lie close together), else computed.
CivilDate civil_of(const MarketCalendar& cal, int64_t day) {
  for (size_t i = 0; i < std::size(cal.cache.days); ++i) {
    if (!(cal.cache.days_valid >> i & 1)) continue;
    const DayCache::Day& e = cal.cache.days[i];
    if (e.number - day > 31 || day - e.number > 31) continue;
    const int64_t d = e.day + (day - e.number);
    if (d >= 1 && d <= days_in_month(e.year, e.month)) return {e.year, e.month, static_cast<int32_t>(d)};
  }
  return civil_from_days(day);
}

}  // namespace

DayCache::Day day_facts(const MarketCalendar& cal, int64_t day) {
  const size_t slot = static_cast<size_t>(day & 7);
  DayCache::Day& e = cal.cache.days[slot];
  if (!(cal.cache.days_valid >> slot & 1) || e.number != day) {
    const CivilDate c = civil_of(cal, day);
    DayCache::Day n;
    n.number = day;
    n.year = c.year;
    n.month = c.month;
    n.day = c.day;
    n.date = yyyymmdd(c);
    n.weekday = weekday_of(day);
    n.holiday = sorted_i32_contains(cal.holidays, n.date);
    e = n;
    cal.cache.days_valid |= static_cast<uint8_t>(1u << slot);
    return n;  // not `e`: reading back what was just stored stalls
  }
  return e;
}

namespace {

const DayCache::Dst& dst_of_year(const MarketCalendar& cal, int64_t year) {
  DayCache::Dst& d = cal.cache.dst;
  if (!cal.cache.dst_valid || d.year != year) {
    const DstDays days = dst_days(year);
    d.start = days.start;
    d.end = days.end;
    d.year = year;
    cal.cache.dst_valid = true;
  }
  return d;
}

}  // namespace

// The rule of utc_to_local and local_seconds_to_utc (the zone -5 helpers of
// civil.h), with the years and daylight-saving days taken from the cache.
int64_t local_day(const MarketCalendar& cal, int64_t t) {
  if (cal.time_zone != kUsEastern) return floor_div(add(t, int64_t{cal.time_zone} * 3600), kDay);
  const DayCache::Dst& dst = dst_of_year(cal, day_facts(cal, floor_div(sub(t, 18000), kDay)).year);
  return floor_div(add(t, us_eastern_summer(t, dst.start, dst.end) ? -14400 : -18000), kDay);
}

int64_t utc_from_local(const MarketCalendar& cal, int64_t local) {
  if (cal.time_zone != kUsEastern) return sub(local, int64_t{cal.time_zone} * 3600);
  const int64_t d = floor_div(local, kDay);
  const DayCache::Dst& dst = dst_of_year(cal, day_facts(cal, d).year);
  return add(local, us_eastern_local_offset(d, local - kDay * d, dst.start, dst.end));
}

int64_t local_midnight(const MarketCalendar& cal, int32_t date) {
  DayCache& c = cal.cache;
  for (uint8_t i = 0; i < c.midnights_valid; ++i)
    if (c.midnights[i].date == date) return c.midnights[i].local;
  const CivilDate d = split_yyyymmdd(date);
  const int64_t local = mul(days_from_civil(d.year, d.month, d.day), kDay);
  if (c.midnights_valid > 0) c.midnights[1] = c.midnights[0];
  c.midnights[0] = {date, local};
  if (c.midnights_valid < 2) ++c.midnights_valid;
  return local;
}

// ---- day kinds and policies ----------------------------------------------------------

namespace {

// The kind of local day `day`. The weekday next to a weekend day is the local
// date one or two calendar days away (the same wall-clock time on that day),
// so a 23- or 25-hour day between them changes nothing.
DayKind kind_of_day(const MarketCalendar& cal, int64_t day, Mode mode) {
  const DayCache::Day f = day_facts(cal, day);
  if (f.holiday) return DayKind::Holiday;
  if (f.weekday >= 1 && f.weekday <= 5) return DayKind::Trading;
  const bool saturday = f.weekday == 6;
  const int64_t adjacent = mode == Mode::Ceil ? day + (saturday ? 2 : 1) : day - (saturday ? 1 : 2);
  if (day_facts(cal, adjacent).holiday) return DayKind::Holiday;
  return cal.ignore_weekend ? DayKind::Trading : DayKind::Weekend;
}

}  // namespace

DayKind day_kind(const MarketCalendar& cal, int64_t t, Mode mode) { return kind_of_day(cal, local_day(cal, t), mode); }

namespace {

Policy compute_day_policy(const MarketCalendar& cal, int32_t date) {
  // The calendar day before the date, whatever its length.
  const int64_t before = floor_div(local_midnight(cal, date), kDay) - 1;
  switch (kind_of_day(cal, before, Mode::Floor)) {
    case DayKind::Weekend:
      return Policy::AfterWeekend;
    case DayKind::Holiday:
      return Policy::AfterHoliday;
    default:
      return Policy::TradingPeriod;
  }
}

}  // namespace

Policy day_policy(const MarketCalendar& cal, int32_t date) {
  DayCache& c = cal.cache;
  constexpr uint8_t kSlots = DayCache::kPolicySlots;
  for (uint8_t i = 0; i < c.policies_valid; ++i)
    if (c.policies[i].date == date) return static_cast<Policy>(c.policies[i].policy);
  const Policy p = compute_day_policy(cal, date);
  const uint8_t kept = std::min<uint8_t>(c.policies_valid, kSlots - 1);
  std::copy_backward(c.policies, c.policies + kept, c.policies + kept + 1);
  c.policies[0] = {date, static_cast<int32_t>(p)};
  if (c.policies_valid < kSlots) ++c.policies_valid;
  return p;
}

Sessions periods_for_policy(const Periods& periods, Policy p) {
  if (const auto& l = periods.lists[static_cast<size_t>(p)]) return *l;
  if (const auto& l = periods.lists[static_cast<size_t>(Policy::TradingPeriod)]) return *l;
  throw CalendarError("MarketCalendar must carry a \"trading_period\" policy");
}

void fail_empty_sessions() { throw CalendarError("MarketCalendar: a policy's session list is empty"); }

const Session& first_session(Sessions s) {
  if (s.empty()) fail_empty_sessions();
  return s.front();
}

const Session& last_session(Sessions s) {
  if (s.empty()) fail_empty_sessions();
  return s.back();
}

int64_t session_hhmm_to_secs(const MarketCalendar& cal, int32_t date, int32_t hhmm) {
  // Hours and minutes of 32-bit HHMM values stay far inside 64 bits.
  return utc_from_local(cal, add(local_midnight(cal, date), int64_t{hhmm / 100} * 3600 + int64_t{hhmm % 100} * 60));
}

std::span<const Span> placed_sessions(const MarketCalendar& cal, int32_t date, Policy p, SpanList& scratch) {
  DayCache& c = cal.cache;
  const int32_t policy = static_cast<int32_t>(p);
  for (uint8_t i = 0; i < c.placed_valid; ++i)
    if (c.placed[i].date == date && c.placed[i].policy == policy) return {c.placed[i].spans, c.placed[i].n};
  const Sessions list = periods_for_policy(cal.periods, p);
  auto place = [&](const Session& s) {
    return Span{session_hhmm_to_secs(cal, date, s.begin), session_hhmm_to_secs(cal, date, s.end)};
  };
  if (list.size() > std::size(DayCache::Placed{}.spans)) {
    scratch.clear();
    for (const Session& s : list) scratch.push_back(place(s));
    return scratch.span();
  }
  DayCache::Placed entry;
  entry.date = date;
  entry.policy = policy;
  entry.n = static_cast<uint8_t>(list.size());
  for (size_t i = 0; i < list.size(); ++i) entry.spans[i] = place(list[i]);
  const uint8_t kept = std::min<uint8_t>(c.placed_valid, DayCache::kPlacedSlots - 1);
  std::copy_backward(c.placed, c.placed + kept, c.placed + kept + 1);
  c.placed[0] = entry;
  if (c.placed_valid < DayCache::kPlacedSlots) ++c.placed_valid;
  return {c.placed[0].spans, c.placed[0].n};
}

size_t max_day_steps(const MarketCalendar& cal) { return 4000 + 3 * cal.holidays.size(); }

namespace {

[[noreturn]] void search_too_long(const char* what, size_t steps) {
  throw CalendarError(std::string("MarketCalendar: no ") + what + " within " + std::to_string(steps) + " days");
}

}  // namespace

// Both searches go by local calendar days from t's own date, so a 23- or
// 25-hour day is neither skipped nor counted twice. Each keeps the run of
// non-trading days it walked (DayCache::Run): the resolutions of a call, and
// of calls in a row, start from days inside a long run of holidays again and
// again, and each then looks at the days up to the run and no further. A
// search finds what a walk day by day would: the trading day after (before)
// the run, or the failure when that day lies beyond the search's limit.
int32_t next_trading_day(const MarketCalendar& cal, int64_t t, Mode mode) {
  const size_t limit = max_day_steps(cal);
  const int64_t day = local_day(cal, t);
  DayCache& c = cal.cache;
  const int slot = mode == Mode::Ceil ? 1 : 0;
  DayCache::Run& run = c.forward[slot];
  for (size_t k = 1; k <= limit; ++k) {
    const int64_t d = day + static_cast<int64_t>(k);
    if ((c.forward_valid >> slot & 1) && run.lo <= d && d <= run.hi) {
      // day + 1 .. d - 1 were just found not to be trading days either.
      run.lo = std::min(run.lo, day + 1);
      const int64_t found = run.hi + 1;
      if (static_cast<uint64_t>(found - day) > limit) break;
      return day_facts(cal, found).date;
    }
    if (kind_of_day(cal, d, mode) == DayKind::Trading) {
      if (k > 1) {
        run = {day + 1, d - 1};
        c.forward_valid |= static_cast<uint8_t>(1u << slot);
      }
      return day_facts(cal, d).date;
    }
  }
  search_too_long("next trading day", limit);
}

int32_t previous_trading_day(const MarketCalendar& cal, int64_t t) {
  const size_t limit = max_day_steps(cal);
  const int64_t day = local_day(cal, t);
  DayCache& c = cal.cache;
  DayCache::Run& run = c.backward;
  for (size_t k = 1; k <= limit; ++k) {
    const int64_t d = day - static_cast<int64_t>(k);
    if (c.backward_valid && run.lo <= d && d <= run.hi) {
      run.hi = std::max(run.hi, day - 1);
      const int64_t found = run.lo - 1;
      if (static_cast<uint64_t>(day - found) > limit) break;
      return day_facts(cal, found).date;
    }
    if (kind_of_day(cal, d, Mode::Floor) == DayKind::Trading) {
      if (k > 1) {
        run = {d + 1, day - 1};
        c.backward_valid = true;
      }
      return day_facts(cal, d).date;
    }
  }
  search_too_long("previous trading day", limit);
}

namespace {

// The instant of the first session begin of `date` under its own policy.
int64_t first_begin(const MarketCalendar& cal, int32_t date, Policy p) {
  SpanList scratch;
  const std::span<const Span> l = placed_sessions(cal, date, p, scratch);
  if (l.empty()) fail_empty_sessions();
  return l.front().begin;
}

int64_t last_end(const MarketCalendar& cal, int32_t date, Policy p) {
  SpanList scratch;
  const std::span<const Span> l = placed_sessions(cal, date, p, scratch);
  if (l.empty()) fail_empty_sessions();
  return l.back().end;
}

// The instants around t that a computation found to resolve as t does: each
// comparison of t with a bound narrows [lo, hi] to the side t lies on.
struct Range {
  int64_t lo, hi;
  void at_least(int64_t x) { lo = std::max(lo, x); }
  void at_most(int64_t x) { hi = std::min(hi, x); }
  // t >= x, t <= x and t < x, narrowing to the side t is on.
  bool ge(int64_t t, int64_t x) {
    if (t >= x) {
      at_least(x);
      return true;
    }
    at_most(x - 1);
    return false;
  }
  bool le(int64_t t, int64_t x) {
    if (t <= x) {
      at_most(x);
      return true;
    }
    at_least(x + 1);
    return false;
  }
  bool lt(int64_t t, int64_t x) { return !ge(t, x); }
};

Resolution move_forward(const MarketCalendar& cal, int64_t t, Mode mode, int32_t stay, int32_t action_day,
                        Range& range) {
  const int32_t next = next_trading_day(cal, t, mode);
  const Policy next_policy = day_policy(cal, next);
  const int64_t begin = first_begin(cal, next, next_policy);
  if (mode == Mode::Ceil || range.ge(t, sub(begin, 600))) return {next_policy, next, action_day};
  return {day_policy(cal, stay), stay, action_day};
}

}  // namespace

namespace {

Resolution compute_resolution(const MarketCalendar& cal, int64_t t, Mode mode, Range& range);

}  // namespace

// A call resolves the same instant more than once (a status, then the
// sessions of its latest market time, the day before), and calls in a row
// resolve instants of the same days: the last four answers are kept with the
// range of instants they hold for.
//
// The day searches go by local calendar days from t's date, so every day
// kind, date and session list that the resolution reads depends on t's local
// day alone, and t itself only through the comparisons with the bounds
// (Range): the answer holds for every instant of that local day on the same
// side of each bound. Under a fixed-offset zone that day is kept whole; under
// zone -5, whose days are not all 86,400 seconds long, an answer is kept for
// its instant only.
Resolution resolve_trade_day(const MarketCalendar& cal, int64_t t, Mode mode) {
  DayCache& c = cal.cache;
  for (uint8_t i = 0; i < c.resolved_valid; ++i) {
    const DayCache::Resolved& m = c.resolved[i];
    if (m.lo <= t && t <= m.hi && m.mode == static_cast<int32_t>(mode))
      return {static_cast<Policy>(m.policy), m.trade_day, m.action_day};
  }
  Range range{t, t};
  if (cal.time_zone != kUsEastern) {
    // The local day of t, in Unix seconds (zone offsets of 32-bit hours can
    // overflow nothing here that local_day would not have refused).
    const int64_t offset = int64_t{cal.time_zone} * 3600;
    const int64_t first = sub(mul(local_day(cal, t), kDay), offset);
    range = {first, add(first, kDay - 1)};
  }
  const Resolution r = compute_resolution(cal, t, mode, range);
  const uint8_t kept = std::min<uint8_t>(c.resolved_valid, DayCache::kResolvedSlots - 1);
  std::copy_backward(c.resolved, c.resolved + kept, c.resolved + kept + 1);
  c.resolved[0] = {range.lo, range.hi, static_cast<int32_t>(mode), static_cast<int32_t>(r.policy), r.trade_day,
                   r.action_day};
  if (c.resolved_valid < DayCache::kResolvedSlots) ++c.resolved_valid;
  return r;
}

namespace {

Resolution compute_resolution(const MarketCalendar& cal, int64_t t, Mode mode, Range& range) {
  const int32_t d = local_date(cal, t);
  const DayKind kind = day_kind(cal, t, mode);
  const Policy p = day_policy(cal, d);
  if (kind != DayKind::Trading) return move_forward(cal, t, mode, previous_trading_day(cal, t), d, range);
  const int64_t last_end_d = last_end(cal, d, p);
  switch (mode) {
    case Mode::Ceil:
      if (range.le(t, last_end_d)) return {p, d, d};
      return move_forward(cal, t, mode, d, d, range);
    case Mode::Round:
      if (range.lt(t, add(last_end_d, 600))) return {p, d, d};
      return move_forward(cal, t, mode, d, d, range);
    default: {
      const int32_t next = next_trading_day(cal, t, Mode::Floor);
      const Policy next_policy = day_policy(cal, next);
      if (range.ge(t, first_begin(cal, next, next_policy))) return {next_policy, next, d};
      return {p, d, d};
    }
  }
}

}  // namespace

}  // namespace vdr::cal
