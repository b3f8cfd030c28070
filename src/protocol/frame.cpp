/*
 * Builds and parses frames. encode_frame writes the magic and total_len, then the header from
 * encode_frame_header, then the body. decode_frame_view checks the prefix, magic and total_len
 * before cutting out the header and body, and decode_frame copies that body into an owned string.
 * peek_frame_len reads only the 8-byte prefix, so a stream reader can wait until a whole frame has
 * arrived.
 */
#include "protocol/frame.h"

#include <cstdio>

#include "protocol/codec.h"

namespace vdr {

std::string FrameError::text() const {
  switch (kind_) {
    case Kind::ShortEnvelope:
      return "envelope too short (need " + std::to_string(kFramePrefixSize) + " bytes)";
    case Kind::ShortHeader:
      return "header too short (need " + std::to_string(kFrameHeaderSize) + " bytes)";
    case Kind::BadMagic: {
      // Sixty-four bytes hold the fixed wording plus two 8-digit hex values.
      char buf[64];
      std::snprintf(buf, sizeof buf, "bad magic 0x%08x (expected 0x%08x)", static_cast<unsigned>(a_),
                    static_cast<unsigned>(kFrameMagic));
      return buf;
    }
    case Kind::TotalLenTooSmall:
      return "total_len " + std::to_string(a_) + " is smaller than header length (" +
             std::to_string(kFrameHeaderSize) + ")";
    case Kind::ShortBody:
      return "incomplete body: need " + std::to_string(a_) + " bytes, got " + std::to_string(b_);
  }
  // Reached only for a kind_ value outside the enum.
  return {};
}

std::string FrameError::debug() const {
  switch (kind_) {
    case Kind::ShortEnvelope:
      return "ShortEnvelope";
    case Kind::ShortHeader:
      return "ShortHeader";
    case Kind::BadMagic:
      return "BadMagic(" + std::to_string(a_) + ")";
    case Kind::TotalLenTooSmall:
      return "TotalLenTooSmall(" + std::to_string(a_) + ")";
    case Kind::ShortBody:
      return "ShortBody { want: " + std::to_string(a_) + ", got: " + std::to_string(b_) + " }";
  }
  return {};
}

void encode_frame_header(std::string& out, const FrameHeader& h) {
  write_u8(out, h.version);
  write_u32(out, h.seq);
  write_u8(out, h.flag);
  write_u16(out, h.cmd);
}

std::string encode_frame(const FrameHeader& h, std::string_view body) {
  // The sum is widened to 64 bits so it cannot wrap before checked_len32 rejects it; a 100-byte
  // body gives total_len 108.
  const uint32_t total_len = checked_len32(static_cast<uint64_t>(body.size()) + kFrameHeaderSize);
  std::string out;
  // The finished frame is prefix plus total_len bytes, 8 + 108 = 116 in that example.
  out.reserve(kFramePrefixSize + total_len);
  write_u32(out, kFrameMagic);
  write_u32(out, total_len);
  encode_frame_header(out, h);
  out.append(body.data(), body.size());
  return out;
}

FrameHeader decode_frame_header(std::string_view bytes) {
  if (bytes.size() < kFrameHeaderSize) throw FrameError::short_header();
  const char* p = bytes.data();
  FrameHeader h;
  // Fixed offsets: version at 0, seq at 1 to 4, flag at 5, cmd at 6 and 7.
  h.version = static_cast<uint8_t>(p[0]);
  h.seq = load_be32(p + 1);
  h.flag = static_cast<uint8_t>(p[5]);
  h.cmd = load_be16(p + 6);
  return h;
}

FrameView decode_frame_view(std::string_view bytes) {
  if (bytes.size() < kFramePrefixSize) throw FrameError::short_envelope();
  const uint32_t magic = load_be32(bytes.data());
  if (magic != kFrameMagic) throw FrameError::bad_magic(magic);
  const uint64_t total_len = load_be32(bytes.data() + 4);
  if (total_len < kFrameHeaderSize) throw FrameError::total_len_too_small(total_len);
  // This cannot underflow, because the size check above guarantees at least 8 bytes.
  const uint64_t got = bytes.size() - kFramePrefixSize;
  if (got < total_len) throw FrameError::short_body(total_len, got);
  // With total_len 108, the body is the 100 bytes starting at offset 16; any later bytes are left
  // out.
  return FrameView{decode_frame_header(bytes.substr(kFramePrefixSize, kFrameHeaderSize)),
                   bytes.substr(kFramePrefixSize + kFrameHeaderSize, total_len - kFrameHeaderSize)};
}

Frame decode_frame(std::string_view bytes) {
  const FrameView v = decode_frame_view(bytes);
  // The view's body points into `bytes`, so it is copied to outlive the input.
  return Frame{v.header, std::string(v.body)};
}

std::optional<FrameLen> peek_frame_len(std::string_view bytes) {
  // nullopt means "read more", not an error.
  if (bytes.size() < kFramePrefixSize) return std::nullopt;
  const uint32_t magic = load_be32(bytes.data());
  if (magic != kFrameMagic) throw FrameError::bad_magic(magic);
  const uint64_t total_len = load_be32(bytes.data() + 4);
  return FrameLen{total_len, total_len + kFramePrefixSize};
}

}  // namespace vdr
