// TCMarketStatus: a market lifecycle event for the calculator workers.
#include "protocol/tc_market_status.h"
#include "py/base_communication.h"
#include "py/binding.h"
#include "py/doc_text.h"
#include "py/nested_access.h"
#include "py/registry.h"

namespace vdr::py {
namespace {

std::string encode_string(const TCMarketStatus& m) { return encode_tc_market_status(m); }
// decode_tc_market_status stores each field as it is read. A failure part-way keeps the fields
// already read and leaves the rest unchanged.
void decode_string(TCMarketStatus& m, Bytes data) { decode_tc_market_status(m, data.view); }

constexpr const char* kDoc =
    "A market lifecycle event for the calculator workers: the calculator prefix, the market state\n"
    "(i32; the market_state_* constants), the time tag (u64) it applies to, the markets (texts)\n"
    "and the trade days (i32, raw little-endian items after a big-endian count). The coordinator\n"
    "fills and encodes it; a worker decodes it.";

}  // namespace

void register_tc_market_status(Module& m) {
  Class<TCMarketStatus> cls(m, "TCMarketStatus", doc::join({kDoc, doc::kBuildCalculatorMessage}).c_str());
  def_base_communication<&TCMarketStatus::base>(cls);
  // The help texts for state and time_tag come from shared wire strings, so they read the same
  // wherever those fields appear.
  cls.field<"state", &TCMarketStatus::state>(wire::kMarketStateAbout.c_str())
      .field<"time_tag", &TCMarketStatus::time_tag>(wire::kTimeTagAbout.c_str());
  using Markets = TextListAccess<&TCMarketStatus::markets>;
  // markets goes through TextListAccess, a getter and setter pair, while trade_days is exposed as
  // a plain field.
  cls.def<"get_markets", &Markets::get>()
      .def<"set_markets", &Markets::set>({"v"})
      .field<"trade_days", &TCMarketStatus::trade_days>()
      .def<"encode_string", &encode_string>({}, "The message's byte form.")
      .def<"decode_string", &decode_string>(
          {"data"}, "Reads the fields in order, storing each as soon as it is read; a failure keeps the fields "
                    "read before it.");
}

}  // namespace vdr::py
