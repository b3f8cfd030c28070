// Docstring wording that many classes share, written once: how a message
// class is built or read, and what its encode and decode return and raise.
// The pieces that quote a class's error prefix are built from that prefix.
// Paragraphs are wrapped at about 88 columns so that help() reads well.
//
//   Class<Add>(m, "ATAccountAddReq", doc::join({kAddDoc, doc::kBuildBody}).c_str())
//       .def<"encode", &Encoder<kAddRequest>::call>({}, doc::kEncodeBody);
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace vdr::py::doc {

// Paragraphs joined by a blank line.
inline std::string join(std::initializer_list<std::string_view> paragraphs) {
  std::string out;
  for (std::string_view p : paragraphs) {
    if (!out.empty()) out += "\n\n";
    out += p;
  }
  return out;
}

// ---- classes -----------------------------------------------------------------

// A body the caller sends: built from nothing, sent as encode()'s bytes.
inline constexpr const char* kBuildBody =
    "Created with no arguments and filled with its set_ methods; encode() returns the body as\n"
    "bytes, without a frame or a command code.";

// A body the caller receives: decode(buf) reads the body of a received frame.
inline constexpr const char* kReadBody =
    "Created with no arguments; decode(buf) reads the body of a received frame and the get_\n"
    "methods read its fields.";

// A calculator message without records: its own byte form, no compressor.
inline constexpr const char* kBuildCalculatorMessage =
    "Created with no arguments and filled with its set_ methods; encode_string() returns its\n"
    "bytes and decode_string(data) reads them back.";

// ---- methods -----------------------------------------------------------------

// encode() of the platform requests documented before kEncodeBody.
inline constexpr const char* kRequestBody = "The request body.";

// encode() of a body that every stored value can be written into.
inline constexpr const char* kEncodeBody =
    "Returns the body as bytes, without a frame or a command code. Raises nothing.";

// What an empty buf makes the field-table decoders raise after the class's
// prefix: the codec error alone, or labelled as the platform exchanges label
// it.
inline constexpr const char* kEofText = "unexpected end of input: needed 4 more bytes";
inline constexpr const char* kCodecEofText = "codec: unexpected end of input: needed 4 more bytes";

// decode(buf) of a body read whole that returns 0: every field or none. A
// failure raises `prefix` followed by the text of what went wrong, which for
// an empty buf is `empty_text`.
inline std::string decode_whole(std::string_view prefix, std::string_view empty_text) {
  std::string out =
      "Reads a whole body from the start of buf, replacing every field, and returns 0; bytes\n"
      "after the body are ignored. A short or malformed body raises Exception and changes\n"
      "nothing; the message is \"";
  out += prefix;
  out += "\" and what went wrong, for an empty buf:\n    ";
  out += prefix;
  out += empty_text;
  return out;
}

}  // namespace vdr::py::doc
