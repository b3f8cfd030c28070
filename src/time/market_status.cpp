#include "time/market_status.h"

namespace vdr::cal {

MarketStatusValue calculate_market_status(const MarketCalendar& cal, int64_t now, Mode mode) {
  const Resolution r = resolve_trade_day(cal, ms_to_secs(now), mode);
  const Sessions sessions = periods_for_policy(cal.periods, r.policy);
  auto at = [&](int32_t hhmm) { return secs_to_ms(session_hhmm_to_secs(cal, r.trade_day, hhmm)); };

  MarketStatusValue out;
  out.trade_day = r.trade_day;
  out.action_day = r.action_day;
  out.begin = at(first_session(sessions).begin);
  out.end = at(last_session(sessions).end);

  int64_t prev_end = 0;
  bool first = true;
  bool decided = false;
  for (const Session& s : sessions) {
    const int64_t begin = at(s.begin), end = at(s.end);
    if (begin <= now && now < end) {
      out.market_open = true;
      out.lattest_market_time = now;
      decided = true;
      break;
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
      decided = true;
      break;
    }
    prev_end = end;
    first = false;
  }
  if (!decided) out.lattest_market_time = out.end;
  return out;
}

}  // namespace vdr::cal
