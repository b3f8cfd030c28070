/*
 * Turns a MarketMeta bundle into StructValue records, one for each sheet that is present and whose
 * schema name is found in the index map. Each record starts from the sheet header, and its fields
 * are then filled by index. The market and holiday sheets are filled field by field. The row
 * tables go through TableFields as rev, trade_day and then one vector per column, in row order.
 * Nested values such as trading periods, margins, commissions, lists and text maps are written as
 * JSON text through json::Writer, in the shapes market_meta.cpp reads for periods, margins, name
 * and day lists, and suspend days.
 */
#include "protocol/market_meta_records.h"

#include <string_view>

#include "protocol/json_writer.h"

namespace vdr {

namespace {

// Every record's market field carries this fixed name; the sheet's own market_code goes to
// stock_code instead.
constexpr std::string_view kMarket = "TRELLITH";

// Reals of these renderings write NaN and the infinities as 0.0.
std::string render(auto&& body) {
  std::string out;
  json::Writer w(out, json::NonFinite::Zero);
  body(w);
  return out;
}

// Keys come out in std::map order, ascending byte-wise.
std::string text_map_json(const TextMap& m) {
  return render([&](json::Writer& w) {
    w.begin_object();
    for (const auto& [k, x] : m) {
      w.key(k);
      w.string_value(x);
    }
    w.end_object();
  });
}

// The same object shape that revs_from reads: one integer per key.
std::string revs_json(const std::map<std::string, int32_t>& m) {
  return render([&](json::Writer& w) {
    w.begin_object();
    for (const auto& [k, x] : m) {
      w.key(k);
      w.int_value(x);
    }
    w.end_object();
  });
}

// Wraps the list as {"days":[...]}, the shape suspend_from expects.
std::string days_json(const std::vector<int32_t>& days) {
  return render([&](json::Writer& w) {
    w.begin_object();
    w.key("days");
    w.int_array(days);
    w.end_object();
  });
}

// A bare array, the shape names_from reads; int_list_json below writes the shape days_from reads.
std::string string_list_json(const std::vector<std::string>& v) {
  return render([&](json::Writer& w) { w.string_array(v); });
}

std::string int_list_json(const std::vector<int32_t>& v) {
  return render([&](json::Writer& w) { w.int_array(v); });
}

// A record of the sheet's header and `n` empty fields.
StructValue record(const SheetHeader& h, SchemaKey key, size_t n) {
  // The namespace and meta ids come from the schema key looked up by name; time_tag is copied from
  // the sheet.
  StructHeader header;
  header.namespace_id = key.namespace_id;
  header.meta_id = key.meta_id;
  header.time_tag = h.time_tag;
  header.market = std::string(kMarket);
  header.stock_code = h.market_code;
  return StructValue::from_header(std::move(header), n);
}

// Fills the fields of a table record in order: rev, trade_day, then one
// vector per column.
class TableFields {
 public:
  // rev and trade_day always take fields 0 and 1. The record must therefore have 2 fields plus one
  // per column call; Security uses 2 + 9 = 11.
  TableFields(StructValue& sv, const SheetHeader& h) : sv_(sv) {
    put(h.rev);
    put(h.trade_day);
  }
  template <class Rows, class Get>
  void column(const Rows& rows, Get get) {
    using V = std::decay_t<decltype(get(row_of(*std::begin(rows))))>;
    std::vector<V> out;
    out.reserve(rows.size());
    // Rows come in the container's order: ascending code for keyed tables, document order for
    // dividends. Every column walks the same order, so element i of each vector belongs to the
    // same row.
    for (const auto& r : rows) out.push_back(get(row_of(r)));
    put(std::move(out));
  }

 private:
  // These overloads let one set of getters serve both the map-backed tables, whose elements are
  // code/row pairs, and the dividend vector, whose elements are the rows themselves.
  template <class R>
  static const R& row_of(const R& r) {
    return r;
  }
  template <class K, class R>
  static const R& row_of(const std::pair<const K, R>& kv) {
    return kv.second;
  }
  template <class V>
  void put(V v) {
    // i_ only grows, so the order of column calls is the field order.
    sv_.fields[i_++] = FieldValue(std::move(v));
  }

