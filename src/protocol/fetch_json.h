// The JSON rendering of fetched rows:
//
//   {"data":{"":[{"id":..,"name":..,"revision":..,"values":[row, ...]}]}}
//
// every row as {"market","code","_stock_code","time_tag","granularity", then
// one key per schema field}, all rows under the schema of the first row's
// (namespace, meta id). Without rows, a catalogue, or that schema in it, the
// document is {"data":{}}.
#pragma once

#include <span>
#include <string>

#include "protocol/catalog.h"
#include "protocol/struct_value.h"

namespace vdr {

// `catalog` may be null (none attached).
std::string rows_to_json(std::span<const StructValue> rows, const IndexSchemaCatalog* catalog);

}  // namespace vdr
