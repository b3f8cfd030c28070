// NetPackage: the envelope of the platform's WebSocket traffic, a ring frame
// compressed whole as one raw Snappy block; its raw form is the bare frame.
#include "protocol/frame.h"
#include "protocol/snappy.h"
#include "py/binding.h"
#include "py/registry.h"

namespace vdr::py {
namespace {

struct NetPackage {
  std::string content;
  uint32_t seq = 0;
  uint32_t length = 0;
  uint16_t cmd = 0;
};

constexpr uint8_t kVersion = 4;

std::string raw_frame(const NetPackage& p) { return encode_frame(FrameHeader{kVersion, p.seq, 0, p.cmd}, p.content); }

void take_frame(NetPackage& p, Frame&& f, uint64_t length) {
  p.cmd = f.header.cmd;
  p.seq = f.header.seq;
  p.content = std::move(f.body);
  p.length = static_cast<uint32_t>(length);
}

uint16_t get_cmd(const NetPackage& p) { return p.cmd; }
void set_cmd(NetPackage& p, int32_t v) { p.cmd = static_cast<uint16_t>(v); }
uint32_t get_seq(const NetPackage& p) { return p.seq; }
void set_seq(NetPackage& p, uint32_t v) { p.seq = v; }
int32_t get_length(const NetPackage& p) { return static_cast<int32_t>(p.length); }
void set_length(NetPackage& p, int32_t v) { p.length = static_cast<uint32_t>(v); }
const std::string& get_content(const NetPackage& p) { return p.content; }
void set_content(NetPackage& p, Bytes v) { p.content.assign(v.view); }

std::string encode_string(const NetPackage& p) {
  std::string frame = raw_frame(p);
  try {
    return snappy_compress(frame);
  } catch (const SnappyError& e) {
    throw exception_from_string("NetPackage snappy compress: " + e.text());
  }
}

uint64_t decode_string(NetPackage& p, Bytes buf) {
  if (buf.view.empty()) return 0;
  std::string plain;
  try {
    plain = snappy_decompress(buf.view);
  } catch (const SnappyError& e) {
    throw exception_from_string("NetPackage snappy decompress: " + e.text());
  }
  Frame frame;
  try {
    frame = decode_frame(plain);
  } catch (const FrameError& e) {
    throw exception_from_string("NetPackage frame: " + e.text());
  }
  const uint64_t body_len = frame.body.size();
  take_frame(p, std::move(frame), plain.size());
  return body_len;
}

uint64_t decode(NetPackage& p, Bytes buf, uint64_t /*len*/) { return decode_string(p, buf); }

std::string encode_raw(const NetPackage& p) { return raw_frame(p); }

uint64_t decode_raw(NetPackage& p, Bytes buf) {
  std::optional<FrameLen> len;
  try {
    len = peek_frame_len(buf.view);
  } catch (const FrameError& e) {
    throw exception_from_string("NetPackage frame: " + e.debug());
  }
  if (!len || buf.view.size() < len->frame_size) return 0;
  Frame frame;
  try {
    frame = decode_frame(buf.view.substr(0, len->frame_size));
  } catch (const FrameError& e) {
    throw exception_from_string("NetPackage frame: " + e.text());
  }
  take_frame(p, std::move(frame), len->frame_size);
  return len->frame_size;
}

constexpr const char* kDoc =
    "The envelope of the platform's WebSocket traffic: a ring frame compressed as one raw Snappy block.\n"
    "The send side fills it with set_cmd and set_content and calls encode_string; the receive side\n"
    "calls decode_string and reads get_cmd and get_content. The coordinator decodes every inbound\n"
    "frame through this class.";

}  // namespace

void register_net_package(Module& m) {
  Class<NetPackage>(m, "NetPackage", kDoc)
      .def<"get_cmd", &get_cmd>()
      .def<"set_cmd", &set_cmd>({"v"})
      .def<"get_seq", &get_seq>()
      .def<"set_seq", &set_seq>({"v"})
      .def<"get_length", &get_length>()
      .def<"set_length", &set_length>({"v"})
      .def<"get_content", &get_content>()
      .def<"set_content", &set_content>({"v"})
      .def<"encode_string", &encode_string>({}, "The envelope form: the frame (version 4, flag 0, seq, cmd, content) compressed as one raw "
          "Snappy block.")
      .def<"encode", &encode_string>({}, "The same bytes as encode_string.")
      .def<"decode_string", &decode_string>(
          {"buf"},
          "Decompresses buf and decodes the frame at its start; sets cmd, seq, content and length (the "
          "decompressed size) and returns the body's length. Empty buf returns 0 and changes nothing.")
      .def<"decode", &decode>({"buf", "_len"}, "As decode_string; _len is ignored.")
      .def<"encode_raw", &encode_raw>({}, "The uncompressed frame.")
      .def<"decode_raw", &decode_raw>(
          {"buf"},
          "Decodes one uncompressed frame from the start of buf and returns its size, or 0 while buf "
          "holds less than a whole frame.");
}

}  // namespace vdr::py
