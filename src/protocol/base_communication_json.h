// The calculator prefix's members in a JSON object, shared by the data
// message's and the initialise message's renderings:
//
//   "runtime":..,"category":..,"session_id":..,"status":..,"error_code":..,
//   "error_msg":".."
#pragma once

#include "protocol/json_writer.h"

namespace vdr {

// Writes the six members into the object being written; `p` is any type with
// the members runtime, category, session_id, status, error_code and error_msg
// (BaseCommunication, or a test's own).
template <class Prefix>
void write_prefix_members(json::Writer& w, const Prefix& p) {
  w.key("runtime");
  w.uint_value(p.runtime);
  w.key("category");
  w.uint_value(p.category);
  w.key("session_id");
  w.int_value(p.session_id);
  w.key("status");
  w.int_value(p.status);
  w.key("error_code");
  w.int_value(p.error_code);
  w.key("error_msg");
  w.string_value(p.error_msg);
}

}  // namespace vdr
