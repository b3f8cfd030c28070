/*
 * Reads the platform's market-metadata JSON into MarketMeta bundles, one per element of the
 * top-level "markets" array. Each sheet reader takes its header first, where rev and market_code
 * are required, then reads either plain fields or, for the row tables, parallel column arrays
 * indexed by row. Many values arrive as JSON text inside strings and are parsed a second time by
 * embedded(). Those values and most cells fall back to empty or zero instead of failing. A missing
 * required field, a missing column or a missing markets array throws MarketMetaError. Integers
 * bound for int32_t keep only their low 32 bits.
 */
#include "protocol/market_meta.h"

#include <algorithm>
#include <limits>

#include "protocol/json_read.h"

namespace vdr {

namespace {

using Json = nlohmann::json;

// ---- scalar conversions ---------------------------------------------------------

// A JSON integer within signed 64 bits.
std::optional<int64_t> as_i64(const Json& j) {
  // nlohmann's is_number_integer is also true for unsigned values, so the unsigned case must be
  // checked first. A value above the signed 64-bit range yields nothing: 2^63 is refused, while
  // 2^63 - 1 passes.
  if (j.is_number_unsigned()) {
    const uint64_t u = j.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  // Floats, strings, booleans, null, arrays and objects all yield nothing.
  if (j.is_number_integer()) return j.get<int64_t>();
  return std::nullopt;
}

// Any JSON integer's low 32 (or 64) bits.
std::optional<int64_t> low_bits(const Json& j) {
  // Unlike as_i64, nothing is refused here. An unsigned value above the signed range wraps, so
  // 18446744073709551615 becomes -1.
  if (j.is_number_unsigned()) return static_cast<int64_t>(j.get<uint64_t>());
  if (j.is_number_integer()) return j.get<int64_t>();
  return std::nullopt;
}
// Keeps the low 32 bits as two's complement: 4294967301 (2^32 + 5) gives 5, and 2147483648 gives
// -2147483648.
int32_t low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// Null when the key is absent. The pointer refers into obj and is valid only while obj is.
const Json* member(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// Throws when the key is absent or is not an integer within signed 64 bits. An accepted value is
// still cut to 32 bits, so 4294967297 reads as 1.
int32_t required_int(const Json& obj, const char* key) {
  const Json* j = member(obj, key);
  std::optional<int64_t> v = j ? as_i64(*j) : std::nullopt;
  if (!v) throw MarketMetaError(std::string("missing/!int field '") + key + "'");
  return low32(*v);
}

// Only a JSON string passes; a number is not converted to text. The message names the key.
std::string required_string(const Json& obj, const char* key) {
  const Json* j = member(obj, key);
  if (!j || !j->is_string()) throw MarketMetaError(std::string("missing/!string field '") + key + "'");
  return j->get<std::string>();
}

const Json& required_array(const Json& obj, const char* key) {
  const Json* j = member(obj, key);
  if (!j || !j->is_array()) throw MarketMetaError(std::string("missing/!array field '") + key + "'");
  return *j;
}

// rev and market_code are read first, so a sheet missing both reports rev. trade_day and time_tag
// are optional and stay 0 when absent or of an unusable type.
void read_header(const Json& obj, SheetHeader& h) {
  h.rev = required_int(obj, "rev");
  h.market_code = required_string(obj, "market_code");
  // A trade_day that is not an integer, or lies outside signed 64 bits, is ignored rather than
  // refused.
  if (const Json* j = member(obj, "trade_day"))
    if (auto v = as_i64(*j)) h.trade_day = low32(*v);
  // time_tag accepts any unsigned integer or a non-negative signed one. A negative value such as
  // -1 leaves 0 instead of wrapping.
  if (const Json* j = member(obj, "time_tag")) {
    if (j->is_number_unsigned())
      h.time_tag = j->get<uint64_t>();
    else if (j->is_number_integer() && j->get<int64_t>() >= 0)
      h.time_tag = static_cast<uint64_t>(j->get<int64_t>());
  }
}

// ---- JSON held in strings ---------------------------------------------------------

std::optional<Json> embedded(const Json& j) {
  // For values that carry JSON as text. A non-string, or text for which parse_json_or_nothing
  // gives nothing, yields nothing, so callers turn bad text into an empty result rather than an
  // error.
  if (!j.is_string()) return std::nullopt;
  return parse_json_or_nothing(j.get_ref<const std::string&>());
}

// Expects text such as {"day":[[1300,1500],[930,1130]]}, which yields day ->
// (930,1130),(1300,1500) after the sort by begin.
PeriodsMap periods_from(const Json& text) {
  PeriodsMap out;
  auto doc = embedded(text);
  if (!doc || !doc->is_object()) return out;
  for (const auto& [name, value] : doc->items()) {
    // The entry is created before the value is checked. A name whose value is not an array
    // therefore still appears, with an empty list.
    auto& list = out[name];
    list.clear();
    if (!value.is_array()) continue;
    for (const Json& e : value) {
      // Pairs that are not two-element arrays are skipped. A bound that is not an integer becomes
      // 0; other bounds keep their low 32 bits.
      if (!e.is_array() || e.size() != 2) continue;
      auto bound = [](const Json& x) { return low32(low_bits(x).value_or(0)); };
      list.emplace_back(bound(e[0]), bound(e[1]));
    }
    // stable_sort keeps pairs with equal begins in document order.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  return out;
}

TextMap text_map_of(const Json& obj) {
  TextMap out;
  if (!obj.is_object()) return out;
  // Every key is kept. A value that is not a string becomes the empty string, so {"a":1} gives a
  // -> "".
  for (const auto& [key, value] : obj.items()) out[key] = value.is_string() ? value.get<std::string>() : std::string();
  return out;
}

std::map<std::string, int32_t> revs_from(const Json& text) {
  std::map<std::string, int32_t> out;
  auto doc = embedded(text);
  if (!doc || !doc->is_object()) return out;
  // Unlike text_map_of, this drops a key whose value is not an integer.
  for (const auto& [key, value] : doc->items())
    if (auto v = low_bits(value)) out[key] = low32(*v);
  return out;
}

std::vector<int32_t> int_elements(const Json& arr) {
  std::vector<int32_t> out;
  // Non-integer elements are skipped, so later values move up: [1,"x",3] gives {1,3}.
  for (const Json& e : arr)
    if (auto v = low_bits(e)) out.push_back(low32(*v));
  return out;
}

// Expects text holding an object of the form {"days":[...]}. Any other shape gives an empty list.
std::vector<int32_t> suspend_from(const Json& text) {
  auto doc = embedded(text);
  if (!doc || !doc->is_object()) return {};
  const Json* days = member(*doc, "days");
  if (!days || !days->is_array()) return {};
  return int_elements(*days);
}

std::vector<std::string> names_from(const Json& text) {
  std::vector<std::string> out;
  auto doc = embedded(text);
  if (!doc || !doc->is_array()) return out;
  // A non-string element becomes the empty string, so every name keeps its position in the list.
  for (const Json& e : *doc) out.push_back(e.is_string() ? e.get<std::string>() : std::string());
  return out;
}

// Text holding a bare array of integers. Non-integers are skipped as in int_elements.
std::vector<int32_t> days_from(const Json& text) {
  auto doc = embedded(text);
  if (!doc || !doc->is_array()) return {};
  return int_elements(*doc);
}

Margin margin_from(const Json& text) {
  Margin m;
  auto doc = embedded(text);
  if (!doc || !doc->is_object()) return m;
  // A rate is taken only when the key holds a number; otherwise the default stays.
  auto rate = [&](const char* key, double& out) {
    if (const Json* j = member(*doc, key); j && j->is_number()) out = j->get<double>();
  };
  // A type is taken only when it is an integer from 0 to 2. A value such as 3 or -1 leaves the
  // default 0.
  auto kind = [&](const char* key, int32_t& out) {
    if (const Json* j = member(*doc, key))
      if (auto v = as_i64(*j); v && *v >= 0 && *v <= 2) out = static_cast<int32_t>(*v);
  };
  rate("long_rate", m.long_rate);
  kind("long_type", m.long_type);
  rate("short_rate", m.short_rate);
  kind("short_type", m.short_type);
  kind("algorithm", m.algorithm);
  return m;
}

Commission commission_from(const Json& text) {
  Commission c;
  auto doc = embedded(text);
  if (!doc || !doc->is_object()) return c;
  auto number = [&](const std::string& key) -> std::optional<double> {
    if (const Json* j = member(*doc, key.c_str()); j && j->is_number()) return j->get<double>();
    return std::nullopt;
  };
  // For group g, the pair is left as constructed when there is no integer g_type. A single g_rate
  // goes to by_volume when the type is 1, and to by_money for any other type, leaving the other
  // side untouched. Without g_rate, both split keys are read, each defaulting to 0.0. For example,
  // {"open_type":1,"open_rate":0.5} sets open_rate_by_volume to 0.5.
  auto group = [&](const std::string& g, double& by_volume, double& by_money) {
    const Json* type = member(*doc, (g + "_type").c_str());
    if (!type) return;
    const std::optional<int64_t> t = low_bits(*type);
    if (!t) return;
    if (auto rate = number(g + "_rate")) {
      (*t == 1 ? by_volume : by_money) = *rate;
      return;
    }
    by_volume = number(g + "_rate_by_volume").value_or(0.0);
    by_money = number(g + "_rate_by_money").value_or(0.0);
  };
  group("open", c.open_rate_by_volume, c.open_rate_by_money);
  group("close", c.close_rate_by_volume, c.close_rate_by_money);
  group("today_close", c.today_close_rate_by_volume, c.today_close_rate_by_money);
  group("order", c.order_rate_by_volume, c.order_rate_by_money);
  return c;
}

// ---- the sheets -----------------------------------------------------------------------

MarketInfoSheet read_market_info(const Json& obj) {
  MarketInfoSheet s;
  read_header(obj, s);
  s.name = required_string(obj, "name");
  s.time_zone = required_int(obj, "time_zone");
  s.currency = required_string(obj, "currency");
  s.begin_day = required_int(obj, "begin_day");
  s.start_day = required_int(obj, "start_day");
  // trading_period and revs must be strings, but their contents are parsed leniently: text that is
  // not a JSON object gives an empty map, not an error. Wrapping the text back into Json lets
  // periods_from and revs_from take the same kind of input as table cells.
  s.trading_period = periods_from(Json(required_string(obj, "trading_period")));
  // extra is optional here. Unlike the tables' extra column, it is JSON text inside a string; a
  // missing or unparsable value leaves the map empty.
  if (const Json* extra = member(obj, "extra"); extra && extra->is_string())
    if (auto doc = embedded(*extra)) s.extra = text_map_of(*doc);
  s.revs = revs_from(Json(required_string(obj, "revs")));
  return s;
}

HolidaySheet read_holidays(const Json& obj) {
  HolidaySheet s;
  read_header(obj, s);
  // Here days is a required plain array, not text. Its non-integer elements are dropped.
  s.days = int_elements(required_array(obj, "days"));
  return s;
}

// The columns of a table: each a required array, read in order; row i takes
// element i of each, or the default when it is missing or of the wrong type.
class Columns {
 public:
  // Holds a reference, so a Columns must not outlive the object it reads from.
  explicit Columns(const Json& obj) : obj_(obj) {}
  const Json& column(const char* key) { return required_array(obj_, key); }

 private:
  const Json& obj_;
};

// Null past the end of a column, so a shorter column gives defaults for its last rows instead of
// failing.
const Json* cell(const Json& column, size_t i) { return i < column.size() ? &column[i] : nullptr; }

std::string text_cell(const Json& col, size_t i) {
  const Json* c = cell(col, i);
  return c && c->is_string() ? c->get<std::string>() : std::string();
}
int32_t int_cell(const Json& col, size_t i) {
  const Json* c = cell(col, i);
  return c ? low32(low_bits(*c).value_or(0)) : 0;
}
int64_t int64_cell(const Json& col, size_t i) {
  const Json* c = cell(col, i);
  return c ? low_bits(*c).value_or(0) : 0;
}
double real_cell(const Json& col, size_t i) {
  const Json* c = cell(col, i);
  return c && c->is_number() ? c->get<double>() : 0.0;
}
// Values outside 0..max become 0, checked after the 32-bit cut. With max 3, the value 4 gives 0,
// but 4294967298 cuts to 2 and is kept.
int32_t ranged_cell(const Json& col, size_t i, int32_t max) {
  const int32_t v = int_cell(col, i);
  return v >= 0 && v <= max ? v : 0;
}
const Json& json_cell(const Json& col, size_t i) {
  // A shared null stands in for a missing cell so that a reference can still be returned. The
  // readers of embedded text see it as a non-string and give empty results.
  static const Json kNull;
  const Json* c = cell(col, i);
  return c ? *c : kNull;
}
// The extra column holds objects directly, unlike the market sheet's extra text. Anything other
// than an object gives an empty map.
TextMap extra_cell(const Json& col, size_t i) { return text_map_of(json_cell(col, i)); }

Table<SecurityRow> read_securities(const Json& obj) {
  Table<SecurityRow> t;
  read_header(obj, t);
  Columns c(obj);
  // Every column is fetched before the loop, so a missing or non-array column throws even when the
  // table has no rows.
  const Json &code = c.column("code"), &name = c.column("name"), &abbr = c.column("abbreviation"),
             &category = c.column("category"), &state = c.column("state"), &last_close = c.column("last_close"),
             &ratio = c.column("dividend_ratio"), &lists_at = c.column("lists_at"), &suspend = c.column("suspend");
  // The code column sets the row count. Surplus elements in longer columns are ignored.
  for (size_t i = 0; i < code.size(); ++i) {
    SecurityRow r;
    r.code = text_cell(code, i);
    r.name = text_cell(name, i);
    r.abbreviation = text_cell(abbr, i);
    r.category = ranged_cell(category, i, 10);
    r.state = ranged_cell(state, i, 3);
    r.last_close = real_cell(last_close, i);
    r.dividend_ratio = real_cell(ratio, i);
    r.lists_at = int_cell(lists_at, i);
    r.suspend = suspend_from(json_cell(suspend, i));
    // Rows are keyed by code. A later row with the same code replaces the earlier one, and a row
    // without a string code is stored under the empty string.
    t.rows.insert_or_assign(r.code, std::move(r));
  }
  return t;
}

DividendTable read_dividends(const Json& obj) {
  DividendTable t;
  read_header(obj, t);
  Columns c(obj);
  const Json &code = c.column("code"), &operation = c.column("operation"), &bonus = c.column("bonus"),
             &interest = c.column("interest"), &allotment = c.column("allotment"),
             &allotment_price = c.column("allotment_price"), &bonus_share = c.column("bonus_share");
  for (size_t i = 0; i < code.size(); ++i) {
    DividendRow r;
    r.code = text_cell(code, i);
    r.operation = ranged_cell(operation, i, 3);
    r.bonus = real_cell(bonus, i);
    r.interest = real_cell(interest, i);
    r.allotment = real_cell(allotment, i);
    r.allotment_price = real_cell(allotment_price, i);
    r.bonus_share = real_cell(bonus_share, i);
    // Dividends stay a list, so repeated codes are kept and document order is preserved.
    t.rows.push_back(std::move(r));
  }
  return t;
}

Table<StockRow> read_stocks(const Json& obj) {
  Table<StockRow> t;
  read_header(obj, t);
  Columns c(obj);
  const Json &code = c.column("code"), &name = c.column("name"), &names = c.column("historical_names"),
             &name_days = c.column("historical_name_days"), &list_day = c.column("list_day"),
             &begin_shares = c.column("begin_shares"), &list_shares = c.column("list_shares"),
             &list_price = c.column("list_price"), &unlimit = c.column("unlimit_shares"),
             &limit = c.column("limit_shares");
  for (size_t i = 0; i < code.size(); ++i) {
    StockRow r;
    r.code = text_cell(code, i);
    r.name = text_cell(name, i);
    r.historical_names = names_from(json_cell(names, i));
    r.historical_name_days = days_from(json_cell(name_days, i));
    r.list_day = int_cell(list_day, i);
    // Share counts keep all 64 bits instead of being cut to 32.
    r.begin_shares = int64_cell(begin_shares, i);
    r.list_shares = int64_cell(list_shares, i);
    r.list_price = real_cell(list_price, i);
    r.unlimit_shares = int64_cell(unlimit, i);
    r.limit_shares = int64_cell(limit, i);
    t.rows.insert_or_assign(r.code, std::move(r));
  }
  return t;
}

Table<CommodityRow> read_commodities(const Json& obj) {
  Table<CommodityRow> t;
  read_header(obj, t);
  Columns c(obj);
  const Json &code = c.column("code"), &name = c.column("name"), &names = c.column("historical_names"),
             &name_days = c.column("historical_name_days"), &period = c.column("trade_period"),
             &uom = c.column("uom"), &multiplier = c.column("volume_multiplier"),
             &surge = c.column("surge_limit"), &plunge = c.column("plunge_limit"), &margin = c.column("margin"),
             &commission = c.column("commission"), &settlement = c.column("settlement_day_ord"),
             &last_trade = c.column("last_trade_day_ord"), &unit = c.column("min_variation_unit"),
             &delivery = c.column("delivery_month_ord"), &extra = c.column("extra");
  for (size_t i = 0; i < code.size(); ++i) {
    CommodityRow r;
    r.code = text_cell(code, i);
    r.name = text_cell(name, i);
    r.historical_names = names_from(json_cell(names, i));
    r.historical_name_days = days_from(json_cell(name_days, i));
    r.trade_period = periods_from(json_cell(period, i));
    r.uom = text_cell(uom, i);
    r.volume_multiplier = int_cell(multiplier, i);
    r.surge_limit = real_cell(surge, i);
    r.plunge_limit = real_cell(plunge, i);
    r.margin = margin_from(json_cell(margin, i));
    r.commission = commission_from(json_cell(commission, i));
    r.settlement_day_ord = int_cell(settlement, i);
    r.last_trade_day_ord = int_cell(last_trade, i);
    r.min_variation_unit = real_cell(unit, i);
    // delivery_month_ord is read as text, so a number in this column gives the empty string.
    r.delivery_month_ord = text_cell(delivery, i);
    r.extra = extra_cell(extra, i);
    t.rows.insert_or_assign(r.code, std::move(r));
  }
  return t;
}

Table<FuturesRow> read_futures(const Json& obj) {
  Table<FuturesRow> t;
  read_header(obj, t);
  Columns c(obj);
  const Json &code = c.column("code"), &name = c.column("name"), &commodity = c.column("commodity"),
             &period = c.column("trade_period"), &uom = c.column("uom"),
             &multiplier = c.column("volume_multiplier"), &max_market = c.column("max_market_order_vol"),
             &min_market = c.column("min_market_order_vol"), &max_limit = c.column("max_limit_order_vol"),
             &min_limit = c.column("min_limit_order_vol"), &margin = c.column("margin"),
             &commission = c.column("commission"), &tick = c.column("price_tick"),
             &expires = c.column("expires_at"), &start = c.column("start_delivery_date"),
             &end = c.column("end_delivery_date"), &real_code = c.column("real_contract_code"),
             &extra = c.column("extra");
  for (size_t i = 0; i < code.size(); ++i) {
    FuturesRow r;
    r.code = text_cell(code, i);
    r.name = text_cell(name, i);
    r.commodity = text_cell(commodity, i);
    r.trade_period = periods_from(json_cell(period, i));
    r.uom = text_cell(uom, i);
    r.volume_multiplier = int_cell(multiplier, i);
    r.max_market_order_vol = int_cell(max_market, i);
    r.min_market_order_vol = int_cell(min_market, i);
    r.max_limit_order_vol = int_cell(max_limit, i);
    r.min_limit_order_vol = int_cell(min_limit, i);
    r.margin = margin_from(json_cell(margin, i));
    r.commission = commission_from(json_cell(commission, i));
    r.price_tick = real_cell(tick, i);
    r.expires_at = int_cell(expires, i);
    r.start_delivery_date = int_cell(start, i);
    r.end_delivery_date = int_cell(end, i);
    r.real_contract_code = text_cell(real_code, i);
    r.extra = extra_cell(extra, i);
    t.rows.insert_or_assign(r.code, std::move(r));
  }
  return t;
}

// The sheet under `key` when present and an object.
template <class Reader>
auto sheet(const Json& market, const char* key, Reader read) -> std::optional<decltype(read(market))> {
  // A missing or non-object sheet is simply absent. A sheet that is present but malformed throws
  // out of read, which fails the whole load.
  const Json* j = member(market, key);
  if (!j || !j->is_object()) return std::nullopt;
  return read(*j);
}

}  // namespace

std::vector<MarketMeta> load_market_meta(std::string_view json) {
  JsonParse doc = parse_json(json);
  // The message carries a fixed prefix ahead of the parser's own error text.
  if (doc.error) throw MarketMetaError("load_market_meta_from_json_str: bad JSON: " + *doc.error);
  // A top level that is not an object is reported the same way as a missing markets key.
  const Json* markets = doc.value.is_object() ? member(doc.value, "markets") : nullptr;
  if (!markets || !markets->is_array())
    throw MarketMetaError("load_market_meta_from_json_str: top-level 'markets' array missing");
  std::vector<MarketMeta> out;
  out.reserve(markets->size());
  for (const Json& m : *markets) {
    MarketMeta meta;
    // A non-object element still yields an empty bundle, so bundle i always matches element i of
    // markets.
    if (m.is_object()) {
      meta.market_info = sheet(m, "market_info", read_market_info);
      meta.holidays = sheet(m, "holidays", read_holidays);
      meta.securities = sheet(m, "securities", read_securities);
      meta.dividends = sheet(m, "dividends", read_dividends);
      meta.stocks = sheet(m, "stocks", read_stocks);
      meta.commodities = sheet(m, "commodities", read_commodities);
      meta.futures = sheet(m, "futures", read_futures);
    }
    out.push_back(std::move(meta));
  }
  return out;
}

}  // namespace vdr
