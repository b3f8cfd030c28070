// The JSON object of one record under its schema row, shared by the fetch
// reply's rendering and the calculator data message's:
//
//   {"market":..,"code":..,"_stock_code":..,"time_tag":..,"granularity":..,
//    <one key per schema field>}
//
// "code" and "_stock_code" both carry the stock code. A field named like an
// earlier key replaces that key's value in that key's place (json::KeyLayout).
// How a field's slot renders is the caller's: each rendering has its own rule
// for empty slots, mismatched kinds and unknown types.
#pragma once

#include <string_view>
#include <vector>

#include "protocol/catalog.h"
#include "protocol/json_writer.h"
#include "protocol/struct_value.h"

namespace vdr::record_json {

// The keys before the schema's fields.
constexpr size_t kHeaderKeys = 5;

// The key layout of every record under `meta`.
inline json::KeyLayout layout_of(const IndexMeta& meta) {
  std::vector<std::string_view> names = {"market", "code", "_stock_code", "time_tag", "granularity"};
  names.reserve(kHeaderKeys + meta.fields.size());
  for (const IndexMetaField& f : meta.fields) names.emplace_back(f.name);
  return json::KeyLayout(names);
}

// Writes the record object; write_field(i) writes the value of schema field i.
template <class WriteField>
void write_record(json::Writer& w, const StructValue& row, const json::KeyLayout& layout, WriteField&& write_field) {
  w.begin_object();
  for (size_t j = 0; j < layout.size(); ++j) {
    w.key(layout.key(j));
    const size_t src = layout.source(j);
    switch (src) {
      case 0:
        w.string_value(row.header.market);
        break;
      case 1:
      case 2:
        w.string_value(row.header.stock_code);
        break;
      case 3:
        w.uint_value(row.header.time_tag);
        break;
      case 4:
        w.uint_value(row.header.granularity);
        break;
      default:
        write_field(src - kHeaderKeys);
    }
  }
  w.end_object();
}

}  // namespace vdr::record_json
