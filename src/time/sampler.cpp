#include "time/sampler.h"

#include <algorithm>
#include <string>
#include <vector>

namespace vdr::cal {

namespace {

[[noreturn]] void zero_granularity() { throw CalendarError("sampler: granularity must not be 0"); }
[[noreturn]] void sessions_out_of_order() {
  throw CalendarError("sampler: the session list is not in ascending order");
}
[[noreturn]] void search_too_long(const char* what, size_t steps) {
  throw CalendarError(std::string("sampler: no ") + what + " within " + std::to_string(steps) + " days");
}

constexpr int64_t kDayMs = kDay * 1000;

}  // namespace

namespace {

// The sessions of the trade day of t (CEIL), as seconds, then scaled.
void sessions_of_trade_day(const MarketCalendar& cal, int64_t t, SpanList& out, int64_t scale) {
  const Resolution r = resolve_trade_day(cal, t, Mode::Ceil);
  SpanList scratch;
  const std::span<const Span> placed = placed_sessions(cal, r.trade_day, r.policy, scratch);
  out.clear();
  for (const Span& s : placed) out.push_back({mul(s.begin, scale), mul(s.end, scale)});
}

}  // namespace

void tradeday_sessions_secs(const MarketCalendar& cal, int64_t t, SpanList& out) {
  sessions_of_trade_day(cal, t, out, 1);
}

void this_tradeday_sections(const MarketCalendar& cal, int64_t now, SpanList& out) {
  sessions_of_trade_day(cal, ms_to_secs(now), out, 1000);
}

namespace {

// calculate_market_status(cal, now, CEIL), then into `out` what
// this_tradeday_sections(cal, its latest market time) gives. A resolution
// reads whole seconds: when that time lies in the second of now (always
// while a session is open), its trade day is the one just resolved, and the
// sessions just placed are scaled instead of being looked up again.
MarketStatusValue ceil_status_and_sessions(const MarketCalendar& cal, int64_t now, SpanList& out) {
  const int64_t t = ms_to_secs(now);
  const Resolution r = resolve_trade_day(cal, t, Mode::Ceil);
  SpanList scratch;
  const std::span<const Span> placed = placed_sessions(cal, r.trade_day, r.policy, scratch);
  const MarketStatusValue s = market_status_of(r, placed, now, Mode::Ceil);
  if (ms_to_secs(s.lattest_market_time) != t) {
    this_tradeday_sections(cal, s.lattest_market_time, out);
    return s;
  }
  out.clear();
  for (const Span& x : placed) out.push_back({mul(x.begin, 1000), mul(x.end, 1000)});
  return s;
}

}  // namespace

int64_t last_bar_begin(int64_t s, int64_t b, int64_t e) {
  if (s == 0) zero_granularity();
  const int64_t len = sub(e, b);
  const int64_t q = len / s, r = len % s;
  return add(b, mul(s, r == 0 ? q - 1 : q));
}

namespace {

const Span& back_of(const SpanList& l) {
  if (l.empty()) fail_empty_sessions();
  return l.back();
}

// The number of leading sessions whose end is before x.
size_t ends_before(const SpanList& l, int64_t x) {
  return static_cast<size_t>(
      std::partition_point(l.begin(), l.end(), [&](const Span& s) { return s.end < x; }) - l.begin());
}

// Begin of the first session of the next trade day after ref's.
int64_t next_session_begin(const MarketCalendar& cal, int64_t ref) {
  SpanList l;
  ceil_status_and_sessions(cal, add(ref, kDayMs), l);
  if (l.empty()) fail_empty_sessions();
  return l[0].begin;
}

// The last session of the trade day before `trade_day`, found by stepping
// back whole days from ref.
Span previous_day_last_session(const MarketCalendar& cal, int64_t ref, int32_t trade_day) {
  const size_t limit = max_day_steps(cal);
  int64_t x = ref;
  for (size_t k = 0; k < limit; ++k) {
    // Whole 86,400 s steps, not local calendar days, on purpose: from after
    // zone -5's autumn change a local-day step keeps the wall-clock time,
    // which can be exactly a summer day's session end, where CEIL keeps that
    // day and the trade day after it is skipped; 86,400 s back reads an hour
    // later on the summer days' clock, past that end.
    x = sub(x, kDayMs);
    const MarketStatusValue s = calculate_market_status(cal, x, Mode::Ceil);
    if (s.trade_day != trade_day) {
      SpanList l;
      this_tradeday_sections(cal, s.lattest_market_time, l);
      return back_of(l);
    }
  }
  search_too_long("previous trade day", limit);
}

Pair intraday_begin(const MarketCalendar& cal, int64_t now, int64_t step) {
  SpanList l;
  const MarketStatusValue st = ceil_status_and_sessions(cal, now, l);
  const int64_t ref = st.lattest_market_time;
  const size_t n = l.size();
  const size_t i = ends_before(l, now);
  if (i == n) {
    const Span& last = back_of(l);
    return {last_bar_begin(step, last.begin, last.end), next_session_begin(cal, ref)};
  }
  const int64_t b = l[i].begin, e = l[i].end;
  if (now > e) sessions_out_of_order();
  auto bar_before = [&]() -> int64_t {
    if (i > 0) return last_bar_begin(step, l[i - 1].begin, l[i - 1].end);
    const Span prev = previous_day_last_session(cal, ref, st.trade_day);
    return last_bar_begin(step, prev.begin, prev.end);
  };
  auto after_session = [&]() -> int64_t { return i + 1 < n ? l[i + 1].begin : next_session_begin(cal, ref); };
  if (now == b) return {bar_before(), now};
  if (now == e) return {last_bar_begin(step, b, e), after_session()};
  if (now < b) return {bar_before(), b};
  const int64_t d = now - b;
  if (d % step == 0) return {now - step, now};
  const int64_t c = b + (d - d % step);
  if (add(c, step) >= e) return {c, after_session()};
  return {c, c + step};
}

Pair intraday_bound(const MarketCalendar& cal, int64_t now, int64_t step) {
  const int64_t n = now % 1000 == 0 ? now : add(now - now % 1000, 1000);
  SpanList l;
  const MarketStatusValue s0 = ceil_status_and_sessions(cal, n, l);
  const size_t i = ends_before(l, n);
  if (i >= l.size()) sessions_out_of_order();
  const int64_t b = l[i].begin, e = l[i].end;
  const int64_t d = sub(n, b);
  const int64_t q = d / step, r = d % step;
  if (q >= 1 && r != 0) return {std::min(add(b, mul(q, step)), e), std::min(add(b, mul(q + 1, step)), e)};
  if (q >= 2 && r == 0) return {std::min(add(b, mul(q - 1, step)), e), std::min(add(b, mul(q, step)), e)};
  int64_t end_before;
  if (i > 0)
    end_before = l[i - 1].end;
  else
    end_before = previous_day_last_session(cal, n, s0.trade_day).end;
  return {end_before, std::min(add(b, step), e)};
}

// 00:00 UTC of a YYYYMMDD date, in milliseconds.
int64_t utc_midnight_ms(int32_t date) {
  const CivilDate c = split_yyyymmdd(date);
  return mul(days_from_civil(c.year, c.month, c.day), kDayMs);
}

Pair day_begin(const MarketCalendar& cal, int64_t now, uint32_t granularity, bool eod) {
  const MarketStatusValue s = calculate_market_status(cal, now, Mode::Ceil);
  const CivilDate t = split_yyyymmdd(s.trade_day);
  const int64_t mt = utc_midnight_ms(s.trade_day);
  Pair p{0, 0};
  if (granularity == 86400) {
    const MarketStatusValue prev = calculate_market_status(cal, sub(now, kDayMs), Mode::Round);
    p = {utc_midnight_ms(prev.trade_day), mt};
  } else if (granularity == 604800) {
    const int64_t z = days_from_civil(t.year, t.month, t.day);
    const int32_t w = weekday_of(z);
    const int64_t monday = mul(z - (w == 0 ? 6 : w - 1), kDayMs);
    p = {sub(monday, 7 * kDayMs), monday};
  } else if (granularity >= 2419200 && granularity <= 2678400) {
    const int64_t py = t.month == 1 ? t.year - 1 : t.year;
    const int32_t pm = t.month == 1 ? 12 : t.month - 1;
    p = {month_start_ms(py, pm), month_start_ms(t.year, t.month)};
  } else if (granularity >= 31536000 && granularity <= 31622400) {
    p = {month_start_ms(t.year - 1, 1), month_start_ms(t.year, 1)};
  }
  if (eod) {
    const int64_t shift = sub(s.end, mt);
    p = {add(p.first, shift), add(p.second, shift)};
  }
  return p;
}

Pair day_bound(const MarketCalendar& cal, int64_t now, uint32_t granularity, bool eod) {
  const int64_t n = now % 1000 == 0 ? now : add(now - now % 1000, 1000);
  const int64_t g = int64_t{granularity} - granularity % 86400;
  const MarketStatusValue s = calculate_market_status(cal, n, Mode::Ceil);
  const CivilDate td = split_yyyymmdd(s.trade_day);
  const int64_t t = mul(days_from_civil(td.year, td.month, td.day), kDay);
  const size_t limit = max_day_steps(cal);
  // The holidays as a set: the list itself when it is ascending, else a
  // sorted copy, made once the search goes past its first day (a run of
  // holidays is then not searched through for each of its days).
  std::span<const int32_t> set;
  std::vector<int32_t> sorted;
  int64_t p = sub(t, g);
  for (size_t k = 0;; ++k) {
    const LocalTime l = utc_to_local(p, 0);
    const int32_t date = yyyymmdd(l);
    if (k == 1) {
      set = cal.holidays;
      if (!std::is_sorted(set.begin(), set.end())) {
        sorted.assign(set.begin(), set.end());
        std::sort(sorted.begin(), sorted.end());
        set = sorted;
      }
    }
    const bool holiday = k == 0 ? std::find(cal.holidays.begin(), cal.holidays.end(), date) != cal.holidays.end()
                                : std::binary_search(set.begin(), set.end(), date);
    if (!holiday && l.weekday != 0 && l.weekday != 6) break;
    if (k == limit) search_too_long("working day", limit);
    p = sub(p, g);
  }
  Pair out{secs_to_ms(p), secs_to_ms(t)};
  if (eod) {
    const int64_t shift = secs_to_ms(sub(ms_to_secs(s.end), t));
    out = {add(out.first, shift), add(out.second, shift)};
  }
  return out;
}

}  // namespace

Pair sampler_tm_begin(const MarketCalendar& cal, int64_t now, uint32_t granularity, bool tm_as_of_eod) {
  if (granularity >= 86400) return day_begin(cal, now, granularity, tm_as_of_eod);
  if (granularity == 0) zero_granularity();
  return intraday_begin(cal, now, int64_t{granularity} * 1000);
}

Pair sampler_tm_bound(const MarketCalendar& cal, int64_t now, uint32_t granularity, bool tm_as_of_eod) {
  if (granularity >= 86400) return day_bound(cal, now, granularity, tm_as_of_eod);
  if (granularity == 0) zero_granularity();
  return intraday_bound(cal, now, int64_t{granularity} * 1000);
}

// ---- equivalent market time -----------------------------------------------------

namespace {

// [first begin, last end] in ms of the trade day t (seconds) resolves to.
Span trade_day_span(const MarketCalendar& cal, int64_t t, Mode mode) {
  const Resolution r = resolve_trade_day(cal, t, mode);
  SpanList scratch;
  const std::span<const Span> l = placed_sessions(cal, r.trade_day, r.policy, scratch);
  if (l.empty()) fail_empty_sessions();
  return {secs_to_ms(l.front().begin), secs_to_ms(l.back().end)};
}

// The first instant at the wall-clock time of `t`, `direction` local calendar
// days at a time away from it, whose day is a trading day (kinds with FLOOR).
// Stepping by local days keeps the wall-clock time across a daylight-saving
// change, so a search from Monday 09:30 lands on Friday 09:30, not 08:30.
int64_t step_to_trading_day(const MarketCalendar& cal, int64_t t, int direction, size_t& budget) {
  const int64_t local = utc_to_local(t, cal.time_zone).local_seconds;
  for (int64_t k = 1;; ++k) {
    if (budget == 0) search_too_long("trading day", max_day_steps(cal));
    --budget;
    const int64_t x = local_seconds_to_utc(add(local, mul(direction * k, kDay)), cal.time_zone);
    if (day_kind(cal, x, Mode::Floor) == DayKind::Trading) return x;
  }
}

// The span of the trading day before the one whose first session begins at
// `start` (ms), as FLOOR resolution sees it from that day's opening time.
Span floor_span_before(const MarketCalendar& cal, int64_t start, size_t& budget) {
  for (;;) {
    const int64_t x = step_to_trading_day(cal, ms_to_secs(start), -1, budget);
    const Span sp = trade_day_span(cal, x, Mode::Floor);
    if (secs_to_ms(x) >= sp.begin) return sp;
    start = sp.begin;
  }
}

}  // namespace

Equivalent equivalant_market_time(const MarketCalendar& cal, int64_t now, Mode mode) {
  const int64_t t = ms_to_secs(now);
  Span sp = trade_day_span(cal, t, mode);
  int64_t moved = now;
  size_t budget = max_day_steps(cal);
  if (mode == Mode::Floor && now < sp.begin) {
    sp = floor_span_before(cal, sp.begin, budget);
    moved = sp.end;
  } else if (mode == Mode::Ceil && now > sp.end) {
    const int64_t x = step_to_trading_day(cal, t, +1, budget);
    sp = trade_day_span(cal, x, Mode::Floor);
    if (secs_to_ms(x) < sp.begin) sp = floor_span_before(cal, sp.begin, budget);
    moved = sp.begin;
  }
  moved = std::min(std::max(moved, sp.begin), sp.end);
  return {sp.begin, moved, sp.end};
}

// ---- lookups by date and the next break ------------------------------------------

void tradeday_sections(const MarketCalendar& cal, int32_t tradeday, SpanList& out) {
  out.clear();
  const CivilDate c = split_yyyymmdd(tradeday);
  const int64_t t0 = local_to_utc(c.year, c.month, c.day, 0, 0, cal.time_zone);
  const LocalTime midnight = utc_to_local(t0, cal.time_zone);
  const int32_t w = midnight.weekday;
  // The working day before: three local calendar days back from a Monday (its
  // Friday, whatever the length of the Sunday between), else one.
  const int32_t prev = yyyymmdd(civil_from_days(midnight.day_number - (w == 1 ? 3 : 1)));
  auto in_h = [&](int32_t d) { return std::find(cal.holidays.begin(), cal.holidays.end(), d) != cal.holidays.end(); };
  if (in_h(tradeday) || w == 0 || w == 6) return;
  const Policy p = in_h(prev) ? Policy::AfterHoliday : w == 1 ? Policy::AfterWeekend : Policy::TradingPeriod;
  // Hours and minutes are added to the local midnight as plain seconds.
  auto at = [&](int32_t hhmm) {
    return secs_to_ms(add(t0, int64_t{hhmm / 100} * 3600 + int64_t{hhmm % 100} * 60));
  };
  for (const Session& s : periods_for_policy(cal.periods, p)) out.push_back({at(s.begin), at(s.end)});
}

namespace {

// The sessions of the trade day of t, then of the same wall-clock time one,
// two, ... local calendar days on, so the 23-hour spring Sunday of zone -5 is
// looked at like every other day (a step of 86,400 s from its Saturday's last
// hour would land past its close). Under a fixed-offset zone that time is t
// plus whole days.
template <class Bound>
int64_t next_bound(const MarketCalendar& cal, int64_t now, Bound bound) {
  const int64_t t = ms_to_secs(now);
  const size_t limit = max_day_steps(cal);
  int64_t x = t;
  int64_t local = 0;  // t's local seconds, once the search leaves t's day under zone -5
  SpanList l;
  for (size_t k = 0; k < limit; ++k) {
    tradeday_sessions_secs(cal, x, l);
    for (const Span& s : l)
      if (bound(s) > t) return secs_to_ms(bound(s));
    if (cal.time_zone != kUsEastern) {
      x = add(x, kDay);
      continue;
    }
    if (k == 0) local = utc_to_local(t, cal.time_zone).local_seconds;
    x = utc_from_local(cal, add(local, mul(static_cast<int64_t>(k + 1), kDay)));
  }
  search_too_long("session bound", limit);
}

}  // namespace

int64_t next_market_break_time(const MarketCalendar& cal, int64_t now) {
  return next_bound(cal, now, [](const Span& s) { return s.end; });
}

int64_t next_market_continue_time(const MarketCalendar& cal, int64_t now) {
  return next_bound(cal, now, [](const Span& s) { return s.begin; });
}

}  // namespace vdr::cal
