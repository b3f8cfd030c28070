// The prefixes of the trading platform's bodies. Every request begins with
// (seq, token); every reply and notification with (seq, status, error_code,
// error_msg). Replies are read by one of two readers: the strict one yields
// all four fields or fails, the lenient one stores what it can and never
// fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/codec.h"
#include "protocol/field_table.h"

namespace vdr {

// Appends seq (4 bytes) and the token (u32 byte length + bytes).
inline void write_base_request(std::string& out, int32_t seq, std::string_view token) {
  write_i32(out, seq);
  write_string(out, token);
}

struct BaseResponse {
  int32_t seq = 0;
  int32_t status = 0;
  int32_t error_code = 0;
  std::string error_msg;

  bool operator==(const BaseResponse&) const = default;
};

namespace platform_wire {
// The reply prefix's byte form.
constexpr auto kBaseResponse = wire::table<BaseResponse>(
    wire::r<"seq", &BaseResponse::seq>, wire::r<"status", &BaseResponse::status>,
    wire::r<"error_code", &BaseResponse::error_code>, wire::r<"error_msg", &BaseResponse::error_msg>);
}  // namespace platform_wire

// The strict reader: all four fields or CodecError (UnexpectedEof of the
// first incomplete field, InvalidUtf8 for error_msg). Bytes after error_msg
// stay in `in`.
BaseResponse decode_base_response(Reader& in);

// What the lenient reader got through.
struct LenientPrefix {
  // Bytes of the input consumed: a string whose length prefix was read but
  // whose bytes were short counts its 4 prefix bytes; one whose bytes were all
  // there but not UTF-8 counts whole.
  size_t consumed = 0;
  // Every byte of the prefix was present (error_msg may still have been
  // refused as not UTF-8). When false, whatever follows `consumed` lies
  // inside a cut prefix.
  bool whole = false;
};

// The lenient reader: stores each of the four fields that it can read into
// `dst`, leaving the rest as they were. Nothing is stored unless seq can be
// read; error_msg is replaced only by a complete UTF-8 text.
LenientPrefix read_base_response_lenient(std::string_view bytes, BaseResponse& dst);

// The verbs that steer a running backtest: one byte on the wire.
enum class ControlBackTestOperation : uint8_t { Deploy = 0, Retire, Runpass, Tail, Stop, Continue, Marked };

}  // namespace vdr
