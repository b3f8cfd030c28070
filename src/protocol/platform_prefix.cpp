#include "protocol/platform_prefix.h"

#include "protocol/utf8.h"

namespace vdr {

BaseResponse decode_base_response(Reader& in) {
  BaseResponse r;
  r.seq = in.read_i32();
  r.status = in.read_i32();
  r.error_code = in.read_i32();
  r.error_msg = in.read_string();
  return r;
}

LenientPrefix read_base_response_lenient(std::string_view bytes, BaseResponse& dst) {
  Reader in(bytes);
  LenientPrefix out;
  if (in.remaining() < 4) return out;
  dst.seq = in.read_i32();
  // A failed 4-byte read consumes nothing, so after one failure every later
  // number fails too.
  if (in.remaining() >= 4) dst.status = in.read_i32();
  if (in.remaining() >= 4) dst.error_code = in.read_i32();
  if (in.remaining() >= 4) {
    const uint32_t n = in.read_u32();
    if (n <= in.remaining()) {
      const std::string_view text = in.take(n);
      out.whole = true;
      if (utf8_valid(text)) dst.error_msg.assign(text);
    }
  }
  out.consumed = bytes.size() - in.remaining();
  return out;
}

}  // namespace vdr
