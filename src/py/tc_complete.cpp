// TCComplete, the end-of-flow control message of the calculator workers.
#include "protocol/base_communication.h"
#include "py/base_communication.h"
#include "py/binding.h"
#include "py/doc_text.h"
#include "py/registry.h"

namespace vdr::py {
namespace {

// Binds TCComplete to Python. next_action is bound as a field, the shared prefix fields come
// through def_base_communication, and encode/decode wrappers delegate to the protocol functions.
// The class docstring joins this message's text with the common calculator-message text.
constexpr const char* kTCCompleteDoc =
    "End-of-flow control message between the coordinator and a calculator worker. Its wire form\n"
    "is the BaseCommunication prefix followed by next_action (i32).";

std::string encode_string(const TCComplete& m) { return encode_tc_complete(m); }
void decode_string(TCComplete& m, Bytes data) { decode_tc_complete(m, data.view); }

}  // namespace

void register_tc_complete(Module& m) {
  Class<TCComplete> c(m, "TCComplete", doc::join({kTCCompleteDoc, doc::kBuildCalculatorMessage}).c_str());
  c.field<"next_action", &TCComplete::next_action>();
  def_base_communication<&TCComplete::base>(c);
  c.def<"encode_string", &encode_string>({}, "The prefix, then next_action.")
      .def<"decode_string", &decode_string>({"data"}, "Fills the message from data.");
}

}  // namespace vdr::py
