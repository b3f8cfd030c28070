// ZeltCompassCategory: the identity record a client presents on the
// platform's routing layer.
#include "protocol/zelt_compass.h"

#include "py/binding.h"
#include "py/registry.h"

namespace vdr::py {
namespace {

std::string encode(const ZeltCompassCategory& z) { return encode_identify(z); }

// Both fields change only when both reads succeed; bytes after the text are
// ignored.
void decode(ZeltCompassCategory& z, Bytes buf) {
  Reader r(buf);
  if (r.remaining() < 2)
    throw exception_from_string("ZeltCompassCategory.decode category: " +
                                CodecError::unexpected_eof(2 - r.remaining()).text());
  const int16_t category = r.read_i16();
  std::string identify;
  try {
    identify = r.read_string();
  } catch (const CodecError& e) {
    throw exception_from_string("ZeltCompassCategory.decode identify: " + e.text());
  }
  z.category = category;
  z.identify = std::move(identify);
}

}  // namespace

void register_zelt_compass(Module& m) {
  Class<ZeltCompassCategory>(m, "ZeltCompassCategory", "The identity record: a category and an identifier text.")
      .field<"category", &ZeltCompassCategory::category>()
      .field<"identify", &ZeltCompassCategory::identify>()
      .def<"encode", &encode>()
      .def<"decode", &decode>({"buf"});
}

}  // namespace vdr::py
