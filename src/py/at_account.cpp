// The account exchanges: the requests that create and edit accounts and
// change their capital, and their replies.
#include <tuple>

#include "protocol/account.h"
#include "protocol/account_edit_reply.h"
#include "protocol/exchange_error.h"
#include "py/binding.h"
#include "py/platform.h"
#include "py/registry.h"

namespace vdr::py {
namespace {

using namespace account_wire;

// An edit without an operation cannot be sent.
std::string edit_encode(const Edit& e) {
  if (e.operation == 0) throw exception_from_static_str("unknown AccountEdit operation 0");
  return wire::encode(kEditRequest, e);
}

constexpr const char* kAddDoc =
    "Creates a physical trading account, the parent of the sub-accounts that ATAccountEditReq adds.";
constexpr const char* kEditDoc =
    "One edit of the account tree: set_operation picks it (the account_edit_operation_* constants); "
    "encode refuses a request without one.";
constexpr const char* kCapitalDoc = "Deposits into (positive capital) or withdraws from a physical account.";
constexpr const char* kAddResDoc =
    "The reply to ATAccountAddReq and to the add-sub-account edit; an error reply may stop after the prefix. "
    "decode replaces everything or nothing.";
constexpr const char* kCapitalResDoc = "A plain reply prefix; decode replaces everything or nothing.";

// ---- ATAccountEditRes ------------------------------------------------------------
// Hand-written: a list of baskets, each with a list of positions, read
// through indexed accessors.

const BasketStatus& basket_at(const AccountEditReply& r, uint64_t i) {
  if (i >= r.baskets.size()) throw exception_from_static_str("basket index out of range");
  return r.baskets[i];
}

int32_t edit_res_seq(const AccountEditReply& r) { return r.prefix.seq; }
int32_t edit_res_status(const AccountEditReply& r) { return r.prefix.status; }
int32_t edit_res_error_code(const AccountEditReply& r) { return r.prefix.error_code; }
const std::string& edit_res_error_msg(const AccountEditReply& r) { return r.prefix.error_msg; }
uint64_t basket_count(const AccountEditReply& r) { return r.baskets.size(); }
const std::string& basket_uuid(const AccountEditReply& r, uint64_t i) { return basket_at(r, i).basket_uuid; }
double basket_capital(const AccountEditReply& r, uint64_t i) { return basket_at(r, i).capital; }
double basket_cash(const AccountEditReply& r, uint64_t i) { return basket_at(r, i).cash; }
uint64_t position_count(const AccountEditReply& r, uint64_t i) { return basket_at(r, i).positions.size(); }

std::tuple<std::string_view, std::string_view, uint8_t, uint64_t> position(const AccountEditReply& r, uint64_t i,
                                                                           uint64_t j) {
  const BasketStatus& b = basket_at(r, i);
  if (j >= b.positions.size()) throw exception_from_static_str("position index out of range");
  const BasketPosition& p = b.positions[j];
  return {p.market, p.symbol, p.direction, p.volume};
}

constexpr const char* kEditResDoc =
    "The reply to the assign-strategy and check-strategy account edits: per basket of the strategy, its "
    "uuid, capital, cash and the positions it would take over. decode replaces everything or nothing.";

}  // namespace

void register_account_messages(Module& m) {
  Class<Edit>(m, "ATAccountEditReq", kEditDoc)
      .message<kEditRequest>()
      .message_of<&Edit::execution_pattern, kExecutionPattern, "ep_">()
      .def<"encode", &edit_encode>();
  Class<Add>(m, "ATAccountAddReq", kAddDoc)
      .message<kAddRequest>()
      .message_of<&Add::execution_pattern, kExecutionPattern, "ep_">()
      .def<"encode", &Encoder<kAddRequest>::call>();
  Class<AddRes>(m, "ATAccountAddRes", kAddResDoc)
      .message<kAddReply>()
      .def<"decode", &Decoder<kAddReply, "ATAccountAddRes decode: ", wire::Commit::AllOrNothing,
                              DecodeText::Exchange>::zero>({"buf"});
  Class<Capital>(m, "ATAccountChangeCapitalReq", kCapitalDoc)
      .message<kChangeCapitalRequest>()
      .def<"encode", &Encoder<kChangeCapitalRequest>::call>();
  Class<CapitalRes>(m, "ATAccountChangeCapitalRes", kCapitalResDoc)
      .message<kChangeCapitalReply>()
      .def<"decode", &Decoder<kChangeCapitalReply, "ATAccountChangeCapitalRes decode: ">::zero>({"buf"});
  Class<AccountEditReply>(m, "ATAccountEditRes", kEditResDoc)
      .def<"decode", &ReplyDecoder<decode_account_edit_reply, "ATAccountEditRes decode: ", AccountExchangeError>::zero>(
          {"buf"})
      .def<"get_seq", &edit_res_seq>()
      .def<"get_status", &edit_res_status>()
      .def<"get_error_code", &edit_res_error_code>()
      .def<"get_error_msg", &edit_res_error_msg>()
      .def<"basket_count", &basket_count>()
      .def<"basket_uuid", &basket_uuid>({"i"})
      .def<"basket_capital", &basket_capital>({"i"})
      .def<"basket_cash", &basket_cash>({"i"})
      .def<"position_count", &position_count>({"i"})
      .def<"position", &position>({"i", "j"}, "(market, symbol, direction, volume) of position j of basket i.");
}

}  // namespace vdr::py
