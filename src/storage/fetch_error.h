// The error of every storage-master operation, and the message each kind
// becomes in Python.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace vdr::storage {

class FetchError : public std::exception {
 public:
  enum class Kind { Io, Frame, Decode, ConnectionClosed, SlaveIndexOutOfRange, NoSlaves };

  // An I/O error with a fixed text ("connection timed out", ...).
  static FetchError io(std::string text) { return FetchError(Kind::Io, std::move(text), 0); }
  // An I/O error of a system call: "<description> (os error <n>)".
  static FetchError os(int err);
  static FetchError frame(std::string text) { return FetchError(Kind::Frame, std::move(text), 0); }
  static FetchError decode(std::string text) { return FetchError(Kind::Decode, std::move(text), 0); }
  static FetchError connection_closed() { return FetchError(Kind::ConnectionClosed, {}, 0); }
  static FetchError slave_index_out_of_range(int32_t index) {
    return FetchError(Kind::SlaveIndexOutOfRange, {}, static_cast<uint32_t>(index));
  }
  static FetchError no_slaves() { return FetchError(Kind::NoSlaves, {}, 0); }

  Kind kind() const { return kind_; }
  const std::string& detail() const { return text_; }
  // "io error: ...", "frame error: ...", "decode error: ...",
  // "connection closed by master (EOF)",
  // "slave_index 4294967295 out of range (call start() first)",
  // "no slaves connected — call initialize()+start() first".
  std::string message() const;
  const char* what() const noexcept override { return "fetch error"; }

 private:
  FetchError(Kind k, std::string text, uint32_t index) : kind_(k), text_(std::move(text)), index_(index) {}
  Kind kind_;
  std::string text_;
  uint32_t index_;
};

// "<strerror text> (os error <n>)".
std::string os_error_text(int err);

}  // namespace vdr::storage
