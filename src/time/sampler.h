// The sampler: the sessions of an instant's trade day, the bar grid of a
// granularity (bar-begin and bar-end pairs, intraday and day-or-longer), the
// equivalent market time, and the calendar lookups built on them (sessions of
// a given date, the next break or resumption). Instants are epoch ms.
#pragma once

#include <cstdint>
#include <utility>

#include "time/market_status.h"
#include "time/small_vec.h"

namespace vdr::cal {

using Pair = std::pair<int64_t, int64_t>;

// Sessions of the trade day of t (seconds, resolved with CEIL), in seconds.
void tradeday_sessions_secs(const MarketCalendar& cal, int64_t t, SpanList& out);
// The same in milliseconds, for an instant in milliseconds.
void this_tradeday_sections(const MarketCalendar& cal, int64_t now, SpanList& out);

// Begin of the bar holding the last instant before e (step s > 0).
int64_t last_bar_begin(int64_t s, int64_t b, int64_t e);

// (this bar's begin, next bar's begin) and (previous bar's end, this bar's end).
Pair sampler_tm_begin(const MarketCalendar& cal, int64_t now, uint32_t granularity, bool tm_as_of_eod);
Pair sampler_tm_bound(const MarketCalendar& cal, int64_t now, uint32_t granularity, bool tm_as_of_eod);

struct Equivalent {
  int64_t start, now, end;
};
Equivalent equivalant_market_time(const MarketCalendar& cal, int64_t now, Mode mode);

// Sessions of the trade date `tradeday` (YYYYMMDD) in milliseconds; empty for
// a weekend or holiday.
void tradeday_sections(const MarketCalendar& cal, int32_t tradeday, SpanList& out);

// The first session end (or begin) after now.
int64_t next_market_break_time(const MarketCalendar& cal, int64_t now);
int64_t next_market_continue_time(const MarketCalendar& cal, int64_t now);

}  // namespace vdr::cal
