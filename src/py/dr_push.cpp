// The push channel's messages: the control messages (DRPushStartReq,
// DRPushStartRes, DRPushStopReq, DRPushStopRes), the market-status broadcast
// DRMarketStatus, and the data pushes, which carry a batch of records packed
// with a schema catalogue (DRBinaryPushDataReq, DRSamplerPushDataReq,
// DRReportMarketMetaReq).
#include "protocol/index_serializer.h"
#include "protocol/push.h"
#include "py/binding.h"
#include "py/registry.h"
#include "py/schema.h"

namespace vdr::py {
namespace {

using namespace push_wire;

// ---- control messages ------------------------------------------------------------------

template <PushControl C>
using Control = PushBaseEntity<C>;

template <PushControl C>
Class<Control<C>>& control_class(Class<Control<C>>& c) {
  c.template message<kPushBase<C>>();
  if constexpr (C == PushControl::StartRequest || C == PushControl::StopRequest)
    c.template def<"encode", &Encoder<kPushBase<C>>::call>({}, "The 12-byte body: trade_day, realtime, session_id.");
  else
    c.template def<"decode", &Decoder<kPushBase<C>, "__PushBaseEntity decode: ">::none>(
        {"buf"}, "Reads trade_day, realtime and session_id, all three or none; later bytes are ignored.");
  return c;
}

// ---- data pushes -------------------------------------------------------------------------
// Hand-written beyond the header's table: the batch is packed from the
// records with the catalogue, and the sampler's save byte follows it.

template <PushData D>
void set_compressor(DataPush<D>& p, const Compressor& compressor) {
  p.catalog = compressor.catalog;
}

template <PushData D>
void set_values(DataPush<D>& p, std::vector<StructValue> values) {
  p.values = std::move(values);
}

template <PushData D>
const std::vector<StructValue>& values(const DataPush<D>& p) {
  return p.values;
}

template <PushData D>
std::string encode(const DataPush<D>& p) {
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
  wire::encode(kDataPushHeader<D>, p, out);
  write_string(out, blob);
  if constexpr (D == PushData::Sampler) write_u8(out, p.save);
  return out;
}

template <PushData D>
Class<DataPush<D>>& data_push_class(Class<DataPush<D>>& c) {
  c.template message<kDataPushHeader<D>>()
      .template def<"set_compressor", &set_compressor<D>>(
          {"compressor"}, "Keeps the catalogue of compressor (an IndexSerializer) for encode.")
      .template def<"set_values", &set_values<D>>({"values"}, "Replaces the records with copies of values.")
      .template def<"values", &values<D>>({}, "Copies of the records, in a new list.")
      .template def<"encode", &encode<D>>(
          {}, "The body: trade_day, session_id, realtime, hash_code, then the records as one compressed "
              "batch behind its 4-byte length.");
  if constexpr (D == PushData::Sampler) c.template field<"save", &DataPush<D>::save>();
  return c;
}

constexpr const char* kMarketStatusDoc =
    "The market-status broadcast of the push channel, in the byte form of TCMarketStatus. The session id "
    "accessors work with its low 32 bits; encode writes all 64 that decode read. decode stores each field "
    "as soon as it is read.";

}  // namespace

void register_push_messages(Module& m) {
  Class<MarketStatusBroadcast>(m, "DRMarketStatus", kMarketStatusDoc)
      .message<kMarketStatus>()
      .def<"encode", &Encoder<kMarketStatus>::call>()
      .def<"decode", &Decoder<kMarketStatus, "DRMarketStatus decode: ", wire::Commit::FieldByField>::none>({"buf"});
  {
    Class<Control<PushControl::StartRequest>> c(m, "DRPushStartReq", "Opens a push run.");
    control_class(c);
  }
  {
    Class<Control<PushControl::StartReply>> c(m, "DRPushStartRes", "The reply to DRPushStartReq.");
    control_class(c);
  }
  {
    Class<Control<PushControl::StopRequest>> c(m, "DRPushStopReq", "Closes a push run.");
    control_class(c);
  }
  {
    Class<Control<PushControl::StopReply>> c(m, "DRPushStopRes", "The reply to DRPushStopReq.");
    control_class(c);
  }
  {
    Class<DataPush<PushData::Binary>> c(m, "DRBinaryPushDataReq", "A batch of records for the push channel.");
    data_push_class(c);
  }
  {
    Class<DataPush<PushData::Sampler>> c(
        m, "DRSamplerPushDataReq",
        "A batch of sampled records for the push channel: the body of DRBinaryPushDataReq and a save byte.");
    data_push_class(c);
  }
  {
    Class<DataPush<PushData::ReportMarketMeta>> c(
        m, "DRReportMarketMetaReq", "Market metadata records for the push channel; the body of DRBinaryPushDataReq.");
    data_push_class(c);
  }
}

}  // namespace vdr::py
