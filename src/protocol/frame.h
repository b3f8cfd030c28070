// The ring frame every server of the platform speaks on its connections:
// magic, total_len, an 8-byte header (version, seq, flag, cmd) and the body,
// all integers big-endian. total_len counts the bytes after itself, so a
// frame is total_len + 8 bytes long.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace vdr {

constexpr uint32_t kFrameMagic = 0x75F4C465;
constexpr size_t kFrameHeaderSize = 8;  // version, seq, flag, cmd
constexpr size_t kFramePrefixSize = 8;  // magic, total_len

struct FrameHeader {
  uint8_t version = 0;
  uint32_t seq = 0;
  uint8_t flag = 0;
  uint16_t cmd = 0;
  bool operator==(const FrameHeader&) const = default;
};

struct Frame {
  FrameHeader header;
  std::string body;
};

// A decoded frame whose body is a view into the decoded bytes.
struct FrameView {
  FrameHeader header;
  std::string_view body;
};

// Why bytes are not a frame. text() is the display form that envelope and
// header decoders embed; debug() the structured form the storage client and
// the stream readers embed.
class FrameError : public std::exception {
 public:
  enum class Kind { ShortEnvelope, ShortHeader, BadMagic, TotalLenTooSmall, ShortBody };

  static FrameError short_envelope() { return FrameError(Kind::ShortEnvelope, 0, 0); }
  static FrameError short_header() { return FrameError(Kind::ShortHeader, 0, 0); }
  static FrameError bad_magic(uint32_t magic) { return FrameError(Kind::BadMagic, magic, 0); }
  static FrameError total_len_too_small(uint64_t total_len) { return FrameError(Kind::TotalLenTooSmall, total_len, 0); }
  static FrameError short_body(uint64_t want, uint64_t got) { return FrameError(Kind::ShortBody, want, got); }

  Kind kind() const { return kind_; }
  uint32_t magic() const { return static_cast<uint32_t>(a_); }  // BadMagic
  uint64_t total_len() const { return a_; }                      // TotalLenTooSmall
  uint64_t want() const { return a_; }                           // ShortBody
  uint64_t got() const { return b_; }                            // ShortBody

  // e.g. "incomplete body: need 100 bytes, got 20".
  std::string text() const;
  // e.g. "ShortBody { want: 100, got: 20 }".
  std::string debug() const;
  const char* what() const noexcept override { return "frame error"; }

  bool operator==(const FrameError& o) const { return kind_ == o.kind_ && a_ == o.a_ && b_ == o.b_; }

 private:
  FrameError(Kind k, uint64_t a, uint64_t b) : kind_(k), a_(a), b_(b) {}
  Kind kind_;
  uint64_t a_, b_;
};

// Appends the 8 header bytes.
void encode_frame_header(std::string& out, const FrameHeader& h);

// The whole frame. Throws LengthTooLarge (codec.h) for a body whose total_len
// would not fit in 32 bits, rather than write a total_len that lies.
std::string encode_frame(const FrameHeader& h, std::string_view body);

// The header from the first 8 bytes; throws FrameError::ShortHeader.
FrameHeader decode_frame_header(std::string_view bytes);

// The frame at the start of `bytes` (bytes after its end are ignored).
// Throws FrameError: ShortEnvelope, BadMagic, TotalLenTooSmall, ShortBody,
// checked in that order.
Frame decode_frame(std::string_view bytes);
// The same without copying the body.
FrameView decode_frame_view(std::string_view bytes);

struct FrameLen {
  uint64_t total_len;
  uint64_t frame_size;  // total_len + 8
};

// The length of the frame a stream starts with: nothing below 8 bytes,
// BadMagic for a wrong magic. total_len is not checked against 8 here;
// decode_frame reports that once the frame is cut out.
std::optional<FrameLen> peek_frame_len(std::string_view bytes);

}  // namespace vdr
