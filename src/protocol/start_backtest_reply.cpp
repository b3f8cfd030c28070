#include "protocol/start_backtest_reply.h"

#include "protocol/exchange_error.h"
#include "protocol/utf8.h"

namespace vdr {

namespace {

// A length-prefixed UTF-8 text, checked and dropped.
void skip_text(Reader& in) {
  if (!utf8_valid(in.read_bytes_view())) throw CodecError::invalid_utf8();
}
void skip_texts(Reader& in, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) skip_text(in);
}
void skip_text_list(Reader& in) { skip_texts(in, in.read_u32()); }
// A count, then each 4-byte item.
void skip_words(Reader& in) {
  for (uint32_t n = in.read_u32(); n > 0; --n) in.skip(4);
}

}  // namespace

void skip_universe_out(Reader& in) {
  skip_text(in);  // account_uuid
  for (uint32_t exports = in.read_u32(); exports > 0; --exports) {
    skip_text(in);   // name
    in.skip(4);      // id
    in.skip(4);      // revision
    skip_text(in);   // uuid
    for (uint32_t defs = in.read_u32(); defs > 0; --defs) {
      skip_texts(in, 2);  // name, display_name
      in.skip(4);         // multiple
      in.skip(4);         // precision
      skip_text(in);      // type
      in.skip(4);         // sample_type
    }
    in.skip(4);  // is_tradable
  }
  for (uint32_t accounts = in.read_u32(); accounts > 0; --accounts) {
    in.skip(8);         // capital
    in.skip(1);         // category
    skip_texts(in, 6);  // currency, broker_uuid, extra_text, name, strategy_uuid, uuid
  }
  for (uint32_t markets = in.read_u32(); markets > 0; --markets) {  // market_categories
    skip_text(in);
    skip_words(in);
  }
  for (uint32_t markets = in.read_u32(); markets > 0; --markets) {  // market_securities
    skip_text(in);
    skip_text_list(in);
  }
  skip_text(in);      // strategy_uuid
  in.skip(4);         // sample granularity type
  skip_words(in);  // cycles
  skip_words(in);  // cycle_lengths
  in.skip(4);         // sampler type
  skip_text(in);      // market
  in.skip(4);         // time_zone
  for (uint32_t periods = in.read_u32(); periods > 0; --periods) {
    skip_text(in);
    for (uint32_t pairs = in.read_u32(); pairs > 0; --pairs) {
      in.skip(4);
      in.skip(4);
    }
  }
  // holidays: raw little-endian items, all present before any is taken
  const uint32_t holidays = in.read_u32();
  in.skip(uint64_t{holidays} * 4);
}

StartBacktestReply decode_start_backtest_reply(std::string_view body) {
  return codec_errors_as<BacktestExchangeError>([&] {
    Reader in(body);
    StartBacktestReply r;
    r.prefix = decode_base_response(in);
    if (in.empty()) return r;
    r.session_id = in.read_i64();
    skip_texts(in, 2);
    in.skip(4);
    for (uint32_t n = in.read_u32(); n > 0; --n) {
      skip_text(in);
      skip_universe_out(in);
    }
    skip_text_list(in);
    r.bt_address = in.read_string();
    skip_texts(in, 2);
    return r;
  });
}

}  // namespace vdr
