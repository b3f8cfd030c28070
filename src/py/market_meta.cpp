// Market metadata: load_market_meta_from_json_str, MarketMeta (one market's
// bundle of reference sheets) and MarketInfo (a bare market-info record).
#include "protocol/market_meta.h"
#include "protocol/market_meta_records.h"

#include "py/binding.h"
#include "py/registry.h"

namespace vdr::py {
namespace {

// Only MarketMetaError is turned into a Python exception carrying its what() text. Any other
// exception passes unchanged to the binding layer.
std::vector<MarketMeta> load_market_meta_from_json_str(Bytes json_bytes) {
  try {
    return load_market_meta(json_bytes.view);
  } catch (const MarketMetaError& e) {
    throw exception_from_string(e.what());
  }
}

// Without a market-info sheet this returns an empty string, which Python sees as b''.
std::string market_code(const MarketMeta& m) { return m.market_info ? m.market_info->market_code : std::string(); }

// index_data_map supplies the catalogue that names the produced records. The sheets themselves are
// read from m.
std::vector<StructValue> to_sv(const MarketMeta& m, const IndexDataMap& index_data_map) {
  return market_meta_to_records(m, index_data_map);
}

// These getters return references into the sheet, and the binding layer converts them on return.
const std::string& info_market_code(const MarketInfoSheet& s) { return s.market_code; }
const std::string& info_name(const MarketInfoSheet& s) { return s.name; }
int32_t info_trade_day(const MarketInfoSheet& s) { return s.trade_day; }

}  // namespace

void register_market_meta(Module& m) {
  Class<MarketMeta>(m, "MarketMeta",
                    "The reference sheets of one market, read from JSON. It has no constructor:\n"
                    "load_market_meta_from_json_str returns them, and to_sv(index_data_map) turns one into\n"
                    "records.",
                    false)
      .def<"market_code", &market_code>({}, "The market-info sheet's market code, or b'' without that sheet.")
      .def<"to_sv", &to_sv>({"index_data_map"}, "The bundle's sheets as records, by the catalogue's names.");
  // Only getters are bound, so a MarketInfo keeps the values it was created with.
  Class<MarketInfoSheet>(m, "MarketInfo",
                         "A market-info record: market code, name and trade day, read with its get_ methods.\n"
                         "Created with no arguments it is empty (texts b'', trade day 0); it has no setters, and\n"
                         "no function of the module produces or takes one.")
      .def<"get_market_code", &info_market_code>()
      .def<"get_name", &info_name>()
      .def<"get_trade_day", &info_trade_day>();
  m.def<"load_market_meta_from_json_str", &load_market_meta_from_json_str>(
      {"json_bytes"}, "Reads a {\"markets\": [...]} document into one MarketMeta per market.");
}

}  // namespace vdr::py
