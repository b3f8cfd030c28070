/*
 * Renders CodecError in its two wordings and builds the LengthTooLarge message; each switch arm
 * reads only the fields that its kind's factory filled in.
 */
#include "protocol/codec.h"

#include <cstdio>

namespace vdr {

std::string CodecError::text() const {
  switch (kind_) {
    case Kind::UnexpectedEof:
      return "unexpected end of input: needed " + std::to_string(a_) + " more bytes";
    case Kind::LengthOverflow:
      return "length prefix " + std::to_string(a_) + " exceeds remaining buffer (" + std::to_string(b_) +
             " bytes)";
    case Kind::InvalidUtf8:
      return "invalid utf-8 in string field";
    case Kind::UnknownEnumValue: {
      char buf[32];
      // Lower-case hex with no padding, e.g. value 255 gives "unknown enum value 0xff"; a 64-bit
      // value needs at most 16 digits, well inside the buffer.
      std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(a_));
      return std::string("unknown enum value 0x") + buf;
    }
    case Kind::TypeMismatch:
      return "StructValue field type mismatch for field index " + std::to_string(a_) + ": schema = " + expected_;
  }
  // Reached only for a kind outside the five enumerators, which yields an empty text.
  return {};
}

std::string CodecError::debug() const {
  switch (kind_) {
    case Kind::UnexpectedEof:
      return "UnexpectedEof { needed: " + std::to_string(a_) + " }";
    case Kind::LengthOverflow:
      return "LengthOverflow { len: " + std::to_string(a_) + ", remaining: " + std::to_string(b_) + " }";
    case Kind::InvalidUtf8:
      return "InvalidUtf8";
    case Kind::UnknownEnumValue:
      // Decimal here, unlike text(): value 255 gives "UnknownEnumValue(255)".
      return "UnknownEnumValue(" + std::to_string(a_) + ")";
    case Kind::TypeMismatch:
      return "TypeMismatch { index: " + std::to_string(a_) + ", expected: " + expected_ + " }";
  }
  return {};
}

LengthTooLarge::LengthTooLarge(uint64_t n)
    : std::overflow_error("length " + std::to_string(n) + " does not fit in a 32-bit length prefix") {}

}  // namespace vdr
