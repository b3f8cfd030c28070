// Market metadata bundles: the reference sheets of one market (market info,
// holidays, securities, dividends, stocks, commodities, futures) read from
// the platform's JSON document.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/commission.h"

namespace vdr {

// A failure of the metadata reader; its message is the whole text raised.
class MarketMetaError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Policy name -> (begin, end) HHMM pairs, sorted by begin.
using PeriodsMap = std::map<std::string, std::vector<std::pair<int32_t, int32_t>>>;
using TextMap = std::map<std::string, std::string>;

struct SheetHeader {
  std::string market_code;
  int32_t rev = 0;
  int32_t trade_day = 0;
  uint64_t time_tag = 0;
};

struct MarketInfoSheet : SheetHeader {
  std::string name;
  int32_t time_zone = 0;
  std::string currency;
  int32_t begin_day = 0;
  int32_t start_day = 0;
  PeriodsMap trading_period;
  TextMap extra;
  std::map<std::string, int32_t> revs;
};

struct HolidaySheet : SheetHeader {
  std::vector<int32_t> days;
};

struct Margin {
  double long_rate = 0.0;
  int32_t long_type = 0;
  double short_rate = 0.0;
  int32_t short_type = 0;
  int32_t algorithm = 0;
};

struct SecurityRow {
  std::string code, name, abbreviation;
  int32_t category = 0, state = 0;
  double last_close = 0.0, dividend_ratio = 0.0;
  int32_t lists_at = 0;
  std::vector<int32_t> suspend;
};

struct DividendRow {
  std::string code;
  int32_t operation = 0;
  double bonus = 0.0, interest = 0.0, allotment = 0.0, allotment_price = 0.0, bonus_share = 0.0;
};

struct StockRow {
  std::string code, name;
  std::vector<std::string> historical_names;
  std::vector<int32_t> historical_name_days;
  int32_t list_day = 0;
  int64_t begin_shares = 0, list_shares = 0;
  double list_price = 0.0;
  int64_t unlimit_shares = 0, limit_shares = 0;
};

struct CommodityRow {
  std::string code, name;
  std::vector<std::string> historical_names;
  std::vector<int32_t> historical_name_days;
  PeriodsMap trade_period;
  std::string uom;
  int32_t volume_multiplier = 0;
  double surge_limit = 0.0, plunge_limit = 0.0;
  Margin margin;
  Commission commission;
  int32_t settlement_day_ord = 0, last_trade_day_ord = 0;
  double min_variation_unit = 0.0;
  std::string delivery_month_ord;
  TextMap extra;
};

struct FuturesRow {
  std::string code, name, commodity;
  PeriodsMap trade_period;
  std::string uom;
  int32_t volume_multiplier = 0, max_market_order_vol = 0, min_market_order_vol = 0, max_limit_order_vol = 0,
          min_limit_order_vol = 0;
  Margin margin;
  Commission commission;
  double price_tick = 0.0;
  int32_t expires_at = 0, start_delivery_date = 0, end_delivery_date = 0;
  std::string real_contract_code;
  TextMap extra;
};

// The row tables keyed by code (byte-wise ascending; a repeated code keeps
// the later row) and the dividends in document order.
template <class Row>
struct Table : SheetHeader {
  std::map<std::string, Row> rows;
};
struct DividendTable : SheetHeader {
  std::vector<DividendRow> rows;
};

struct MarketMeta {
  std::optional<MarketInfoSheet> market_info;
  std::optional<HolidaySheet> holidays;
  std::optional<Table<SecurityRow>> securities;
  std::optional<DividendTable> dividends;
  std::optional<Table<StockRow>> stocks;
  std::optional<Table<CommodityRow>> commodities;
  std::optional<Table<FuturesRow>> futures;
};

// Reads the document {"markets": [...]}: one bundle per element. Throws
// MarketMetaError with the message to raise.
std::vector<MarketMeta> load_market_meta(std::string_view json);

}  // namespace vdr
