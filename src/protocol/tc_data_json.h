// The JSON rendering of a calculator data message: its prefix, then its
// record sets grouped as "global" (namespace 0) and "private" (every other
// namespace), each record rendered against its schema row. Streamed through
// the JSON writer; no document tree is built.
//
//   {"runtime":..,"category":..,"session_id":..,"status":..,"error_code":..,
//    "error_msg":"..","data":{"global":[{"id":..,"name":"..","revision":..,
//    "values":[{"market":"..","code":"..","_stock_code":"..","time_tag":..,
//    "granularity":..,<one key per schema field>},...]},...],"private":[...]}}
//
// A record's slot i renders the schema's field i, by the field's declared
// type: a slot of another kind (or a missing slot) renders the type's empty
// value (0, 0.0, "", []), except that an Int slot under a Double field renders
// the integer; NaN and the infinities render as null; a field of an unknown
// type renders null. A field named like an earlier key of the record object
// replaces that key's value in that key's place.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "protocol/base_communication_json.h"
#include "protocol/catalog.h"
#include "protocol/json_writer.h"
#include "protocol/struct_value.h"

namespace vdr {

// Record sets keyed by (namespace, meta id), in key order.
using RecordSets = std::map<SchemaKey, std::vector<StructValue>>;

// A record set whose key has no schema row in the catalogue.
struct NoSchemaError {
  uint16_t namespace_id;
  uint32_t meta_id;
};

// Writes the value of "data": the record sets as described above. Throws
// NoSchemaError for the first record set without a schema.
void write_record_sets_json(json::Writer& w, const RecordSets& sets, const IndexSchemaCatalog& catalog);

// The whole document, given the prefix fields (a type with the members
// runtime, category, session_id, status, error_code and error_msg).
template <class Prefix>
void write_tc_data_json(std::string& out, const Prefix& p, const RecordSets& sets, const IndexSchemaCatalog& catalog) {
  json::Writer w(out, json::NonFinite::Null);
  w.begin_object();
  write_prefix_members(w, p);
  w.key("data");
  write_record_sets_json(w, sets, catalog);
  w.end_object();
}

}  // namespace vdr
