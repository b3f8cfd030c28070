// The universe records (UniverseIn and UniverseOut with their parts): setters
// only, derived from the records' wire tables. The classes carry no
// docstrings; where a class lists its setters in another order than the
// wire's, the order is given here.
#include "protocol/universe.h"

#include "py/binding.h"
#include "py/registry.h"

namespace vdr::py {

using namespace universe_wire;

void register_universe(Module& m) {
  Class<UniverseIn>(m, "UniverseIn").message<kUniverseIn>();
  Class<UniverseInImport>(m, "UniverseInImport").message<kUniverseInImport>();
  Class<SecuritySelector>(m, "SecuritySelector").message<kSecuritySelector>();
  Class<UniverseOut>(m, "UniverseOut")
      .message<kUniverseOut, "account_uuid", "strategy_uuid", "market_categories", "market_securities", "exports",
               "market_accounts", "sample_granularities", "sampler_configurations">();
  Class<UniverseOutExport>(m, "UniverseOutExport")
      .message<kUniverseOutExport, "id", "revision", "uuid", "is_tradable", "fields">();
  Class<UniverseOutExportDef>(m, "UniverseOutExportDef")
      .message<kUniverseOutExportDef, "name", "display_name", "type", "precision", "multiple", "sample_type">();
  Class<UniverseOutSubAccount>(m, "UniverseOutSubAccount")
      .message<kUniverseOutSubAccount, "broker_uuid", "strategy_uuid", "category", "uuid", "name", "currency",
               "capital">();
  Class<UniverseOutSampleGranularity>(m, "UniverseOutSampleGranularity").message<kUniverseOutSampleGranularity>();
  Class<SamplerConfiguration>(m, "SamplerConfiguration")
      .message<kSamplerConfiguration, "market", "type", "time_zone">();
}

}  // namespace vdr::py
