// The reply to a start-backtest request. Its body carries the universe-out
// description of the started strategies and several texts; a reader keeps
// only the session id and the backtest address, but reads all of it, so a
// malformed body is refused whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/codec.h"
#include "protocol/platform_prefix.h"

namespace vdr {

struct StartBacktestReply {
  BaseResponse prefix;
  int64_t session_id = 0;
  std::string bt_address;
};

// Prefix alone (nothing after it), or prefix, session id, two texts, a 32-bit
// value, the universe-out map, a list of texts, the address and two texts.
// Bytes after the last text are ignored. Throws BacktestExchangeError (its
// Codec case) at the first read that fails.
StartBacktestReply decode_start_backtest_reply(std::string_view body);

// Reads one universe-out record in its byte form and drops it: texts are
// checked as UTF-8, every count is followed by its items. Throws CodecError.
void skip_universe_out(Reader& in);

}  // namespace vdr
