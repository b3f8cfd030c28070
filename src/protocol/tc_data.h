// The data message between the coordinator and the calculator workers, and
// the coordinator's routing state that travels with it.
//
// Byte form: the calculator prefix, then the blob length (u32) and the blob:
// the records as one compressed batch (none at all when there are no rows).
//
// On the coordinator one message object also routes: each row's masked task
// key (see task_routing.h) is looked up in the worker map, and worker_messages
// builds one complete data message per worker that receives rows. Rows whose
// key no worker owns yet wait in `pending` for the next routing call.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/base_communication.h"
#include "protocol/catalog.h"
#include "protocol/struct_value_key.h"
#include "protocol/task_routing.h"
#include "protocol/tc_data_json.h"

namespace vdr {

struct TCDataMessage {
  BaseCommunication base;
  CatalogPtr catalog;  // the cached catalogue; null until one is set or decoded with
  RecordSets sets;
  std::vector<StructValue> pending;
  WorkerMap<StructValueKey> workers;
  uint16_t lb_key_mask = kDefaultLbKeyMask;
  bool disable_load_balance = false;
  bool dynamic_load_balance = false;
};

// The message's byte form, its rows (in record-set order) compressed with
// `catalog`. Throws MessageError "compress: {}".
std::string encode_tc_data(const TCDataMessage& m, const IndexSchemaCatalog& catalog);

// Reads the byte form: the prefix (MessageError "BaseCommunication decode: {}",
// nothing changed), stored at once; the blob ("TCDataCommunication blob: {}");
// its rows with `catalog` ("decompress: {}"). On success `catalog` becomes the
// cached one and the rows replace the record sets, filed under their own keys.
void decode_tc_data(TCDataMessage& m, std::string_view data, const CatalogPtr& catalog);

// Routes the rows of the record sets, then the pending rows, and returns one
// data message per receiving worker, in ascending worker id. Rows no worker
// owns become the new pending list. Throws MessageError "worker_svm requires
// set_compressor/decode_string first" (before anything changes) when rows
// would be sent without a cached catalogue, and "worker_svm compress: {}"
// (the pending list already replaced) when a worker's rows do not compress.
std::map<uint32_t, std::string> worker_messages(TCDataMessage& m);

// Where worker_messages_into puts the messages, for a caller that keeps them
// elsewhere than in strings: add(worker, size) returns `size` writable bytes
// that receive the worker's message.
class WorkerMessageSink {
 public:
  virtual char* add(uint32_t worker, size_t size) = 0;

 protected:
  ~WorkerMessageSink() = default;
};

// worker_messages, each message handed to `out` (ascending worker id), with
// the same failures; a failure may come after some messages were added.
void worker_messages_into(TCDataMessage& m, WorkerMessageSink& out);

// Decodes `data` as decode_tc_data does, with the cached catalogue, and
// renders the prefix and the records as JSON (see tc_data_json.h). Throws
// MessageError "decode_to_json requires set_compressor first", "BaseCommunication
// decode: {}", "decode_to_json blob: {}", "decode_to_json decompress: {}"
// (record sets left empty) and "decode_to_json: no schema for (ns={}, meta={})".
std::string decode_to_json(TCDataMessage& m, std::string_view data);

}  // namespace vdr
