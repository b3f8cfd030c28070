// The prefix of every message between the coordinator and a calculator worker
// (runtime, category, session, status, error code and text), its writer, its
// two readers, and the field readers that the calculator decoders share.
//
// Byte form, big-endian, nothing between fields: runtime u8, category u32,
// session_id i64, status i32, error_code i32, error_msg (u32 length + UTF-8).
// 21 fixed bytes, 25 with an empty text.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/codec.h"
#include "protocol/message_error.h"

namespace vdr {

struct BaseCommunication {
  uint8_t runtime = 0;
  uint32_t category = 0;
  int64_t session_id = 0;
  int32_t status = 0;
  int32_t error_code = 0;
  std::string error_msg;

  bool operator==(const BaseCommunication&) const = default;
};

// Appends the prefix. Only an error_msg of 2^32 bytes or more is refused
// (LengthTooLarge), as by every length-prefixed writer.
void write_base_communication(std::string& out, const BaseCommunication& b);

// Runs one codec read; a CodecError becomes MessageError "{context}{codec
// error's text}".
template <class F>
auto read_in_context(const char* context, F&& read) {
  try {
    return read();
  } catch (const CodecError& e) {
    throw MessageError(context + e.text());
  }
}

// The field readers. Each throws MessageError "scalar decode: {}" or
// "string decode: {}" with the codec error's text; a failed fixed-width read
// consumes nothing.
uint8_t decode_u8_field(Reader& r);
int32_t decode_i32_field(Reader& r);
uint32_t decode_u32_field(Reader& r);  // the 4 bytes of decode_i32_field, unsigned
int64_t decode_i64_field(Reader& r);
std::string decode_string_field(Reader& r);  // length-prefixed UTF-8

// Reads the prefix; a failure is the codec's own CodecError.
BaseCommunication read_base_communication_plain(Reader& r);
// Reads the prefix field by field: failures carry the field reader's words.
BaseCommunication read_base_communication(Reader& r);
// Reads the prefix: any failure is MessageError "BaseCommunication decode: {}"
// with the codec error's text.
BaseCommunication decode_base_communication(Reader& r);

// The end-of-flow control message: the prefix, then next_action (i32).
struct TCComplete {
  BaseCommunication base;
  int32_t next_action = 0;

  bool operator==(const TCComplete&) const = default;
};

std::string encode_tc_complete(const TCComplete& m);
// Replaces the prefix once it is read whole, then next_action; on a failure
// after the prefix, the new prefix stays and next_action keeps its value.
// Bytes after next_action are ignored.
void decode_tc_complete(TCComplete& m, std::string_view data);

}  // namespace vdr
