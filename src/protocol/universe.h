// The universe records: what a calculation reads (UniverseIn and its imports)
// and what a strategy writes and trades (UniverseOut), and their byte form.
// Each record is a field table (protocol/field_table.h); the tables' order is
// the wire order, which in several records is not the order of the setters.
// Maps and sets keep ascending order (texts by their unsigned bytes, integers
// as unsigned); a key or item read twice keeps the later one.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "protocol/field_table.h"

namespace vdr {

// market -> categories
using CategoryMap = std::map<std::string, std::set<uint32_t>>;
// market -> security codes
using SecuritiesMap = std::map<std::string, std::set<std::string>>;

struct SecuritySelector {
  std::string meta_name;
  std::string target_field;
  std::string condition_field;
  std::string symbol_field;
  int32_t type = 0;
};

struct UniverseInImport {
  std::vector<std::string> fields;
  std::vector<uint32_t> granularities;
  std::vector<SecuritySelector> selectors;
  CategoryMap market_categories;
  SecuritiesMap market_securities;
  uint32_t revision = 0;
};

struct UniverseIn {
  std::map<std::string, UniverseInImport> imports;
};

struct UniverseOutExportDef {
  std::string name;
  std::string display_name;
  std::string type;
  int32_t precision = 0;
  int32_t multiple = 0;
  int32_t sample_type = 0;
};

struct UniverseOutExport {
  std::string uuid;
  std::vector<UniverseOutExportDef> fields;
  int32_t id = 0;
  int32_t revision = 0;
  int32_t is_tradable = 0;
};

struct UniverseOutSubAccount {
  std::string uuid;
  std::string strategy_uuid;
  std::string currency;
  std::string broker_uuid;
  std::string extra_text;  // only ever read from bytes
  std::string name;
  double capital = 0;
  int32_t category = 0;  // only the low 8 bits travel
};

struct UniverseOutSampleGranularity {
  std::vector<uint32_t> cycles;
  std::vector<uint32_t> cycle_lengths;
  int32_t type = 0;
};

struct SamplerConfiguration {
  std::string market;
  int32_t type = 0;
  int32_t time_zone = 0;
  // Only ever read from bytes.
  std::map<std::string, std::vector<std::pair<int32_t, int32_t>>> periods;
  std::vector<int32_t> holidays;
};

struct UniverseOut {
  std::string account_uuid;
  std::vector<UniverseOutSubAccount> market_accounts;
  std::string strategy_uuid;
  UniverseOutSampleGranularity sample_granularities;
  SamplerConfiguration sampler_configurations;
  std::map<std::string, UniverseOutExport> exports;
  CategoryMap market_categories;
  SecuritiesMap market_securities;
};

namespace universe_wire {

using namespace wire;

// The two shared map forms: count, then per entry the market text, a count
// and each item.
using CategoryMapForm = MapOf<Text, SetOf<Int<uint32_t>>>;
using SecuritiesMapForm = MapOf<Text, SetOf<Text>>;

constexpr auto kSecuritySelector = table<SecuritySelector>(
    w<"meta_name", &SecuritySelector::meta_name>,
    w<"type", &SecuritySelector::type>,
    w<"target_field", &SecuritySelector::target_field>,
    w<"condition_field", &SecuritySelector::condition_field>,
    w<"symbol_field", &SecuritySelector::symbol_field>);

// The import's name travels before it, as the key of UniverseIn's map.
constexpr auto kUniverseInImport = table<UniverseInImport>(
    w<"fields", &UniverseInImport::fields>,  // one codec list: "fields: ..."
    w<"revision", &UniverseInImport::revision>,
    w<"granularities", &UniverseInImport::granularities>,
    w<"market_categories", &UniverseInImport::market_categories, CategoryMapForm>,
    w<"market_securities", &UniverseInImport::market_securities, SecuritiesMapForm>,
    w<"selectors", &UniverseInImport::selectors, List<Rec<kSecuritySelector>>>);

constexpr auto kUniverseIn = table<UniverseIn>(
    w<"imports", &UniverseIn::imports, MapOf<Text, Rec<kUniverseInImport>>>);

constexpr auto kUniverseOutExportDef = table<UniverseOutExportDef>(
    w<"name", &UniverseOutExportDef::name>,
    w<"display_name", &UniverseOutExportDef::display_name>,
    w<"multiple", &UniverseOutExportDef::multiple>,  // before precision on the wire
    w<"precision", &UniverseOutExportDef::precision>,
    w<"type", &UniverseOutExportDef::type>,
    w<"sample_type", &UniverseOutExportDef::sample_type>);

// The export's name travels before it, as the key of UniverseOut's map.
constexpr auto kUniverseOutExport = table<UniverseOutExport>(
    w<"id", &UniverseOutExport::id>,
    w<"revision", &UniverseOutExport::revision>,
    w<"uuid", &UniverseOutExport::uuid>,
    w<"fields", &UniverseOutExport::fields, List<Rec<kUniverseOutExportDef>>>,
    w<"is_tradable", &UniverseOutExport::is_tradable>);

constexpr auto kUniverseOutSubAccount = table<UniverseOutSubAccount>(
    w<"capital", &UniverseOutSubAccount::capital>,
    w<"category", &UniverseOutSubAccount::category, Low8<int32_t>>,
    w<"currency", &UniverseOutSubAccount::currency>,
    w<"broker_uuid", &UniverseOutSubAccount::broker_uuid>,
    hidden<"extra_text", &UniverseOutSubAccount::extra_text>,
    w<"name", &UniverseOutSubAccount::name>,
    w<"strategy_uuid", &UniverseOutSubAccount::strategy_uuid>,
    w<"uuid", &UniverseOutSubAccount::uuid>);

constexpr auto kUniverseOutSampleGranularity = table<UniverseOutSampleGranularity>(
    w<"type", &UniverseOutSampleGranularity::type>,
    w<"cycles", &UniverseOutSampleGranularity::cycles>,
    w<"cycle_lengths", &UniverseOutSampleGranularity::cycle_lengths>);

constexpr auto kSamplerConfiguration = table<SamplerConfiguration>(
    w<"type", &SamplerConfiguration::type>,
    w<"market", &SamplerConfiguration::market>,
    w<"time_zone", &SamplerConfiguration::time_zone>,
    hidden<"periods", &SamplerConfiguration::periods, MapOf<Text, List<PairOf<Int<int32_t>, Int<int32_t>>>>>,
    hidden<"holidays", &SamplerConfiguration::holidays, VecLE<int32_t>>);  // the one little-endian list

constexpr auto kUniverseOut = table<UniverseOut>(
    w<"account_uuid", &UniverseOut::account_uuid>,
    w<"exports", &UniverseOut::exports, MapOf<Text, Rec<kUniverseOutExport>>>,
    w<"market_accounts", &UniverseOut::market_accounts, List<Rec<kUniverseOutSubAccount>>>,
    w<"market_categories", &UniverseOut::market_categories, CategoryMapForm>,
    w<"market_securities", &UniverseOut::market_securities, SecuritiesMapForm>,
    w<"strategy_uuid", &UniverseOut::strategy_uuid>,
    w<"sample_granularities", &UniverseOut::sample_granularities, Rec<kUniverseOutSampleGranularity>>,
    w<"sampler_configurations", &UniverseOut::sampler_configurations, Rec<kSamplerConfiguration>>);

}  // namespace universe_wire

// Appending the byte form; cannot fail.
inline void universe_in_encode(const UniverseIn& u, std::string& out) { wire::encode(universe_wire::kUniverseIn, u, out); }
inline void universe_out_encode(const UniverseOut& u, std::string& out) {
  wire::encode(universe_wire::kUniverseOut, u, out);
}
inline void encode_int_set_map(const CategoryMap& m, std::string& out) {
  universe_wire::CategoryMapForm::write(out, m);
}
inline void encode_string_set_map(const SecuritiesMap& m, std::string& out) {
  universe_wire::SecuritiesMapForm::write(out, m);
}

// Reading the byte form: the first failing field throws wire::DecodeError (a
// MessageError), whose text() is the message ("scalar decode: ...", "string decode: ...",
// "fields: ..." and so on; never nested).
inline UniverseIn universe_in_decode(Reader& r) { return wire::read_record(universe_wire::kUniverseIn, r); }
inline UniverseOut universe_out_decode(Reader& r) { return wire::read_record(universe_wire::kUniverseOut, r); }
inline CategoryMap decode_string_to_int_set_map(Reader& r) { return universe_wire::CategoryMapForm::read(r, ""); }
inline SecuritiesMap decode_string_to_string_set_map(Reader& r) {
  return universe_wire::SecuritiesMapForm::read(r, "");
}

}  // namespace vdr
