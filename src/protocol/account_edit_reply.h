// The reply to the assign-strategy and check-strategy account edits: per
// basket of the strategy, how the sub-account's positions split across it.
//
//   prefix (seq, status, error_code, error_msg)        then, when bytes remain:
//   error code again (4), error message again (text)   both dropped
//   basket count (4), baskets:
//     a leading text (dropped), basket uuid (text), position count (4),
//     positions: market (text), symbol (text), direction (1), volume (8),
//     capital (8, double), cash (8, double)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/platform_prefix.h"

namespace vdr {

struct BasketPosition {
  std::string market;
  std::string symbol;
  uint8_t direction = 0;  // the order direction as received, not checked
  uint64_t volume = 0;

  bool operator==(const BasketPosition&) const = default;
};

struct BasketStatus {
  std::string basket_uuid;
  double capital = 0;
  double cash = 0;
  std::vector<BasketPosition> positions;

  bool operator==(const BasketStatus&) const = default;
};

struct AccountEditReply {
  BaseResponse prefix;
  std::vector<BasketStatus> baskets;
};

// The whole reply, or AccountExchangeError (its Codec case) at the first
// read that fails. Counts read off the wire reserve no more entries than
// there are bytes left. Bytes after the last basket are ignored.
AccountEditReply decode_account_edit_reply(std::string_view body);

}  // namespace vdr
