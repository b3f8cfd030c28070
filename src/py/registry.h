// The registration functions of the class families, called by the module
// body in the registration order.
#pragma once

#include "py/binding.h"

namespace vdr::py {

void register_struct_value(Module& m);      // StructValue
void register_schema_classes(Module& m);    // Field, IndexMeta, IndexSchema
void register_index_serializer(Module& m);  // IndexSerializer
void register_index_data_map(Module& m);    // PyIndexDataMap
void register_commission(Module& m);        // Commission
void register_calendar_functions(Module& m);  // next_market_break_time ... sampler_tm_begin
void register_market_status(Module& m);     // MarketStatus, calculate_market_status ..., this_tradeday_sections
void register_zelt_compass(Module& m);      // ZeltCompassCategory
void register_storage(Module& m);           // VossertConfig, VossertStructValueKey, pool functions
void register_market_meta(Module& m);       // MarketMeta, MarketInfo, load_market_meta_from_json_str
void register_encode_raw_frame(Module& m);  // encode_raw_frame
void register_framing(Module& m);           // RawFrameReader, NetHeader, Keepalive
void register_tc_historical_req(Module& m);  // TCHistoricalReq
void register_tc_historical_res(Module& m);  // TCHistoricalRes
void register_tc_data_communication(Module& m);  // TCDataCommunication
void register_struct_value_key(Module& m);  // StructValueKey
void register_tc_initialize(Module& m);     // TCInitialize
void register_tc_market_status(Module& m);  // TCMarketStatus
void register_tc_complete(Module& m);       // TCComplete
void register_universe(Module& m);          // UniverseIn ... SamplerConfiguration
void register_net_package(Module& m);       // NetPackage
void register_backtest_messages(Module& m);  // ATUniverseReq ... ATControlBacktestRes
void register_account_messages(Module& m);  // ATAccountEditReq ... ATAccountEditRes
void register_notifications(Module& m);     // TAMarketStatusNotification, ProgressRes, LogRes
void register_fetch_messages(Module& m);    // ATFetchByCodeReq ... ATUniverseSeedsRes
void register_manual_trade(Module& m);      // ATManualTradeReq, ATManualTradeEditReq, ATManualTradeRes
void register_push_messages(Module& m);     // DRMarketStatus ... DRReportMarketMetaReq
void register_storage_messages(Module& m);  // NetRequest, NetResponse, NetBaseRequest, NetBaseResponse, HistoryErrorResponse
void register_subscribe_requests(Module& m);  // ATSubscribeReq, ATUnsubscribeReq

}  // namespace vdr::py
