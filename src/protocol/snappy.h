// Raw Snappy blocks (the block format only: no stream framing, no checksums).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace vdr {

// A Snappy failure; text() is the description embedded in callers' messages.
class SnappyError : public std::exception {
 public:
  explicit SnappyError(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }
  // The structured form, e.g. "SnappyError(\"corrupt input\")".
  std::string debug() const;
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// Compresses `in` as one raw Snappy block. Throws SnappyError for an input
// over 2^32 - 1 bytes, which the block format cannot describe.
std::string snappy_compress(std::string_view in);
// The room snappy_compress_into needs for `n` input bytes.
size_t snappy_max_compressed_length(size_t n);
// The same block written into `out` (at least snappy_max_compressed_length
// bytes); returns its length. The same SnappyError for too large an input.
size_t snappy_compress_into(std::string_view in, char* out);

// Decompresses one raw Snappy block. Throws SnappyError for a bad length
// header, a declared length the input could not possibly expand to (refused
// before anything is allocated), or corrupt data.
std::string snappy_decompress(std::string_view in);

// The same into `out` (replacing its contents), reusing its storage: for a
// caller that decompresses into one buffer again and again.
void snappy_decompress_into(std::string_view in, std::string& out);

// The same into a buffer kept per thread, which is not zero-filled before the
// block is written into it (a buffer grown past 64 MiB is given back on the
// next call): for a caller that copies out what it keeps. The view is valid
// until the thread's next call.
std::string_view snappy_decompress_scratch(std::string_view in);

}  // namespace vdr
