// The trade-day calendar of one market: holidays, session lists by day
// policy, a zone rule and the weekend flag; the day kind of an instant, the
// policy of a date and the resolution of an instant to a trade day under a
// rounding mode. Times are Unix seconds.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "time/checked.h"
#include "time/civil.h"
#include "time/small_vec.h"

namespace vdr::cal {

enum class Mode : int32_t { Floor = 0, Ceil = 1, Round = 2 };
enum class DayKind : int32_t { Trading = 0, Weekend = 1, Holiday = 2 };
enum class Policy : int32_t { TradingPeriod = 0, AfterWeekend = 1, AfterHoliday = 2 };
constexpr size_t kPolicies = 3;

// "trading_period", "after_weekend", "after_holiday".
const char* policy_name(Policy p);

// One session: HHMM bounds counted from 00:00 local of the trade date
// (negative values reach into the evening before, 2400 and above into the
// next day).
struct Session {
  int32_t begin = 0, end = 0;
};
using Sessions = std::span<const Session>;

// A session placed on a date: instants (seconds or milliseconds by use).
struct Span {
  int64_t begin = 0, end = 0;
};
// Inline room for the sessions of any ordinary trading day.
using SpanList = SmallVec<Span, 8>;

// The session lists by policy; only the three policies are ever looked up.
struct Periods {
  std::array<std::optional<Sessions>, kPolicies> lists;
  void set(Policy p, Sessions s) { lists[static_cast<size_t>(p)] = s; }
};

// What one call learns about days while it runs: the few days around an
// instant are asked about again and again (its date, the day before, the
// next trading day), so their civil dates, weekdays and holiday flags are
// kept, with the daylight-saving days of one year and two local midnights.
struct DayCache {
  // Entries carry no initialisers: a calendar is built on every call, and
  // only the `valid` flags (zeroed once) say which entries hold anything.
  struct Day {
    int64_t number;
    int64_t year;
    int32_t month, day;
    int32_t date;  // YYYYMMDD
    int32_t weekday;
    bool holiday;
  };
  struct Dst {
    int64_t year;
    int64_t start, end;  // day numbers
  };
  struct Midnight {
    int32_t date;
    int64_t local;  // local seconds of 00:00 of the date
  };
  struct PolicyOf {
    int32_t date;
    int32_t policy;
  };
  struct Placed {
    int32_t date;
    int32_t policy;
    uint8_t n;
    Span spans[8];  // seconds
  };
  // The resolution of every instant of [lo, hi] under `mode`.
  struct Resolved {
    int64_t lo, hi;
    int32_t mode;
    int32_t policy, trade_day, action_day;
  };
  // A run of days [lo, hi] that are not trading days, found by a day search:
  // the trading day after it (a forward search, kinds under CEIL or under
  // the other modes) or before it (a backward search, kinds under FLOOR) is
  // its neighbour, so a later search that reaches the run jumps over it.
  struct Run {
    int64_t lo, hi;
  };
  uint8_t days_valid = 0;  // bit i: days[i]
  uint8_t forward_valid = 0;  // bit 0: forward[0] (not CEIL), bit 1: forward[1] (CEIL)
  bool backward_valid = false;
  Run forward[2];
  Run backward;
  bool dst_valid = false;
  uint8_t midnights_valid = 0, policies_valid = 0, resolved_valid = 0, placed_valid = 0;  // entries in use
  Day days[8];
  Dst dst;
  Midnight midnights[2];
  static constexpr uint8_t kPolicySlots = 4;
  PolicyOf policies[kPolicySlots];
  static constexpr uint8_t kResolvedSlots = 4;
  Resolved resolved[kResolvedSlots];
  static constexpr uint8_t kPlacedSlots = 4;
  Placed placed[kPlacedSlots];
};

struct MarketCalendar {
  std::span<const int32_t> holidays;  // YYYYMMDD, ascending
  Periods periods;
  int32_t time_zone = 0;
  bool ignore_weekend = false;
  // Facts about days under this calendar's holidays and zone: a calendar
  // whose holidays or zone change must start from an empty cache.
  mutable DayCache cache;
};

// The local day number of t; the civil facts of a day number; the Unix
// seconds of a local time in seconds since 1970-01-01 00:00 local; the local
// seconds of 00:00 of a YYYYMMDD date (not validated, as local_to_utc).
int64_t local_day(const MarketCalendar& cal, int64_t t);
DayCache::Day day_facts(const MarketCalendar& cal, int64_t day);
inline int32_t local_date(const MarketCalendar& cal, int64_t t) { return day_facts(cal, local_day(cal, t)).date; }
int64_t utc_from_local(const MarketCalendar& cal, int64_t local);
int64_t local_midnight(const MarketCalendar& cal, int32_t date);

struct Resolution {
  Policy policy;
  int32_t trade_day;   // YYYYMMDD
  int32_t action_day;  // YYYYMMDD, the local date of the instant
};

// Binary search of an ascending list (an unsorted list gives order-dependent
// answers, never a fault).
bool sorted_i32_contains(std::span<const int32_t> list, int32_t v);

DayKind day_kind(const MarketCalendar& cal, int64_t t, Mode mode);
Policy day_policy(const MarketCalendar& cal, int32_t date);
// The list of `p`, else "trading_period"'s; neither fails.
Sessions periods_for_policy(const Periods& periods, Policy p);
// An empty session list where one is read.
[[noreturn]] void fail_empty_sessions();
// The first and last session of a list; an empty list fails.
const Session& first_session(Sessions s);
const Session& last_session(Sessions s);
int64_t session_hhmm_to_secs(const MarketCalendar& cal, int32_t date, int32_t hhmm);
// The session list of `p` placed on `date`, in seconds; fails as
// periods_for_policy. The span lives in the cache (lists of up to 8
// sessions) or in `scratch`, and stays valid until the next call.
std::span<const Span> placed_sessions(const MarketCalendar& cal, int32_t date, Policy p, SpanList& scratch);

// The most whole days a search may walk before it gives up: far beyond any
// real calendar (holiday runs, sessions reaching days away), small enough
// that a forged HHMM or holiday list cannot make a call run for long.
size_t max_day_steps(const MarketCalendar& cal);

// Next/previous trading day of t (local date, YYYYMMDD), stepping by local
// calendar days from t's date.
int32_t next_trading_day(const MarketCalendar& cal, int64_t t, Mode mode);
int32_t previous_trading_day(const MarketCalendar& cal, int64_t t);

Resolution resolve_trade_day(const MarketCalendar& cal, int64_t t, Mode mode);

}  // namespace vdr::cal
