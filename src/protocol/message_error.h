// The failure of a message decoder whose text is the whole message the caller
// sees, e.g. "scalar decode: unexpected end of input: needed 4 more bytes".
// The Python layer raises it as a plain Exception with that text.
#pragma once

#include <exception>
#include <string>

namespace vdr {

class MessageError : public std::exception {
 public:
  explicit MessageError(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

}  // namespace vdr
