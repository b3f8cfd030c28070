// TCInitialize, the start-backtest lifecycle message of the calculator
// workers. Its accessors come from a table of fields that do not travel as
// listed: the byte form stores each universe entry as soon as it is read,
// which the table walker's policies do not express, so it is written out in
// protocol/tc_initialize.cpp.
#include "protocol/tc_initialize.h"

#include "py/base_communication.h"
#include "py/binding.h"
#include "py/doc_text.h"
#include "py/registry.h"

namespace vdr::py {
namespace {

using namespace wire;

// The universe maps and the securities are built aside from the argument and
// replace the old value only when every key and text converted.
constexpr auto kTCInitialize = table<TCInitialize>(
    rw<"index", &TCInitialize::index, off_wire>,
    rw<"total", &TCInitialize::total, off_wire>,
    w<"securities", &TCInitialize::securities, off_wire, MapOf<Text, VecText>, param<"d">,
      setter_doc<"Set the per-market securities map (`{bytes: [bytes,...]}`).">>,
    w<"universe_in", &TCInitialize::universe_in, off_wire, MapOf<Text, Rec<universe_wire::kUniverseIn>>,
      setter_doc<"Replaces universe_in with the entries of a UniverseInMap (`{bytes: UniverseIn}`); a value "
                 "that is not a UniverseIn is a shape error (TypeError).">>,
    w<"universe_out", &TCInitialize::universe_out, off_wire, MapOf<Text, Rec<universe_wire::kUniverseOut>>,
      setter_doc<"Replaces universe_out with the entries of a UniverseOutMap (`{bytes: UniverseOut}`).">>);

constexpr const char* kDoc =
    "The start-backtest lifecycle message: the coordinator sends it to a calculator worker when a\n"
    "run starts. It carries the BaseCommunication prefix, the universes the worker reads and\n"
    "writes, the securities of each market, and index and total for the JSON rendering.";

std::string encode_string(const TCInitialize& m) { return encode_tc_initialize(m); }
void decode_string(TCInitialize& m, Bytes data) { decode_tc_initialize(m, data.view); }
std::string encode_json(const TCInitialize& m) { return tc_initialize_json(m); }

}  // namespace

void register_tc_initialize(Module& m) {
  Class<TCInitialize> c(
      m, "TCInitialize",
      doc::join({kDoc, doc::kBuildCalculatorMessage}).c_str());
  def_base_communication<&TCInitialize::base>(c);
  c.message<kTCInitialize>()
      .def<"encode_string", &encode_string>(
          {},
          "The CalculatorInitializeCommunication wire message: the prefix, universe_in, universe_out and "
          "securities. index and total are JSON-only and not emitted.")
      .def<"decode_string", &decode_string>(
          {"data"},
          "Fills the message from its byte form, storing each part as it is read; index and total are "
          "left as they are.")
      .def<"encode_json", &encode_json>(
          {}, "The JSON the worker consumes: {index, total, universe:{universe_in, universe_out}} after the "
              "prefix fields, compact, as bytes.");
}

}  // namespace vdr::py
