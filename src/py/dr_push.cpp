// The push channel's messages: the data pushes, which carry a batch of
// records packed with a schema catalogue (DRBinaryPushDataReq,
// DRSamplerPushDataReq, DRReportMarketMetaReq).
#include "protocol/index_serializer.h"
#include "py/binding.h"
#include "py/registry.h"
#include "py/schema.h"

namespace vdr::py {
namespace {

// ---- data pushes -------------------------------------------------------------------

// The three data pushes share one body: trade_day (4), session_id (4),
// realtime (4, signed), hash_code (8), then the records as one compressed
// batch behind a 4-byte length. The sampler push appends its save byte. Each
// class is its own C++ type (Kind) so that each has its own Python class.
enum class PushKind { Binary, Sampler, ReportMarketMeta };

template <PushKind Kind>
struct PushData {
  CatalogPtr catalog;  // none until set_compressor
  std::vector<StructValue> values;
  uint64_t hash_code = 0;
  uint32_t trade_day = 0;
  uint32_t session_id = 0;
  int32_t realtime = 0;
  uint8_t save = 0;  // written by the sampler push only
};

template <PushKind Kind>
void set_compressor(PushData<Kind>& p, const Compressor& compressor) {
  p.catalog = compressor.catalog;
}

template <PushKind Kind>
void set_values(PushData<Kind>& p, std::vector<StructValue> values) {
  p.values = std::move(values);
}

template <PushKind Kind>
const std::vector<StructValue>& values(const PushData<Kind>& p) {
  return p.values;
}

template <PushKind Kind>
std::string encode(const PushData<Kind>& p) {
  std::string blob;
  if (!p.values.empty()) {
    if (!p.catalog) throw exception_from_static_str("encode requires set_compressor before set_values with a non-empty batch");
    try {
      blob = IndexSerializer::compress(*p.catalog, IndexSerializer::Rows(p.values));
    } catch (const IndexSerializerError& e) {
      throw exception_from_string("compress: " + e.text());
    }
  }
  std::string out;
  out.reserve(25 + blob.size());
  write_u32(out, p.trade_day);
  write_u32(out, p.session_id);
  write_i32(out, p.realtime);
  write_u64(out, p.hash_code);
  write_string(out, blob);
  if constexpr (Kind == PushKind::Sampler) write_u8(out, p.save);
  return out;
}

template <PushKind Kind>
Class<PushData<Kind>>& push_data_methods(Class<PushData<Kind>>& c) {
  using P = PushData<Kind>;
  return c.template field<"trade_day", &P::trade_day>()
      .template field<"session_id", &P::session_id>()
      .template field<"realtime", &P::realtime>()
      .template field<"hash_code", &P::hash_code>()
      .template def<"set_compressor", &set_compressor<Kind>>(
          {"compressor"}, "Keeps the catalogue of compressor (an IndexSerializer) for encode.")
      .template def<"set_values", &set_values<Kind>>({"values"}, "Replaces the records with copies of values.")
      .template def<"values", &values<Kind>>({}, "Copies of the records, in a new list.")
      .template def<"encode", &encode<Kind>>(
          {}, "The body: trade_day, session_id, realtime, hash_code, then the records as one compressed "
              "batch behind its 4-byte length.");
}

}  // namespace

void register_push_messages(Module& m) {
  {
    Class<PushData<PushKind::Binary>> c(m, "DRBinaryPushDataReq", "A batch of records for the push channel.");
    push_data_methods(c);
  }
  {
    using P = PushData<PushKind::Sampler>;
    Class<P> c(m, "DRSamplerPushDataReq",
               "A batch of sampled records for the push channel; the body of DRBinaryPushDataReq and a save byte.");
    push_data_methods(c).field<"save", &P::save>();
  }
  {
    Class<PushData<PushKind::ReportMarketMeta>> c(m, "DRReportMarketMetaReq",
                                                  "Market metadata records for the push channel; the body of "
                                                  "DRBinaryPushDataReq.");
    push_data_methods(c);
  }
}

}  // namespace vdr::py
