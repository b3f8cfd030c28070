/*
 * Reads the platform's reply prefix, either strictly field by field or leniently through its field
 * table.
 */
#include "protocol/platform_prefix.h"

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
  const std::optional<wire::DecodeError> cut =
      wire::decode(platform_wire::kBaseResponse, dst, in, wire::Policy{wire::Commit::UntilCut, false});
  // Consumed is the input size less what the reader left; no cut means the prefix was whole.
  return LenientPrefix{bytes.size() - in.remaining(), !cut};
}

}  // namespace vdr