  StructValue& sv_;
  size_t i_ = 0;
};

}  // namespace

// One policy with two periods renders as {"day":[[930,1130],[1300,1500]]}, the nested shape
// periods_from reads. Names follow map order.
std::string periods_json(const PeriodsMap& m) {
  return render([&](json::Writer& w) {
    w.begin_object();
    for (const auto& [name, pairs] : m) {
      w.key(name);
      w.begin_array();
      for (const auto& [b, e] : pairs) {
        w.begin_array();
        w.int_value(b);
        w.int_value(e);
        w.end_array();
      }
      w.end_array();
    }
    w.end_object();
  });
}

// Writes all five members, zeros included, under the keys margin_from reads.
std::string margin_json(const Margin& m) {
  return render([&](json::Writer& w) {
    w.begin_object();
    w.key("long_rate");
    w.double_value(m.long_rate);
    w.key("long_type");
    w.int_value(m.long_type);
    w.key("short_rate");
    w.double_value(m.short_rate);
    w.key("short_type");
    w.int_value(m.short_type);
    w.key("algorithm");
    w.int_value(m.algorithm);
    w.end_object();
  });
}

// Always writes the eight split rates. It never writes the _type or single _rate keys that the
// reader also accepts.
std::string commission_json(const Commission& c) {
  return render([&](json::Writer& w) {
    const std::pair<const char*, double> rates[] = {
        {"open_rate_by_volume", c.open_rate_by_volume},
        {"open_rate_by_money", c.open_rate_by_money},
        {"close_rate_by_volume", c.close_rate_by_volume},
        {"close_rate_by_money", c.close_rate_by_money},
        {"today_close_rate_by_volume", c.today_close_rate_by_volume},
        {"today_close_rate_by_money", c.today_close_rate_by_money},
        {"order_rate_by_volume", c.order_rate_by_volume},
        {"order_rate_by_money", c.order_rate_by_money},
    };
    w.begin_object();
    for (const auto& [k, x] : rates) {
      w.key(k);
      w.double_value(x);
    }
    w.end_object();
  });
}

std::vector<StructValue> market_meta_to_records(const MarketMeta& meta, const IndexDataMap& names) {
  std::string prefix = "global";
  // The prefix is the first name's text before "::", so "abc::Market" gives "abc". A name without
  // "::" is taken whole, because find then returns npos. An empty map keeps "global".
  if (const std::string* first = names.first_name()) prefix = first->substr(0, first->find("::"));
  // Each sheet's schema is looked up as prefix::SheetName; a sheet with no entry produces no
  // record.
  auto key_of = [&](const char* sheet) { return names.find(prefix + "::" + sheet); };

  std::vector<StructValue> out;
  // Records come out in a fixed order: Market, Holiday, Security, Dividend, Stock, Commodity,
  // Futures, skipping absent sheets.
  if (meta.market_info)
    if (auto key = key_of("Market")) {
      const MarketInfoSheet& s = *meta.market_info;
      StructValue sv = record(s, *key, 9);
      // The market record has no rev field and puts trade_day first. start_day comes before
      // begin_day, so these indexes do not follow the struct's member order.
      sv.fields[0] = FieldValue(s.trade_day);
      sv.fields[1] = FieldValue(s.name);
      sv.fields[2] = FieldValue(s.time_zone);
      sv.fields[3] = FieldValue(s.currency);
      sv.fields[4] = FieldValue(periods_json(s.trading_period));
      sv.fields[5] = FieldValue(s.start_day);
      sv.fields[6] = FieldValue(s.begin_day);
      sv.fields[7] = FieldValue(revs_json(s.revs));
      sv.fields[8] = FieldValue(text_map_json(s.extra));
      out.push_back(std::move(sv));
    }
  if (meta.holidays)
    if (auto key = key_of("Holiday")) {
      const HolidaySheet& s = *meta.holidays;
      StructValue sv = record(s, *key, 3);
      sv.fields[0] = FieldValue(s.rev);
      sv.fields[1] = FieldValue(s.trade_day);
      // days goes in as the vector itself, not as JSON text like a security's suspend days.
      sv.fields[2] = FieldValue(s.days);
      out.push_back(std::move(sv));
    }
  if (meta.securities)
    if (auto key = key_of("Security")) {
      const auto& t = *meta.securities;
      StructValue sv = record(t, *key, 11);
      TableFields f(sv, t);
      f.column(t.rows, [](const SecurityRow& r) { return r.code; });
      f.column(t.rows, [](const SecurityRow& r) { return r.name; });
      f.column(t.rows, [](const SecurityRow& r) { return r.abbreviation; });
      f.column(t.rows, [](const SecurityRow& r) { return r.category; });
      f.column(t.rows, [](const SecurityRow& r) { return r.state; });
      f.column(t.rows, [](const SecurityRow& r) { return r.last_close; });
      f.column(t.rows, [](const SecurityRow& r) { return r.dividend_ratio; });
      f.column(t.rows, [](const SecurityRow& r) { return r.lists_at; });
      // Each security's suspend days become {"days":[...]} text, one string per row.
      f.column(t.rows, [](const SecurityRow& r) { return days_json(r.suspend); });
      out.push_back(std::move(sv));
    }
  if (meta.dividends)
    if (auto key = key_of("Dividend")) {
      const auto& t = *meta.dividends;
      StructValue sv = record(t, *key, 9);
      TableFields f(sv, t);
      f.column(t.rows, [](const DividendRow& r) { return r.code; });
      f.column(t.rows, [](const DividendRow& r) { return r.operation; });
      f.column(t.rows, [](const DividendRow& r) { return r.bonus; });
      f.column(t.rows, [](const DividendRow& r) { return r.interest; });
      f.column(t.rows, [](const DividendRow& r) { return r.allotment; });
      f.column(t.rows, [](const DividendRow& r) { return r.allotment_price; });
      f.column(t.rows, [](const DividendRow& r) { return r.bonus_share; });
      out.push_back(std::move(sv));
    }
  if (meta.stocks)
    if (auto key = key_of("Stock")) {
      const auto& t = *meta.stocks;
      StructValue sv = record(t, *key, 12);
      TableFields f(sv, t);
      f.column(t.rows, [](const StockRow& r) { return r.code; });
      f.column(t.rows, [](const StockRow& r) { return r.name; });
      f.column(t.rows, [](const StockRow& r) { return string_list_json(r.historical_names); });
      f.column(t.rows, [](const StockRow& r) { return int_list_json(r.historical_name_days); });
      f.column(t.rows, [](const StockRow& r) { return r.list_day; });
      f.column(t.rows, [](const StockRow& r) { return r.begin_shares; });
      f.column(t.rows, [](const StockRow& r) { return r.list_shares; });
      f.column(t.rows, [](const StockRow& r) { return r.list_price; });
      f.column(t.rows, [](const StockRow& r) { return r.unlimit_shares; });
      f.column(t.rows, [](const StockRow& r) { return r.limit_shares; });
      out.push_back(std::move(sv));
    }
  if (meta.commodities)
    if (auto key = key_of("Commodity")) {
      const auto& t = *meta.commodities;
      // 18 is rev and trade_day plus 16 column calls; adding a column means raising this count.
      StructValue sv = record(t, *key, 18);
      TableFields f(sv, t);
      f.column(t.rows, [](const CommodityRow& r) { return r.code; });
      f.column(t.rows, [](const CommodityRow& r) { return r.name; });
      f.column(t.rows, [](const CommodityRow& r) { return string_list_json(r.historical_names); });
      f.column(t.rows, [](const CommodityRow& r) { return int_list_json(r.historical_name_days); });
      f.column(t.rows, [](const CommodityRow& r) { return periods_json(r.trade_period); });
      f.column(t.rows, [](const CommodityRow& r) { return r.uom; });
      f.column(t.rows, [](const CommodityRow& r) { return r.volume_multiplier; });
      f.column(t.rows, [](const CommodityRow& r) { return r.surge_limit; });
      f.column(t.rows, [](const CommodityRow& r) { return r.plunge_limit; });
      f.column(t.rows, [](const CommodityRow& r) { return margin_json(r.margin); });
      f.column(t.rows, [](const CommodityRow& r) { return commission_json(r.commission); });
      f.column(t.rows, [](const CommodityRow& r) { return r.settlement_day_ord; });
      f.column(t.rows, [](const CommodityRow& r) { return r.last_trade_day_ord; });
      f.column(t.rows, [](const CommodityRow& r) { return r.min_variation_unit; });
      f.column(t.rows, [](const CommodityRow& r) { return r.delivery_month_ord; });
      f.column(t.rows, [](const CommodityRow& r) { return text_map_json(r.extra); });
      out.push_back(std::move(sv));
    }
  if (meta.futures)
    if (auto key = key_of("Futures")) {
      const auto& t = *meta.futures;
      // 20 is the 2 header fields plus 18 column calls.
      StructValue sv = record(t, *key, 20);
      TableFields f(sv, t);
      f.column(t.rows, [](const FuturesRow& r) { return r.code; });
      f.column(t.rows, [](const FuturesRow& r) { return r.name; });
      f.column(t.rows, [](const FuturesRow& r) { return r.commodity; });
      f.column(t.rows, [](const FuturesRow& r) { return periods_json(r.trade_period); });
      f.column(t.rows, [](const FuturesRow& r) { return r.uom; });
      f.column(t.rows, [](const FuturesRow& r) { return r.volume_multiplier; });
      f.column(t.rows, [](const FuturesRow& r) { return r.max_market_order_vol; });
      f.column(t.rows, [](const FuturesRow& r) { return r.min_market_order_vol; });
      f.column(t.rows, [](const FuturesRow& r) { return r.max_limit_order_vol; });
      f.column(t.rows, [](const FuturesRow& r) { return r.min_limit_order_vol; });
      f.column(t.rows, [](const FuturesRow& r) { return margin_json(r.margin); });
      f.column(t.rows, [](const FuturesRow& r) { return commission_json(r.commission); });
      f.column(t.rows, [](const FuturesRow& r) { return r.price_tick; });
      f.column(t.rows, [](const FuturesRow& r) { return r.expires_at; });
      f.column(t.rows, [](const FuturesRow& r) { return r.start_delivery_date; });
      f.column(t.rows, [](const FuturesRow& r) { return r.end_delivery_date; });
      f.column(t.rows, [](const FuturesRow& r) { return r.real_contract_code; });
      f.column(t.rows, [](const FuturesRow& r) { return text_map_json(r.extra); });
      out.push_back(std::move(sv));
    }
  return out;
}

}  // namespace vdr
