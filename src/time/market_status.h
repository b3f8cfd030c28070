// The market status of an instant: its trade day, whether a session is open,
// the latest market time under a rounding mode, and the trade day's bounds.
// Instants are epoch milliseconds.
#pragma once

#include <cstdint>

#include "time/calendar.h"

namespace vdr::cal {

struct MarketStatusValue {
  int32_t trade_day = 0;
  int32_t action_day = 0;
  bool market_open = false;
  int64_t lattest_market_time = 0;
  int64_t begin = 0;
  int64_t end = 0;
};

// Milliseconds to seconds (truncated) and back (checked).
inline int64_t ms_to_secs(int64_t ms) { return ms / 1000; }
inline int64_t secs_to_ms(int64_t s) { return mul(s, 1000); }

MarketStatusValue calculate_market_status(const MarketCalendar& cal, int64_t now, Mode mode);
// The same from the resolution of now under `mode` and the sessions of its
// trade day placed in seconds (read only: the span may live in the cache).
MarketStatusValue market_status_of(const Resolution& r, std::span<const Span> sessions, int64_t now, Mode mode);

}  // namespace vdr::cal
