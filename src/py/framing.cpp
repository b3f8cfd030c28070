// The framing classes: NetHeader (the frame header), Keepalive (its body),
// RawFrameReader (cuts a byte stream into frames), encode_raw_frame, and
// NetPackage, the envelope of the platform's WebSocket traffic: a ring frame
// compressed whole as one raw Snappy block, whose raw form is the bare frame.
#include <tuple>

#include "protocol/frame.h"
#include "protocol/keepalive.h"
#include "protocol/snappy.h"
#include "py/binding.h"
#include "py/doc_text.h"
#include "py/registry.h"

namespace vdr::py {
namespace {

// content holds the frame body only. length is set by the decoders (the decompressed size, or the
// raw frame size) or by set_length, and raw_frame never reads it.
struct NetPackage {
  std::string content;
  uint32_t seq = 0;
  uint32_t length = 0;
  uint16_t cmd = 0;
};

// The frame version written by every NetPackage and the default for encode_raw_frame.
constexpr uint8_t kVersion = 4;

// Builds the frame from seq, cmd and content. The flag is always 0 and length is not written.
std::string raw_frame(const NetPackage& p) { return encode_frame(FrameHeader{kVersion, p.seq, 0, p.cmd}, p.content); }

// Decodes the frame at the start of `bytes` (FrameError passes through).
// Nothing changes unless the whole frame decodes.
void take_frame(NetPackage& p, std::string_view bytes, uint64_t length) {
  // The frame is decoded into a view before any field is assigned. A FrameError therefore leaves
  // the package exactly as it was.
  const FrameView f = decode_frame_view(bytes);
  p.content.assign(f.body);
  p.cmd = f.header.cmd;
  p.seq = f.header.seq;
  p.length = static_cast<uint32_t>(length);
}

uint16_t get_cmd(const NetPackage& p) { return p.cmd; }
// Only the low 16 bits survive the cast: 0x11006 is stored as 0x1006, and -1 as 0xFFFF.
void set_cmd(NetPackage& p, int32_t v) { p.cmd = static_cast<uint16_t>(v); }
uint32_t get_seq(const NetPackage& p) { return p.seq; }
void set_seq(NetPackage& p, uint32_t v) { p.seq = v; }
// length is stored unsigned but exposed as int32: set_length(-1) stores 0xFFFFFFFF and get_length
// returns -1 again.
int32_t get_length(const NetPackage& p) { return static_cast<int32_t>(p.length); }
void set_length(NetPackage& p, int32_t v) { p.length = static_cast<uint32_t>(v); }
const std::string& get_content(const NetPackage& p) { return p.content; }
void set_content(NetPackage& p, Bytes v) { p.content.assign(v.view); }

// Compresses the whole raw frame (header and body), not just the content. Snappy errors surface
// with the "NetPackage snappy compress: " prefix.
std::string encode_string(const NetPackage& p) {
  std::string frame = raw_frame(p);
  try {
    return snappy_compress(frame);
  } catch (const SnappyError& e) {
    throw exception_from_string("NetPackage snappy compress: " + e.text());
  }
}

// An empty buf returns 0 before decompressing, so the package stays unchanged. The return value is
// the body's length, not the number of bytes read from buf.
uint64_t decode_string(NetPackage& p, Bytes buf) {
  if (buf.view.empty()) return 0;
  std::string_view plain;  // the frame, in a per-thread buffer: only the body is copied out
  try {
    // The view points into a per-thread scratch buffer that the next decompression on this thread
    // reuses. take_frame copies the body out before this method returns.
    plain = snappy_decompress_scratch(buf.view);
  } catch (const SnappyError& e) {
    throw exception_from_string("NetPackage snappy decompress: " + e.text());
  }
  try {
    // length becomes the decompressed frame size. For example, a 12-byte body in an 8-byte-header
    // frame with no other bytes gives length 20 and returns 12.
    take_frame(p, plain, plain.size());
  } catch (const FrameError& e) {
    throw exception_from_string("NetPackage frame: " + e.text());
  }
  return p.content.size();
}

// Kept for the two-argument calling form; the length argument plays no part.
uint64_t decode(NetPackage& p, Bytes buf, uint64_t /*len*/) { return decode_string(p, buf); }

std::string encode_raw(const NetPackage& p) { return raw_frame(p); }

// Reads one uncompressed frame. It needs the length prefix before decoding, and only the frame's
// own bytes are passed to take_frame.
uint64_t decode_raw(NetPackage& p, Bytes buf) {
  std::optional<FrameLen> len;
  try {
    len = peek_frame_len(buf.view);
  } catch (const FrameError& e) {
    // Errors from the length peek use e.debug(); errors from the frame decode below use e.text().
    throw exception_from_string("NetPackage frame: " + e.debug());
  }
  // A buf too short to hold the whole frame returns 0 and leaves the package unchanged. For
  // example, 20 bytes of a 30-byte frame return 0; feeding all 30 returns 30.
  if (!len || buf.view.size() < len->frame_size) return 0;
  try {
    take_frame(p, buf.view.substr(0, len->frame_size), len->frame_size);
  } catch (const FrameError& e) {
    throw exception_from_string("NetPackage frame: " + e.text());
  }
  return len->frame_size;
}

// ---- NetHeader ---------------------------------------------------------------

std::string header_bytes(const FrameHeader& h) {
  std::string out;
  encode_frame_header(out, h);
  return out;
}

// The header is replaced only after the decode succeeds. The result is always kFrameHeaderSize,
// whatever length buf has beyond it.
uint64_t decode_header_into(FrameHeader& h, std::string_view buf) {
  try {
    h = decode_frame_header(buf);
  } catch (const FrameError& e) {
    throw exception_from_string("NetHeader decode: " + e.text());
  }
  return kFrameHeaderSize;
}

// An empty buf returns 0 without decoding. Any other buf goes through the same decode as
// decode(buf, len) with a non-zero len.
uint64_t header_decode_string(FrameHeader& h, Bytes buf) { return buf.view.empty() ? 0 : decode_header_into(h, buf); }

// `len` says only whether to decode at all.
uint64_t header_decode(FrameHeader& h, Bytes buf, uint64_t len) { return len == 0 ? 0 : decode_header_into(h, buf); }

// Returns a copy by value, which becomes a separate NetHeader object in Python.
FrameHeader header_clone(const FrameHeader& h) { return h; }

// ---- Keepalive ---------------------------------------------------------------

struct Keepalive {
  int32_t utc_now = 0;
};

std::string keepalive_encode(const Keepalive& k) { return encode_keepalive(k.utc_now); }
// decode_keepalive gives no value for a short buf; utc_now is then left untouched and the call
// raises.
void keepalive_decode(Keepalive& k, Bytes buf) {
  std::optional<int32_t> v = decode_keepalive(buf.view);
  if (!v) throw exception_from_static_str("Keepalive decode: buffer < 4 bytes");
  k.utc_now = *v;
}

// ---- RawFrameReader ------------------------------------------------------------

struct RawFrameReader {
  // Holds the bytes of the frames returned by the last feed, because their body views point into
  // it. Those bytes are erased only at the start of the next feed.
  std::string buffer;   // bytes received that are not yet part of a returned frame,
  // consumed is the end of the last returned frame; everything before it is dropped by the next
  // feed.
  size_t consumed = 0;  // after the frames the last feed returned (dropped by the next)
};

using FrameTuple = std::tuple<uint16_t, uint32_t, uint8_t, uint8_t, std::string_view>;

// Returns every whole frame buffered, in stream order; the bodies are views
// into the buffer, which stays as it is until the next call. Bad bytes stay
// at the front of the buffer: they raise now when no frame came before them
// in this call, else on the next call, so frames already received are never
// lost.
std::vector<FrameTuple> feed(RawFrameReader& r, Bytes data) {
  // Dropping the consumed prefix first moves the buffer's contents, which ends the validity of the
  // body views returned by the previous call.
  r.buffer.erase(0, r.consumed);
  r.consumed = 0;
  r.buffer.append(data.view);
  std::vector<FrameTuple> frames;
  std::optional<Error> failure;
  // Loops while at least a length prefix remains; fewer bytes stay buffered for the next feed.
  while (r.buffer.size() - r.consumed >= kFramePrefixSize) {
    const std::string_view rest = std::string_view(r.buffer).substr(r.consumed);
    std::optional<FrameLen> len;
    try {
      // A bad prefix stops the loop with the error remembered, not thrown, so the frames already
      // cut in this call can still be returned.
      len = peek_frame_len(rest);
    } catch (const FrameError& e) {
      failure.emplace(exception_from_string("RawFrameReader: " + e.debug()));
      break;
    }
    // A partial frame stays in the buffer, and consumed stays before it.
    if (rest.size() < len->frame_size) break;
    FrameView frame;
    try {
      frame = decode_frame_view(rest.substr(0, len->frame_size));
    } catch (const FrameError& e) {
      failure.emplace(exception_from_string("RawFrameReader: " + e.text()));
      break;
    }
    frames.emplace_back(frame.header.cmd, frame.header.seq, frame.header.version, frame.header.flag, frame.body);
    // consumed moves only past frames that decoded, so bad bytes stay at the front of the buffer.
    r.consumed += len->frame_size;
  }
  // The error is raised only when this call produced no frames. Example: two good frames then
  // garbage return the two frames; the next feed erases them, finds the garbage at offset 0 and
  // raises.
  if (failure && frames.empty()) throw *failure;
  return frames;
}

// Counts the bytes after the last returned frame, including a partial frame or bad bytes left at
// the front.
uint64_t pending(const RawFrameReader& r) { return r.buffer.size() - r.consumed; }

// An omitted version becomes kVersion (4) and an omitted flag becomes 0. The arguments are passed
// straight to encode_frame.
std::string encode_raw_frame(uint16_t cmd, uint32_t seq, Bytes body, Opt<uint8_t> version, Opt<uint8_t> flag) {
  return encode_frame(FrameHeader{version.value_or(kVersion), seq, flag.value_or(0), cmd}, body.view);
}

// ---- NetPackage ------------------------------------------------------------------

constexpr const char* kDoc =
    "The envelope of the platform's WebSocket traffic: a ring frame compressed as one raw Snappy\n"
    "block. The send side fills it with set_cmd and set_content and calls encode_string; the\n"
    "receive side calls decode_string and reads get_cmd and get_content. The coordinator decodes\n"
    "every inbound frame through this class. Created with no arguments (cmd, seq and length 0,\n"
    "content empty); encode_raw and decode_raw give and take the uncompressed frame that the\n"
    "platform's TCP ports use.";

// Describes the reader's lasting failure state that feed produces: bad bytes are never skipped.
constexpr const char* kReaderDoc =
    "Cuts a byte stream into ring frames. After a bad frame it stays broken: use a new reader.\n\n"
    "Created with no arguments; feed(data) takes the bytes as they arrive and returns the\n"
    "frames completed so far, pending() counts the bytes of the partial frame it holds.";

constexpr const char* kHeaderDoc =
    "The 8-byte ring-frame header: version, seq, flag, cmd. On the wire: version (1 byte), seq\n"
    "(4 bytes, big-endian), flag (1 byte), cmd (2 bytes, big-endian).\n\n"
    "Created with no arguments (all four 0) and filled with set_version, set_seq, set_flag and\n"
    "set_cmd; encode() returns the 8 bytes, decode_string(buf) reads them back, clone() copies.";
constexpr const char* kHeaderEncodeDoc =
    "Returns the 8 header bytes: version, seq (big-endian), flag, cmd (big-endian). Raises\n"
    "nothing.";
constexpr const char* kHeaderEncodeStringDoc = "Returns the same 8 bytes as encode(). Raises nothing.";
// What both header decoders raise.
constexpr const char* kHeaderShortDoc =
    "A buf of fewer than 8 bytes raises Exception\n"
    "\"NetHeader decode: header too short (need 8 bytes)\" and leaves the header unchanged.";
// The doc states that len only gates the decode, matching header_decode, which compares it with 0
// and nothing else.
constexpr const char* kHeaderDecodeDoc =
    "Reads version, seq, flag and cmd from the first 8 bytes of buf and returns 8, the number of\n"
    "bytes read. len is not the length of buf: it only says whether to read at all. len 0\n"
    "returns 0 and leaves the header unchanged, whatever buf holds; any other value reads the\n"
    "first 8 bytes (bytes after the eighth are ignored).";
constexpr const char* kHeaderDecodeStringDoc =
    "As decode(buf, len(buf)): an empty buf returns 0 and leaves the header unchanged;\n"
    "otherwise reads the first 8 bytes and returns 8.";
constexpr const char* kHeaderCloneDoc =
    "Returns a new NetHeader with the same version, seq, flag and cmd. Raises nothing.";

constexpr const char* kKeepaliveDoc =
    "The keep-alive body: utc_now as a 32-bit little-endian integer (unlike the big-endian\n"
    "frame around it). The storage client sends it to a storage master as the first frame of\n"
    "its handshake, under net_cmd_zelt_route_keepalive (0x6001), with utc_now the current Unix\n"
    "time in seconds.\n\n"
    "Created with no arguments (utc_now 0) and filled with set_utc_now; encode() returns the\n"
    "4 bytes, decode(buf) reads them back.";
constexpr const char* kKeepaliveEncodeDoc =
    "Returns the 4-byte body: utc_now, little-endian signed. Raises nothing.";
constexpr const char* kKeepaliveDecodeDoc =
    "Sets utc_now from the first 4 bytes of buf (little-endian signed; later bytes are ignored)\n"
    "and returns None. A buf of fewer than 4 bytes raises Exception\n"
    "\"Keepalive decode: buffer < 4 bytes\" and keeps utc_now.";

}  // namespace

// A module-level function that builds a frame with any version and flag, unlike NetPackage, which
// fixes version 4 and flag 0.
void register_encode_raw_frame(Module& m) {
  m.def<"encode_raw_frame", &encode_raw_frame>({"cmd", "seq", "body", "version=4", "flag=0"},
                                               "One uncompressed ring frame.");
}

void register_framing(Module& m) {
  Class<RawFrameReader>(m, "RawFrameReader", kReaderDoc)
      .def<"feed", &feed>({"data"},
                          "Appends data; returns (cmd, seq, version, flag, body) per complete frame, in stream "
                          "order; a partial frame stays buffered. A bad magic or a total length below 8 raises, "
                          "and the reader stays broken: the bad bytes stay at its front and every later feed "
                          "raises again.")
      .def<"pending", &pending>({}, "The number of buffered bytes that are not yet a whole frame.");
  // encode and encode_string are bound to the same header_bytes, so both return identical bytes.
  Class<FrameHeader>(m, "NetHeader", kHeaderDoc)
      .field<"version", &FrameHeader::version>()
      .field<"seq", &FrameHeader::seq>()
      .field<"flag", &FrameHeader::flag>()
      .field<"cmd", &FrameHeader::cmd>()
      .def<"encode", &header_bytes>({}, kHeaderEncodeDoc)
      .def<"encode_string", &header_bytes>({}, kHeaderEncodeStringDoc)
      .def<"decode", &header_decode>({"buf", "len"}, doc::join({kHeaderDecodeDoc, kHeaderShortDoc}).c_str())
      .def<"decode_string", &header_decode_string>({"buf"},
                                                   doc::join({kHeaderDecodeStringDoc, kHeaderShortDoc}).c_str())
      .def<"clone", &header_clone>({}, kHeaderCloneDoc);
  Class<Keepalive>(m, "Keepalive", kKeepaliveDoc)
      .field<"utc_now", &Keepalive::utc_now>()
      .def<"encode", &keepalive_encode>({}, kKeepaliveEncodeDoc)
      .def<"decode", &keepalive_decode>({"buf"}, kKeepaliveDecodeDoc);
}

// encode is a second name for encode_string and produces the compressed envelope. encode_raw gives
// the bare frame that decode_raw reads back.
void register_net_package(Module& m) {
  Class<NetPackage>(m, "NetPackage", kDoc)
      .def<"get_cmd", &get_cmd>()
      .def<"set_cmd", &set_cmd>(
          {"v"}, derived_setter_doc("cmd", Arg<int32_t>::doc(), "Only its low 16 bits are stored.", "").c_str())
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
