/*
 * Renders decoded rows as one JSON document. The schema is looked up from the first row's header,
 * and each row goes through record_json::write_record. That function calls back once per schema
 * field index, so a slot is written by the kind of value it holds. A slot that is empty or missing
 * instead gets a default text chosen by the field's declared schema type.
 */
#include "protocol/fetch_json.h"

#include <cmath>
#include <string_view>
#include <vector>

#include "protocol/json_writer.h"
#include "protocol/record_json.h"

namespace vdr {

namespace {

// The value of an Empty or missing slot, by the field's declared type.
std::string_view default_value(DataType t) {
  // Int and Int64 default to 0, Double to 0.0, and String to an empty string. Every other kind
  // falls to [], which covers the list kinds.
  switch (t.kind()) {
    case FieldKind::Int:
    case FieldKind::Int64:
      return "0";
    case FieldKind::Double:
      return "0.0";
    case FieldKind::String:
      return "\"\"";
    default:
      return "[]";
  }
}

void write_slot(json::Writer& w, const FieldValue& v, std::string_view empty) {
  // An Empty slot writes the schema default as raw JSON text. This is why the defaults carry their
  // own quotes and brackets.
  switch (kind_of(v)) {
    case FieldKind::Empty:
      w.raw_value(empty);
      return;
    case FieldKind::Int:
      w.int_value(std::get<int32_t>(v));
      return;
    case FieldKind::Double:
      w.double_value(std::get<double>(v));
      return;
    case FieldKind::String:
      w.string_value(std::get<std::string>(v));
      return;
    case FieldKind::VInt:
      w.int_array(std::get<std::vector<int32_t>>(v));
      return;
    case FieldKind::VDouble:
      w.double_array(std::get<std::vector<double>>(v));
      return;
    case FieldKind::VString:
      w.string_array(std::get<std::vector<std::string>>(v));
      return;
    case FieldKind::Int64:
      w.int_value(std::get<int64_t>(v));
      return;
    case FieldKind::VInt64:
      w.int_array(std::get<std::vector<int64_t>>(v));
      return;
  }
}

}  // namespace

std::string rows_to_json(std::span<const StructValue> rows, const IndexSchemaCatalog* catalog) {
  const IndexMeta* meta = nullptr;
  // Only the first row picks the schema. Later rows are written under it even if their namespace
  // or meta id differ.
  if (!rows.empty() && catalog)
    meta = catalog_get(*catalog, rows.front().header.namespace_id, rows.front().header.meta_id);
  std::string out;
  json::Writer w(out, json::NonFinite::Null);
  w.begin_object();
  w.key("data");
  w.begin_object();
  if (meta) {
    std::vector<std::string_view> defaults;
    defaults.reserve(meta->fields.size());
    for (const IndexMetaField& f : meta->fields) defaults.push_back(default_value(f.type));
    const json::KeyLayout layout = record_json::layout_of(*meta);
    // The reservation is only an estimate to limit regrowth of the output string. A low guess
    // costs reallocations, not correctness.
    out.reserve(64 + rows.size() * (32 + 24 * (record_json::kHeaderKeys + meta->fields.size())));
    w.key("");
    w.begin_array();
    w.begin_object();
    w.key("id");
    w.uint_value(meta->id);
    w.key("name");
    w.string_value(meta->name);
    w.key("revision");
    w.uint_value(meta->revision);
    w.key("values");
    w.begin_array();
    for (const StructValue& row : rows)
      record_json::write_record(w, row, layout, [&](size_t field) {
        if (field < row.fields.size())
          write_slot(w, row.fields[field], defaults[field]);
        else
          w.raw_value(defaults[field]);
      });
    w.end_array();
    w.end_object();
    w.end_array();
  }
  // With no schema found, nothing was written inside "data", so it closes as an empty object.
  w.end_object();
  w.end_object();
  return out;
}

}  // namespace vdr
