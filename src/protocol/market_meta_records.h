// Market metadata as records: one StructValue per sheet, tables laid out
// column-wise in vector fields, nested values as compact JSON text. The
// schema ids come from a snapshot of the catalogue's names.
#pragma once

#include <vector>

#include "protocol/index_data_map.h"
#include "protocol/market_meta.h"
#include "protocol/struct_value.h"

namespace vdr {

// The records of the sheets present whose "<prefix>::<Sheet>" name the map
// holds, in the order Market, Holiday, Security, Dividend, Stock, Commodity,
// Futures. The prefix is that of the map's first name ("global" when empty).
std::vector<StructValue> market_meta_to_records(const MarketMeta& meta, const IndexDataMap& names);

// The JSON forms of the nested values (exposed for tests).
std::string periods_json(const PeriodsMap& m);
std::string margin_json(const Margin& m);
std::string commission_json(const Commission& c);

}  // namespace vdr
