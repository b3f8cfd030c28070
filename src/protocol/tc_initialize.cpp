/*
 * Encodes, decodes and renders as JSON the start-of-run message. In the byte form, each name-keyed
 * map is a count followed by name and value pairs: write_named writes them and read_named reads
 * them back with the universe value codecs. Securities are decoded into a local map and stored
 * only once every entry has been read. The JSON side looks up each import's security codes in the
 * message's own securities map, so one message supplies both the import definitions and their
 * codes.
 */
#include "protocol/tc_initialize.h"

#include "protocol/base_communication_json.h"
#include "protocol/json_writer.h"

namespace vdr {

namespace {

// Map iteration order becomes byte order, so a std::map writes its names in ascending order;
// write_value receives the value first and then the output string.
template <class Map, class F>
void write_named(std::string& out, const Map& m, F&& write_value) {
  write_u32(out, checked_len32(m.size()));
  for (const auto& [name, value] : m) {
    write_string(out, name);
    write_value(value, out);
  }
}

// Empties `into` once the count is read, then inserts each complete entry.
template <class Map, class F>
void read_named(Reader& r, Map& into, F&& read_value) {
  // The target is cleared only after the count decodes, so a failed count leaves the old entries
  // in place; a failure inside the loop keeps the entries already inserted.
  const uint32_t n = decode_u32_field(r);
  into.clear();
  for (uint32_t i = 0; i < n; ++i) {
    std::string name = decode_string_field(r);
    // A repeated name replaces the earlier value, so four entries that use one name twice leave
    // three in the map.
    into.insert_or_assign(std::move(name), read_value(r));
  }
}

}  // namespace

std::string encode_tc_initialize(const TCInitialize& m) {
  std::string out;
  write_base_communication(out, m.base);
  write_named(out, m.universe_in, universe_in_encode);
  write_named(out, m.universe_out, universe_out_encode);
  write_named(out, m.securities, [](const std::vector<std::string>& codes, std::string& o) {
    write_vec_string(o, codes);
  });
  return out;
}

void decode_tc_initialize(TCInitialize& m, std::string_view data) {
  Reader r(data);
  m.base = read_base_communication(r);
  read_named(r, m.universe_in, universe_in_decode);
  read_named(r, m.universe_out, universe_out_decode);
  // Unlike the universe maps, securities are built in a local map, so a failure leaves
  // m.securities unchanged.
  std::map<std::string, std::vector<std::string>> securities;
  const uint32_t n = decode_u32_field(r);
  for (uint32_t i = 0; i < n; ++i) {
    std::string market = decode_string_field(r);
    securities.insert_or_assign(std::move(market), wire::labelled("vec<str>", [&] { return r.read_vec_string(); }));
  }
  m.securities = std::move(securities);
}

// ---- JSON ----------------------------------------------------------------------

namespace {

template <class Map>
void key_array(json::Writer& w, const Map& m) {
  w.begin_array();
  for (const auto& entry : m) w.string_value(entry.first);
  w.end_array();
}

void import_json(json::Writer& w, const UniverseInImport& imp, const TCInitialize& m) {
  w.begin_object();
  w.key("fields");
  w.string_array(imp.fields);
  w.key("granularities");
  w.uint_array(imp.granularities);
  w.key("revision");
  w.uint_value(imp.revision);
  // The markets are the category map's keys, or else the securities map's.
  std::vector<const std::string*> markets;
  // A non-empty category map alone decides the markets, even if the securities map names other
  // markets.
  if (!imp.market_categories.empty())
    for (const auto& entry : imp.market_categories) markets.push_back(&entry.first);
  else
    for (const auto& entry : imp.market_securities) markets.push_back(&entry.first);
  w.key("markets");
  w.begin_array();
  for (const std::string* market : markets) w.string_value(*market);
  w.end_array();
  // Their codes come from the message's own securities map.
  w.key("securities");
  w.begin_array();
  for (const std::string* market : markets) {
    // A market with no codes in the message gets an empty list, which keeps the securities array
    // the same length and order as the markets array.
    auto it = m.securities.find(*market);
    if (it == m.securities.end()) {
      w.begin_array();
      w.end_array();
    } else {
      w.string_array(it->second);
    }
  }
  w.end_array();
  w.end_object();
}

void export_json(json::Writer& w, const UniverseOutExport& e) {
  w.begin_object();
  w.key("fields");
  w.begin_array();
  // Names and definitions come from the same vector in the same order, so fields[i] names defs[i].
  for (const UniverseOutExportDef& d : e.fields) w.string_value(d.name);
  w.end_array();
  w.key("defs");
  w.begin_array();
  for (const UniverseOutExportDef& d : e.fields) {
    w.begin_object();
    w.key("field_type");
    w.string_value(d.type);
    w.key("precision");
    w.int_value(d.precision);
    w.key("multiple");
    w.int_value(d.multiple);
    w.key("sample_type");
    w.int_value(d.sample_type);
    w.key("display_name");
    w.string_value(d.display_name);
    w.end_object();
  }
  w.end_array();
  w.key("id");
  w.int_value(e.id);
  w.key("revision");
  w.int_value(e.revision);
  w.end_object();
}

void output_json(json::Writer& w, const UniverseOut& u) {
  w.begin_object();
  // Empty collections are left out rather than rendered empty; "export" is written even when it
  // has no entries.
  if (!u.market_categories.empty()) {
    w.key("markets");
    key_array(w, u.market_categories);
    w.key("security_categories");
    w.begin_array();
    // Each market's category numbers form one inner array, matched by position with the markets
    // array above.
    for (const auto& entry : u.market_categories) w.uint_array(entry.second);
    w.end_array();
  }
  if (!u.strategy_uuid.empty()) {
    w.key("strategy_uuid");
    w.string_value(u.strategy_uuid);
  }
  if (!u.market_accounts.empty()) {
    w.key("sub_accounts");
    w.begin_array();
    for (const UniverseOutSubAccount& s : u.market_accounts) {
      w.begin_object();
      w.key("currency");
      w.string_value(s.currency);
      w.key("category");
      w.int_value(s.category);
      w.key("strategy_uuid");
      w.string_value(s.strategy_uuid);
      w.end_object();
    }
    w.end_array();
  }
  w.key("export");
  w.begin_object();
  for (const auto& [name, e] : u.exports) {
    w.key(name);
    export_json(w, e);
  }
  w.end_object();
  w.end_object();
}

}  // namespace

std::string tc_initialize_json(const TCInitialize& m) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  write_prefix_members(w, m.base);
  w.key("index");
  // index and total appear only here; the byte form neither writes nor reads them.
  w.uint_value(m.index);
  w.key("total");
  w.uint_value(m.total);
  w.key("universe");
  w.begin_object();
  w.key("universe_in");
  w.begin_object();
  for (const auto& [name, u] : m.universe_in) {
    w.key(name);
    w.begin_object();
    w.key("imports");
    w.begin_object();
    for (const auto& [import_name, imp] : u.imports) {
      w.key(import_name);
      import_json(w, imp, m);
    }
    w.end_object();
    w.end_object();
  }
  w.end_object();
  w.key("universe_out");
  w.begin_object();
  for (const auto& [name, u] : m.universe_out) {
    w.key(name);
    output_json(w, u);
  }
  w.end_object();
  w.end_object();
  w.end_object();
  return out;
}

}  // namespace vdr
