/*
 * Renders record sets as the JSON "data" object. write_record_sets_json walks the sets in map
 * order, looks up each key's schema in the catalogue, and groups namespace 0 under "global" and
 * every other namespace under "private". write_schema_object writes each schema's id, short name,
 * revision and records. The record writer calls write_field back with each schema field index, so
 * the field's declared type, not what the slot holds, chooses the JSON kind written.
 */
#include "protocol/tc_data_json.h"

#include <string_view>
#include <variant>

#include "protocol/record_json.h"

namespace vdr {
namespace {

// The schema's last name part: everything after its last "::".
std::string_view short_name(std::string_view qualified) {
  // For "a::b::c" the result is "c"; a name without "::" comes back whole.
  const size_t at = qualified.rfind("::");
  return at == std::string_view::npos ? qualified : qualified.substr(at + 2);
}

// slot is null when the row has fewer fields than the schema, and that case takes the same
// fallback as a slot holding another kind.
void write_field(json::Writer& w, DataType type, const FieldValue* slot) {
  switch (type.code) {
    case 1:  // Int
      if (auto* v = slot ? std::get_if<int32_t>(slot) : nullptr)
        w.int_value(*v);
      else
        w.int_value(0);
      return;
    // An Int slot under a Double field is written as an integer, so 3 renders as 3, not 3.0.
    case 2:  // Double
      if (auto* v = slot ? std::get_if<double>(slot) : nullptr)
        w.double_value(*v);
      else if (auto* i = slot ? std::get_if<int32_t>(slot) : nullptr)
        w.int_value(*i);
      else
        w.double_value(0.0);
      return;
    case 3:  // String
      if (auto* v = slot ? std::get_if<std::string>(slot) : nullptr)
        w.string_value(*v);
      else
        w.string_value("");
      return;
    case 7:  // Int64
      if (auto* v = slot ? std::get_if<int64_t>(slot) : nullptr)
        w.int_value(*v);
      else
        w.int_value(0);
      return;
    // A vector mismatch breaks out of the switch instead of returning, so all four vector types
    // share the empty-array fallback below.
    case 4:  // VInt
      if (auto* v = slot ? std::get_if<std::vector<int32_t>>(slot) : nullptr) return w.int_array(*v);
      break;
    case 5:  // VDouble
      if (auto* v = slot ? std::get_if<std::vector<double>>(slot) : nullptr) return w.double_array(*v);
      break;
    case 6:  // VString
      if (auto* v = slot ? std::get_if<std::vector<std::string>>(slot) : nullptr) return w.string_array(*v);
      break;
    case 8:  // VInt64
      if (auto* v = slot ? std::get_if<std::vector<int64_t>>(slot) : nullptr) return w.int_array(*v);
      break;
    // A code outside 1 to 8 renders null whatever the slot holds.
    default:  // Other(n)
      w.null_value();
      return;
  }
  w.begin_array();  // a vector type without its kind of value
  w.end_array();
}

// One schema object: id, name, revision and the records.
void write_schema_object(json::Writer& w, const IndexMeta& meta, const std::vector<StructValue>& rows) {
  w.begin_object();
  w.key("id");
  w.uint_value(meta.id);
  w.key("name");
  w.string_value(short_name(meta.name));
  w.key("revision");
  w.uint_value(meta.revision);
  w.key("values");
  w.begin_array();

  const json::KeyLayout layout = record_json::layout_of(meta);
  for (const StructValue& row : rows)
    record_json::write_record(w, row, layout, [&](size_t i) {
      write_field(w, meta.fields[i].type, i < row.fields.size() ? &row.fields[i] : nullptr);
    });
  w.end_array();
  w.end_object();
}

}  // namespace

void write_record_sets_json(json::Writer& w, const RecordSets& sets, const IndexSchemaCatalog& catalog) {
  w.begin_object();
  bool global_open = false, private_open = false;
  for (const auto& [key, rows] : sets) {
    const IndexMeta* meta = catalog_get(catalog, key.namespace_id, key.meta_id);
    if (!meta) throw NoSchemaError{key.namespace_id, key.meta_id};
    if (key.namespace_id == 0) {
      if (!global_open) {
        w.key("global");
        w.begin_array();
        global_open = true;
      }
    } else if (!private_open) {
      // Entering the private group closes the global array first, so the two arrays sit side by
      // side in the object.
      if (global_open) w.end_array();
      global_open = false;
      w.key("private");
      w.begin_array();
      private_open = true;
    }
    write_schema_object(w, *meta, rows);
  }
  // At most one array is open here; with no record sets the object stays empty.
  if (global_open || private_open) w.end_array();
  w.end_object();
}

}  // namespace vdr
