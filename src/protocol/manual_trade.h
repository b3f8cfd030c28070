// The manual-trade bodies: an order (ManualTradeRequest), a change of its
// volume (ManualTradeEdit) and the reply to both (ManualTradeReply), each a
// field table in wire order. An order ends in its four tagged parts
// (protocol/trade_part.h).
#pragma once

#include <cstdint>
#include <string>

#include "protocol/field_table.h"
#include "protocol/platform_prefix.h"
#include "protocol/trade_part.h"

namespace vdr {

struct ManualTradeRequest {
  int32_t seq = 0;
  std::string token;
  std::string sub_account_id;
  std::string market;
  std::string code;
  int32_t buy_sell = 0;         // EntrustDirectionType, not checked
  int32_t open_close = 0;       // EntrustOCType, not checked
  int32_t volume = 0;
  int32_t price = 0;            // scaled by 10^price_precision
  int32_t price_precision = 0;
  int32_t order_type = 0;       // EntrustOrderMode, not checked
  uint64_t expire = 0;          // 0 none, all bits set long-term
  std::string parent_uuid;
  PricePart complex_price;
  VolumePart complex_volume;
  CleanupPart cleanup;
  PricePart close_price;
};

struct ManualTradeEdit {
  int32_t seq = 0;
  std::string token;
  std::string sub_account_id;
  int32_t volume = 0;  // 0 cancels the order
  std::string order_uuid;
  int32_t phase = 0;
};

struct ManualTradeReply {
  BaseResponse prefix;
  std::string order_uuid;  // empty on error
  bool decode_failed = false;
};

namespace wire {

// A tagged part: its bytes as they travel. A short part is a codec failure;
// an unknown kind byte is refused as "invalid enum byte {} for field {}".
template <class P>
struct Part : KindTag {
  using Value = P;
  static void write(std::string& out, const P& v) { v.write(out); }
  static P read(Reader& r, const char* label) {
    try {
      return P::read(r);
    } catch (const CodecError& e) {
      throw DecodeError(label, e);
    } catch (const TradePartKindError& e) {
      throw DecodeError::rejected("invalid enum byte " + std::to_string(e.byte) + " for field " + e.field);
    }
  }
};

}  // namespace wire

namespace manual_trade_wire {

using namespace wire;
using Req = ManualTradeRequest;
using Edit = ManualTradeEdit;
using Res = ManualTradeReply;

constexpr auto kRequest = table<Req>(
    rw<"seq", &Req::seq>,
    rw<"token", &Req::token>,
    rw<"sub_account_id", &Req::sub_account_id>,
    rw<"market", &Req::market>,
    rw<"code", &Req::code>,
    rw<"buy_sell", &Req::buy_sell>,
    rw<"open_close", &Req::open_close>,
    rw<"volume", &Req::volume>,
    rw<"price", &Req::price,
       setter_doc<"Sets the price as an integer scaled by 10^price_precision: 10.25 with price_precision 2 is "
                  "set_price(1025). A float raises TypeError.">>,
    rw<"price_precision", &Req::price_precision,
       setter_doc<"Sets the number of decimal places of price (and of the close price's bounds).">>,
    rw<"order_type", &Req::order_type>,
    rw<"expire", &Req::expire>,
    rw<"parent_uuid", &Req::parent_uuid>,
    hidden<"complex_price", &Req::complex_price, Part<PricePart>>,
    hidden<"complex_volume", &Req::complex_volume, Part<VolumePart>>,
    hidden<"cleanup", &Req::cleanup, Part<CleanupPart>>,
    hidden<"close_price", &Req::close_price, Part<PricePart>>);

constexpr auto kEdit = table<Edit>(
    rw<"seq", &Edit::seq>,
    rw<"token", &Edit::token>,
    rw<"sub_account_id", &Edit::sub_account_id>,
    rw<"volume", &Edit::volume>,
    rw<"order_uuid", &Edit::order_uuid>,
    rw<"phase", &Edit::phase>);

// An error reply may end after the prefix.
constexpr auto kReply = table<Res>(
    r<"seq", path<&Res::prefix, &BaseResponse::seq>>,
    r<"status", path<&Res::prefix, &BaseResponse::status>>,
    r<"error_code", path<&Res::prefix, &BaseResponse::error_code>>,
    r<"error_msg", path<&Res::prefix, &BaseResponse::error_msg>>,
    r<"order_uuid", &Res::order_uuid, optional_tail>);

}  // namespace manual_trade_wire
}  // namespace vdr
