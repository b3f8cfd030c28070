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

// Decompresses one raw Snappy block. Throws SnappyError for a bad length
// header, a declared length the input could not possibly expand to (refused
// before anything is allocated), or corrupt data.
std::string snappy_decompress(std::string_view in);

// The same into `out` (replacing its contents), reusing its storage: for a
// caller that decompresses into one buffer again and again.
void snappy_decompress_into(std::string_view in, std::string& out);

}  // namespace vdr
