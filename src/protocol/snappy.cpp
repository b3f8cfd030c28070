/*
 * Wraps the Snappy library's raw block calls, turning its failures into SnappyError. Every
 * decompression first checks the declared length against what the input could expand to, so an
 * impossible header is refused before any output is sized. The three decoders differ only in where
 * the output is written.
 */
#include "protocol/snappy.h"

#include <snappy.h>

#include <cstdint>
#include <memory>

namespace vdr {

namespace {
// A raw Snappy block expands at most 64 bytes per 3 input bytes (a copy with
// a two-byte offset); anything that claims more is corrupt.
constexpr uint64_t kMaxExpansion = 22;
// Example: a 100-byte input may declare at most 100 * 22 + 64 = 2264 bytes, and a 3-byte one at
// most 130.
constexpr uint64_t kSlack = 64;
}  // namespace

std::string SnappyError::debug() const {
  std::string out = "SnappyError(\"";
  for (char c : text_) {
    // Quotes and backslashes are escaped so the text reads as one quoted literal.
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out += "\")";
  return out;
}

namespace {
void check_compressible(std::string_view in) {
  if (in.size() > UINT32_MAX) throw SnappyError("input too large: " + std::to_string(in.size()) + " bytes");
}
}  // namespace

std::string snappy_compress(std::string_view in) {
  check_compressible(in);
  std::string out;
  snappy::Compress(in.data(), in.size(), &out);
  return out;
}

size_t snappy_max_compressed_length(size_t n) { return snappy::MaxCompressedLength(n); }

size_t snappy_compress_into(std::string_view in, char* out) {
  check_compressible(in);
  size_t len = 0;
  snappy::RawCompress(in.data(), in.size(), out, &len);
  return len;
}

namespace {
size_t checked_uncompressed_length(std::string_view in) {
  size_t declared = 0;
  if (!snappy::GetUncompressedLength(in.data(), in.size(), &declared))
    throw SnappyError("corrupt input (bad length header)");
  if (declared > static_cast<uint64_t>(in.size()) * kMaxExpansion + kSlack)
    throw SnappyError("corrupt input (declared length " + std::to_string(declared) +
                      " cannot come from " + std::to_string(in.size()) + " bytes)");
  return declared;
}
}  // namespace

std::string snappy_decompress(std::string_view in) {
  // Only the check is wanted here; Uncompress sizes `out` itself.
  checked_uncompressed_length(in);
  std::string out;
  if (!snappy::Uncompress(in.data(), in.size(), &out)) throw SnappyError("corrupt input");
  return out;
}

void snappy_decompress_into(std::string_view in, std::string& out) {
  const size_t n = checked_uncompressed_length(in);
  out.resize(n);
  if (!snappy::RawUncompress(in.data(), in.size(), out.data())) {
    // Emptied so a failed call leaves no partly written block behind.
    out.clear();
    throw SnappyError("corrupt input");
  }
}

std::string_view snappy_decompress_scratch(std::string_view in) {
  constexpr size_t kKeep = size_t{64} << 20;
  struct Scratch {
    std::unique_ptr<char[]> data;  // uninitialised
    size_t capacity = 0;
  };
  thread_local Scratch scratch;
  const size_t n = checked_uncompressed_length(in);
  // A buffer grown beyond kKeep is replaced even when it is large enough, so one huge block's
  // memory is freed by the next call.
  if (n > scratch.capacity || scratch.capacity > kKeep) {
    // The old buffer is freed before the new one is allocated, and capacity reads 0 in between, so
    // a throwing new leaves consistent state.
    scratch.data.reset();
    scratch.capacity = 0;
    scratch.data.reset(new char[n ? n : 1]);
    scratch.capacity = n;
  }
  if (!snappy::RawUncompress(in.data(), in.size(), scratch.data.get())) throw SnappyError("corrupt input");
  return {scratch.data.get(), n};
}

}  // namespace vdr
