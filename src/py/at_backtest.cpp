// The universe and backtest exchanges: ATStartBacktestRes, the reply that
// opens a backtest session.
#include "protocol/exchange_error.h"
#include "protocol/start_backtest_reply.h"
#include "py/binding.h"
#include "py/registry.h"

namespace vdr::py {
namespace {

// ---- ATStartBacktestRes ------------------------------------------------------------
// Hand-written: the body is read whole (a universe-out map among it) but only
// six values are kept.

int32_t start_res_decode(StartBacktestReply& r, Bytes buf) {
  try {
    r = decode_start_backtest_reply(buf.view);
  } catch (const BacktestExchangeError& e) {
    throw exception_from_string("ATStartBacktestRes decode: " + e.text());
  }
  return 0;
}
int32_t start_res_seq(const StartBacktestReply& r) { return r.prefix.seq; }
int32_t start_res_status(const StartBacktestReply& r) { return r.prefix.status; }
int32_t start_res_error_code(const StartBacktestReply& r) { return r.prefix.error_code; }
const std::string& start_res_error_msg(const StartBacktestReply& r) { return r.prefix.error_msg; }

constexpr const char* kStartResDoc =
    "The reply to ATStartBacktestReq: the prefix, the id of the backtest session the platform opened and "
    "the backtest address. decode reads the whole body and raises when any of it is malformed.";

}  // namespace

void register_backtest_messages(Module& m) {
  Class<StartBacktestReply>(m, "ATStartBacktestRes", kStartResDoc)
      .def<"decode", &start_res_decode>({"buf"})
      .def<"get_seq", &start_res_seq>()
      .def<"get_status", &start_res_status>()
      .def<"get_error_code", &start_res_error_code>()
      .def<"get_error_msg", &start_res_error_msg>()
      .def<"get_session_id", &MemberAccess<&StartBacktestReply::session_id>::get>()
      .def<"get_bt_address", &MemberAccess<&StartBacktestReply::bt_address>::get>();
}

}  // namespace vdr::py
