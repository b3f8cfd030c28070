// The storage master's history request body. It opens the request frame
// (0x6772) and is echoed at the head of every reply to it; the masters'
// delete bodies are the same record without its field-id list.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "protocol/codec.h"

namespace vdr {

struct HistoryRequestBody {
  uint64_t session_id = 0;
  uint32_t request_id = 0;
  uint8_t type = 0;
  uint32_t meta_id = 0;
  uint16_t namespace_id = 0;
  uint32_t granularity = 0;
  std::map<std::string, std::vector<std::string>> symbols;  // market -> symbol codes, bytewise order
  uint64_t begin_time = 0;
  uint64_t end_time = 0;
  uint64_t page_size = 0;
  uint64_t offset = 0;
  std::vector<uint32_t> field_ids;

  bool operator==(const HistoryRequestBody&) const = default;

  // Appends the wire form. Throws LengthTooLarge only for a text or list
  // longer than its 32-bit prefix.
  void encode(std::string& out) const;
  // The wire form without the field-id list (the delete bodies).
  void encode_base(std::string& out) const;
  // Reads the body from the front of `in`; throws CodecError (a short field,
  // a text that is not UTF-8). A repeated market replaces the earlier list.
  static HistoryRequestBody decode(Reader& in);
  // Everything up to and including `offset` (no field ids).
  static HistoryRequestBody decode_base(Reader& in);
};

inline void HistoryRequestBody::encode_base(std::string& out) const {
  write_u64(out, session_id);
  write_u32(out, request_id);
  write_u8(out, type);
  write_u32(out, meta_id);
  write_u16(out, namespace_id);
  write_u32(out, granularity);
  write_u32(out, checked_len32(symbols.size()));
  for (const auto& [market, codes] : symbols) {
    write_string(out, market);
    write_vec_string(out, codes);
  }
  write_u64(out, begin_time);
  write_u64(out, end_time);
  write_u64(out, page_size);
  write_u64(out, offset);
}

inline void HistoryRequestBody::encode(std::string& out) const {
  encode_base(out);
  write_vec_u32(out, field_ids);
}

inline HistoryRequestBody HistoryRequestBody::decode_base(Reader& in) {
  HistoryRequestBody b;
  b.session_id = in.read_u64();
  b.request_id = in.read_u32();
  b.type = in.read_u8();
  b.meta_id = in.read_u32();
  b.namespace_id = in.read_u16();
  b.granularity = in.read_u32();
  b.symbols = in.read_string_list_map();
  b.begin_time = in.read_u64();
  b.end_time = in.read_u64();
  b.page_size = in.read_u64();
  b.offset = in.read_u64();
  return b;
}

inline HistoryRequestBody HistoryRequestBody::decode(Reader& in) {
  HistoryRequestBody b = decode_base(in);
  b.field_ids = in.read_vec_u32();
  return b;
}

}  // namespace vdr
