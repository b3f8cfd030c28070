// The account bodies: creating a physical account (AccountAddRequest),
// editing the account tree (AccountEditRequest), changing a physical
// account's capital (ChangeCapitalRequest), and the replies AccountAddReply
// and ChangeCapitalReply, each a field table in wire order. Both account
// requests embed an ExecutionPattern.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/field_table.h"
#include "protocol/platform_prefix.h"

namespace vdr {

// How a sub-account's simulated orders fill.
struct ExecutionPattern {
  std::string ref_account;  // the physical account whose rates back the commissions
  std::vector<double> limit_order_reach_prob;
  uint64_t limit_price_update_interval = 0;  // ticks
  double limit_order_better_price_prob = 0;
};

struct AccountAddRequest {
  int32_t seq = 0;
  std::string token;
  std::string uuid;  // empty: the server makes one
  std::string broker_uuid;
  std::string code;
  std::string name;
  std::string password;
  std::string fix_account;
  std::string fix_password;
  ExecutionPattern execution_pattern;
  uint32_t account_type = 0;
  uint8_t category = 2;  // AccountCategory: 0 stock, 1 future, any other value travels as 2 (any)
  double initial_cash = 0;
  std::string currency;
};

struct AccountEditRequest {
  int32_t seq = 0;
  std::string token;
  std::string uuid;        // the physical parent account
  uint8_t operation = 0;   // 1 to 10; 0 until one is set
  std::string password;
  std::string trader_uuid;
  std::string sub_account_uuid;
  double capital = 0;
  std::string strategy_uuid;
  std::string strategy_account_uuid;
  std::string sub_account_name;
  uint32_t position_count = 0;             // always 0
  uint32_t basket_position_map_count = 0;  // always 0
  ExecutionPattern execution_pattern;
};

struct ChangeCapitalRequest {
  int32_t seq = 0;
  std::string token;
  std::string uuid;
  double capital = 0;  // positive deposits, negative withdraws
};

struct AccountAddReply {
  BaseResponse prefix;
  std::string physical_uuid;
  std::string virtual_uuid;
  std::string basket_uuid;
  uint8_t account_type = 0;  // 0 to 2
};

struct ChangeCapitalReply {
  BaseResponse prefix;
};

namespace account_wire {

using namespace wire;

// The category byte written for a stored value.
inline uint8_t account_category(uint8_t v) { return v < 2 ? v : 2; }

// A setter's byte argument, taken as a signed 32-bit value.
inline uint8_t category_from_i32(int32_t v) {
  if (v < 0 || v > 255) throw Refused{"category " + std::to_string(v) + " out of u8 range"};
  return static_cast<uint8_t>(v);
}
inline uint8_t operation_from_i32(int32_t v) {
  if (v < 0 || v > 255) throw Refused{"operation " + std::to_string(v) + " out of u8 range"};
  if (v == 0 || v > 10) throw Refused{"unknown AccountEdit operation " + std::to_string(v)};
  return static_cast<uint8_t>(v);
}
inline void check_account_type(const uint8_t& v) {
  if (v > 2) throw DecodeError::rejected("invalid enum byte " + std::to_string(v) + " for field account_type");
}

// The category: one byte, the AccountCategory of the stored value.
struct CategoryByte : KindTag {
  using Value = uint8_t;
  static void write(std::string& out, uint8_t v) { write_u8(out, account_category(v)); }
  static uint8_t read(Reader& r, const char* label) { return Int<uint8_t>::read(r, label); }
};

using EP = ExecutionPattern;
using Add = AccountAddRequest;
using Edit = AccountEditRequest;
using Capital = ChangeCapitalRequest;
using AddRes = AccountAddReply;
using CapitalRes = ChangeCapitalReply;

// The interval travels before the better-price probability.
constexpr auto kExecutionPattern = table<EP>(
    w<"ref_account", &EP::ref_account>,
    w<"limit_order_reach_prob", &EP::limit_order_reach_prob>,
    w<"limit_price_update_interval", &EP::limit_price_update_interval>,
    w<"limit_order_better_price_prob", &EP::limit_order_better_price_prob>);

constexpr auto kAddRequest = table<Add>(
    rw<"seq", &Add::seq>,
    w<"token", &Add::token>,
    rw<"uuid", &Add::uuid>,
    w<"broker_uuid", &Add::broker_uuid>,
    w<"code", &Add::code>,
    w<"name", &Add::name>,
    w<"password", &Add::password>,
    w<"fix_account", &Add::fix_account>,
    w<"fix_password", &Add::fix_password>,
    hidden<"execution_pattern", &Add::execution_pattern, Rec<kExecutionPattern>>,  // set_ep_*
    w<"account_type", &Add::account_type>,
    w<"category", &Add::category, CategoryByte, check<&category_from_i32>,
      refuses<"Exception \"category {v} out of u8 range\" outside 0 to 255">>,
    w<"initial_cash", &Add::initial_cash>,
    w<"currency", &Add::currency>);

// Fields 3 to 14 form the nested account-edit entity.
constexpr auto kEditRequest = table<Edit>(
    rw<"seq", &Edit::seq>,
    w<"token", &Edit::token>,
    rw<"uuid", &Edit::uuid>,
    rw<"operation", &Edit::operation, check<&operation_from_i32>,
       refuses<"Exception \"operation {v} out of u8 range\" outside 0 to 255; Exception \"unknown "
               "AccountEdit operation {v}\" for 0 and above 10">>,
    w<"password", &Edit::password>,
    w<"trader_uuid", &Edit::trader_uuid>,
    rw<"sub_account_uuid", &Edit::sub_account_uuid>,
    rw<"capital", &Edit::capital>,
    w<"strategy_uuid", &Edit::strategy_uuid>,
    w<"strategy_account_uuid", &Edit::strategy_account_uuid>,
    w<"sub_account_name", &Edit::sub_account_name>,
    hidden<"position_count", &Edit::position_count>,
    hidden<"basket_position_map_count", &Edit::basket_position_map_count>,
    hidden<"execution_pattern", &Edit::execution_pattern, Rec<kExecutionPattern>>);  // set_ep_*

constexpr auto kChangeCapitalRequest = table<Capital>(
    rw<"seq", &Capital::seq>,
    w<"token", &Capital::token>,
    w<"uuid", &Capital::uuid>,
    w<"capital", &Capital::capital>);

// An error reply may end after the prefix.
constexpr auto kAddReply = table<AddRes>(
    r<"seq", path<&AddRes::prefix, &BaseResponse::seq>>,
    r<"status", path<&AddRes::prefix, &BaseResponse::status>>,
    r<"error_code", path<&AddRes::prefix, &BaseResponse::error_code>>,
    r<"error_msg", path<&AddRes::prefix, &BaseResponse::error_msg>>,
    r<"physical_uuid", &AddRes::physical_uuid, optional_tail>,
    r<"virtual_uuid", &AddRes::virtual_uuid>,
    r<"basket_uuid", &AddRes::basket_uuid>,
    r<"account_type", &AddRes::account_type, verify<&check_account_type>>);

constexpr auto kChangeCapitalReply = table<CapitalRes>(
    r<"seq", path<&CapitalRes::prefix, &BaseResponse::seq>>,
    r<"status", path<&CapitalRes::prefix, &BaseResponse::status>>,
    r<"error_code", path<&CapitalRes::prefix, &BaseResponse::error_code>>,
    r<"error_msg", path<&CapitalRes::prefix, &BaseResponse::error_msg>>);

}  // namespace account_wire
}  // namespace vdr
