// The errors of the platform's request and reply codecs. Four families share
// most cases; each family is a closed set of them:
//
//   case              ExchangeError  AccountExchangeError  BacktestExchangeError  FetchExchangeError
//   UnexpectedCmd          x                 x                     x                     x
//   FrameError             x                 x                     x                     x
//   CodecError             x                 x                     x                     x
//   ServerReported         x                 x                     x                     x
//   SerializeFailed        x
//   SnappyFailed           x                                                             (SnappyError)
//   InvalidEnumByte                          x
//   InvalidEnum                                                    x
//   IndexSerializerError                                                                 x
//
// text() is what reaches Python after a class's "{Class} decode: " prefix.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "protocol/codec.h"
#include "protocol/frame.h"
#include "protocol/index_serializer_error.h"
#include "protocol/platform_prefix.h"
#include "protocol/snappy.h"

namespace vdr {

// A reply under another command than the one awaited.
struct UnexpectedCmd {
  uint16_t received = 0;
  uint16_t expected = 0;
};
// The platform's own failure report.
struct ServerReported {
  int32_t status = 0;
  int32_t code = 0;
  std::string msg;
};
struct SerializeFailed {
  std::string text;
};
struct SnappyFailed {
  std::string text;
};
// A byte outside an account enumeration, and the field that held it.
struct InvalidEnumByte {
  uint8_t byte = 0;
  std::string field;
};
// A byte outside a backtest enumeration, and the enumeration's name.
struct InvalidEnum {
  std::string name;
  uint8_t value = 0;
};

// The text of each case: "unexpected cmd 0x5002 (expected 0x5001)", "frame: ...",
// "codec: ...", "server reported error: status=1 code=2 msg=m",
// "IndexSerializer serialize failed: ...", "snappy: ...",
// "invalid enum byte 9 for field side", "invalid enum operation: 7",
// "index serializer: ...".
std::string exchange_case_text(const UnexpectedCmd& e);
std::string exchange_case_text(const FrameError& e);
std::string exchange_case_text(const CodecError& e);
std::string exchange_case_text(const ServerReported& e);
std::string exchange_case_text(const SerializeFailed& e);
std::string exchange_case_text(const SnappyFailed& e);
std::string exchange_case_text(const SnappyError& e);
std::string exchange_case_text(const InvalidEnumByte& e);
std::string exchange_case_text(const InvalidEnum& e);
std::string exchange_case_text(const IndexSerializerError& e);

template <class... Cases>
class BasicExchangeError : public std::exception {
 public:
  template <class C>
    requires(std::is_same_v<std::decay_t<C>, Cases> || ...)
  BasicExchangeError(C&& c) : case_(std::forward<C>(c)) {}

  template <class C>
  const C* get_if() const {
    return std::get_if<C>(&case_);
  }
  std::string text() const {
    return std::visit([](const auto& c) { return exchange_case_text(c); }, case_);
  }
  const char* what() const noexcept override { return "exchange error"; }

 private:
  std::variant<Cases...> case_;
};

using ExchangeError =
    BasicExchangeError<UnexpectedCmd, FrameError, CodecError, ServerReported, SerializeFailed, SnappyFailed>;
using AccountExchangeError = BasicExchangeError<UnexpectedCmd, FrameError, CodecError, ServerReported, InvalidEnumByte>;
using BacktestExchangeError = BasicExchangeError<UnexpectedCmd, FrameError, CodecError, ServerReported, InvalidEnum>;
using FetchExchangeError =
    BasicExchangeError<UnexpectedCmd, FrameError, CodecError, ServerReported, SnappyError, IndexSerializerError>;

// Runs `read` and rethrows a CodecError it throws as the family's Codec case.
template <class Family, class F>
decltype(auto) codec_errors_as(F&& read) {
  try {
    return std::forward<F>(read)();
  } catch (const CodecError& e) {
    throw Family(e);
  }
}

// The operation of a byte: 0 to 6, else InvalidEnum { "operation", byte }.
ControlBackTestOperation control_backtest_operation_from_u8(uint8_t byte);

}  // namespace vdr
