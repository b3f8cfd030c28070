// The realtime subscription requests ATSubscribeReq and ATUnsubscribeReq,
// declared through their wire tables.
#include "protocol/subscribe.h"
#include "py/binding.h"
#include "py/doc_text.h"
#include "py/registry.h"

namespace vdr::py {
namespace {

using namespace subscribe_wire;

// Hand-written: the direction is any byte sequence (not only `bytes`), kept
// without a text check.
void set_direction(Sub& s, ByteVec v) { s.direction = std::move(v.data); }

// Hand-written: filters cannot be sent; only an empty sequence is taken.
void set_filters(Sub& s, std::vector<PyObject*> filters) {
  if (!filters.empty())
    throw exception_from_static_str(
        "ATSubscribeReq.set_filters: non-empty filters (ATSubscribeFilter) not ported (tavrin subscribes with "
        "an empty filter set); wire encodes the count only");
  s.filter_count = 0;
}

constexpr const char* kSubscribeDoc =
    "A realtime subscription: markets, symbols, granularities, qualified names and their fields,\n"
    "a range, a sort order and its direction. The filter set is always empty. The coordinator\n"
    "sends it to the platform under cmd_at_subscribe (0x500D) or cmd_at_subscribe_sort (0x500E).";
constexpr const char* kUnsubscribeDoc =
    "Ends the subscription named by uuid. The coordinator sends it to the platform under\n"
    "cmd_at_unsubscribe (0x500F).";

}  // namespace

void register_subscribe_requests(Module& m) {
  Class<Sub>(m, "ATSubscribeReq", doc::join({kSubscribeDoc, doc::kBuildBody}).c_str())
      .message<kSubscribe>()
      .def<"set_direction", &set_direction>({"v"})
      .def<"set_filters", &set_filters>(
          {"filters"}, derived_setter_doc("filters", Arg<std::vector<PyObject*>>::doc(),
                                          "Filters cannot be sent: only an empty sequence is taken.",
                                          "Exception for a non-empty sequence")
                           .c_str())
      .def<"encode", &Encoder<kSubscribe>::call>({}, doc::kEncodeBody);
  Class<Unsub>(m, "ATUnsubscribeReq", doc::join({kUnsubscribeDoc, doc::kBuildBody}).c_str())
      .message<kUnsubscribe>()
      .def<"encode", &Encoder<kUnsubscribe>::call>({}, doc::kEncodeBody);
}

}  // namespace vdr::py
