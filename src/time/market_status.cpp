/*
 * Resolves an instant in milliseconds to a trade day in whole seconds under the mode and places
 * that day's sessions. market_status_of then scans the sessions in order to decide whether the
 * market is open and what the latest market time is.
 */
#include "time/market_status.h"

namespace vdr::cal {

MarketStatusValue calculate_market_status(const MarketCalendar& cal, int64_t now, Mode mode) {
  const Resolution r = resolve_trade_day(cal, ms_to_secs(now), mode);
  SpanList scratch;
  return market_status_of(r, placed_sessions(cal, r.trade_day, r.policy, scratch), now, mode);
}

MarketStatusValue market_status_of(const Resolution& r, std::span<const Span> sessions, int64_t now, Mode mode) {
  if (sessions.empty()) fail_empty_sessions();

  MarketStatusValue out;
  out.trade_day = r.trade_day;
  out.action_day = r.action_day;
  out.begin = secs_to_ms(sessions.front().begin);
  out.end = secs_to_ms(sessions.back().end);

  int64_t prev_end = 0;
  bool first = true;
  for (const Span& s : sessions) {
    const int64_t begin = secs_to_ms(s.begin), end = secs_to_ms(s.end);
    // Sessions are half-open: an instant equal to an end is not open and falls to the next
    // session, or past the last one.
    if (begin <= now && now < end) {
      out.market_open = true;
      out.lattest_market_time = now;
      return out;
    }
    if (now < begin) {
      switch (mode) {
        case Mode::Floor:
          out.lattest_market_time = prev_end;
          break;
        case Mode::Ceil:
          out.lattest_market_time = begin;
          break;
        default:
          // Halfway goes to the previous end.
          if (first || static_cast<__int128>(now) * 2 > static_cast<__int128>(prev_end) + begin)
            out.lattest_market_time = begin;
          else
            out.lattest_market_time = prev_end;
      }
      return out;
    }
    prev_end = end;
    first = false;
  }
  out.lattest_market_time = out.end;
  return out;
}

}  // namespace vdr::cal
