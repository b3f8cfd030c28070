// The universe records (UniverseIn and UniverseOut with their parts): setters
// only, derived from the records' wire tables. Where a class lists its setters
// in another order than the wire's, the order is given here.
#include "protocol/universe.h"

#include "py/binding.h"
#include "py/doc_text.h"
#include "py/registry.h"

namespace vdr::py {

using namespace universe_wire;

namespace {

// Every universe record: how it is built and where it goes.
constexpr const char* kRecord =
    "Created with no arguments (texts empty, numbers 0, lists, sets and maps empty) and changed\n"
    "only through its set_ methods: it has no getters and no encode of its own. A record given\n"
    "to a setter is copied when the setter runs. TCInitialize holds universes in maps, and\n"
    "BacktestParams (set_universe_in, set_universe_out) writes them into the start-backtest\n"
    "request.";

// The class-specific text comes first and the shared kRecord text follows it, so every universe
// record ends with the same description of how it is built.
std::string record_doc(const char* what) { return doc::join({what, kRecord}); }

}  // namespace

void register_universe(Module& m) {
  // UniverseIn gives no name list, so its setters follow the order of the kUniverseIn wire table.
  Class<UniverseIn>(m, "UniverseIn",
                    record_doc("The read side of a universe: the imports a calculation consumes, by name\n"
                               "(set_imports takes a dict of bytes names to UniverseInImport, such as an\n"
                               "ImportsMap).")
                        .c_str())
      .message<kUniverseIn>();
  // With no name list, UniverseInImport's setters follow the kUniverseInImport table order.
  Class<UniverseInImport>(m, "UniverseInImport",
                          record_doc("One import of a calculation: its fields, revision and granularities, the\n"
                                     "markets' categories and securities it covers, and the SecuritySelectors\n"
                                     "that pick its securities.")
                              .c_str())
      .message<kUniverseInImport>();
  Class<SecuritySelector>(m, "SecuritySelector",
                          record_doc("How an import picks its securities: a meta name, a type, and the target,\n"
                                     "condition and symbol fields.")
                              .c_str())
      .message<kSecuritySelector>();
  // The name list after kUniverseOut sets the order in which UniverseOut's setters are listed.
  // Here that order differs from the wire table's.
  Class<UniverseOut>(m, "UniverseOut",
                     record_doc("The write side of a universe, what a strategy exports and trades: the account\n"
                                "and strategy uuids, the markets' categories and securities, the exports by name\n"
                                "(UniverseOutExport), the sub-accounts (UniverseOutSubAccount), one\n"
                                "UniverseOutSampleGranularity and one SamplerConfiguration\n"
                                "(set_sample_granularities and set_sampler_configurations take one record\n"
                                "each, in spite of their plural names).")
                         .c_str())
      .message<kUniverseOut, "account_uuid", "strategy_uuid", "market_categories", "market_securities", "exports",
               "market_accounts", "sample_granularities", "sampler_configurations">();
  // UniverseOutExport's setter order comes from this list, not from the table. is_tradable stays
  // an integer flag, as the doc text says.
  Class<UniverseOutExport>(m, "UniverseOutExport",
                           record_doc("One export of a strategy: its id, revision and uuid, whether it is tradable\n"
                                      "(an integer flag) and the fields it writes (UniverseOutExportDef).")
                               .c_str())
      .message<kUniverseOutExport, "id", "revision", "uuid", "is_tradable", "fields">();
  // The six names listed fix UniverseOutExportDef's setter order, from name to sample_type.
  Class<UniverseOutExportDef>(m, "UniverseOutExportDef",
                              record_doc("One field that an export writes: name, display name, type (a text),\n"
                                         "precision, multiple and sample type.")
                                  .c_str())
      .message<kUniverseOutExportDef, "name", "display_name", "type", "precision", "multiple", "sample_type">();
  // category gets a setter here, although the doc text says only its low 8 bits travel in the byte
  // form.
  Class<UniverseOutSubAccount>(m, "UniverseOutSubAccount",
                               record_doc("One sub-account that a strategy trades through: broker and strategy\n"
                                          "uuids, category (only its low 8 bits travel), uuid, name, currency and\n"
                                          "capital.")
                                   .c_str())
      .message<kUniverseOutSubAccount, "broker_uuid", "strategy_uuid", "category", "uuid", "name", "currency",
               "capital">();
  // No name list is given, so the kUniverseOutSampleGranularity table order is used.
  Class<UniverseOutSampleGranularity>(
      m, "UniverseOutSampleGranularity",
      record_doc("How a strategy's output is sampled: the type (sample_granularity_type_min 0 or\n"
                 "sample_granularity_type_enum 1), the cycles and the cycle lengths.")
          .c_str())
      .message<kUniverseOutSampleGranularity>();
  // Only market, type and time_zone are named here. The doc text says periods and holidays are
  // filled only when the record is read from bytes.
  Class<SamplerConfiguration>(m, "SamplerConfiguration",
                              record_doc("The sampler configuration of a strategy's output: market, type and time\n"
                                         "zone; its periods and holidays are filled only when read from bytes.")
                                  .c_str())
      .message<kSamplerConfiguration, "market", "type", "time_zone">();
}

}  // namespace vdr::py
