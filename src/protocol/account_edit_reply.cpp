#include "protocol/account_edit_reply.h"

#include <algorithm>

#include "protocol/exchange_error.h"
#include "protocol/utf8.h"

namespace vdr {
namespace {

// The fewest bytes one record can take on the wire, for bounding the room a
// count read off the wire reserves (Reader::reserve_list).
constexpr size_t kMinPosition = 4 + 4 + 1 + 8;
constexpr size_t kMinBasket = 4 + 4 + 4 + 8 + 8;

BasketStatus read_basket(Reader& in) {
  BasketStatus b;
  if (!utf8_valid(in.read_bytes_view())) throw CodecError::invalid_utf8();  // leading text, dropped
  b.basket_uuid = in.read_string();
  const uint32_t n = in.read_u32();
  in.reserve_list(b.positions, n, kMinPosition);
  for (uint32_t i = 0; i < n; ++i) {
    BasketPosition p;
    p.market = in.read_string();
    p.symbol = in.read_string();
    p.direction = in.read_u8();
    p.volume = in.read_u64();
    b.positions.push_back(std::move(p));
  }
  b.capital = in.read_f64();
  b.cash = in.read_f64();
  return b;
}

}  // namespace

AccountEditReply decode_account_edit_reply(std::string_view body) {
  return codec_errors_as<AccountExchangeError>([&] {
    Reader in(body);
    AccountEditReply r;
    r.prefix = decode_base_response(in);
    if (in.empty()) return r;  // an error reply ends after the prefix
    in.read_i32();             // the error code and message travel twice
    if (!utf8_valid(in.read_bytes_view())) throw CodecError::invalid_utf8();
    const uint32_t n = in.read_u32();
    in.reserve_list(r.baskets, n, kMinBasket);
    for (uint32_t i = 0; i < n; ++i) r.baskets.push_back(read_basket(in));
    return r;
  });
}

}  // namespace vdr
