// ZeltCompassCategory: the identity record a client presents on the
// platform's routing layer.
#include "protocol/zelt_compass.h"

#include "py/binding.h"
#include "py/registry.h"

namespace vdr::py {
namespace {

// The record is handed straight to encode_identify, which the connection code also uses for its
// client-id handshake frame.
std::string encode(const ZeltCompassCategory& z) { return encode_identify(z); }

// Both fields change only when both reads succeed; bytes after the text are
// ignored.
void decode(ZeltCompassCategory& z, Bytes buf) {
  Reader r(buf);
  // The 2 bytes are checked up front so that read_i16 cannot run short. For a 1-byte buf the
  // message carries unexpected_eof(1), which reports 1 more byte needed.
  if (r.remaining() < 2)
    throw exception_from_string("ZeltCompassCategory.decode category: " +
                                CodecError::unexpected_eof(2 - r.remaining()).text());
  const int16_t category = r.read_i16();
  std::string identify;
  try {
    // read_string reads the 4-byte length and then the text. A short or invalid text throws a
    // CodecError, which is wrapped with the "identify" prefix.
    identify = r.read_string();
  } catch (const CodecError& e) {
    throw exception_from_string("ZeltCompassCategory.decode identify: " + e.text());
  }
  // Until this point both values live only in locals, so nothing is stored in z if either read
  // throws.
  z.category = category;
  z.identify = std::move(identify);
}

constexpr const char* kDoc =
    "The identity record: a category and an identifier text, which a client presents on the\n"
    "platform's routing layer. The storage client sends its encoding to a storage master as the\n"
    "body of the handshake frame net_cmd_zelt_route_prote_clientid (0x6667), with category 2.\n"
    "The known categories are zeltcompass_category_sampler (0), zeltcompass_category_soldier\n"
    "(1) and zeltcompass_category_client (2); any 16-bit value is carried.\n\n"
    "Created with no arguments (category 0, identify empty) and filled with set_category and\n"
    "set_identify (UTF-8 bytes); encode() returns the record's bytes, decode(buf) reads them.";
constexpr const char* kEncodeDoc =
    "Returns the record as bytes: category (2 bytes, big-endian), then identify behind its\n"
    "4-byte big-endian length. Raises nothing.";
constexpr const char* kDecodeDoc =
    "Reads category and identify from the start of buf and returns None; bytes after the text\n"
    "are ignored. Both fields change only when both reads succeed: a buf of fewer than 2 bytes\n"
    "raises Exception \"ZeltCompassCategory.decode category: ...\", a short or invalid text\n"
    "Exception \"ZeltCompassCategory.decode identify: ...\" (each followed by the codec error,\n"
    "for example \"unexpected end of input: needed 1 more bytes\").";

}  // namespace

void register_zelt_compass(Module& m) {
  // category and identify are plain fields with getters and setters; encode and decode carry the
  // docs that describe the byte layout.
  Class<ZeltCompassCategory>(m, "ZeltCompassCategory", kDoc)
      .field<"category", &ZeltCompassCategory::category>()
      .field<"identify", &ZeltCompassCategory::identify>()
      .def<"encode", &encode>({}, kEncodeDoc)
      .def<"decode", &decode>({"buf"}, kDecodeDoc);
}

}  // namespace vdr::py
