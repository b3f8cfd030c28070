/*
 * Checks the byte form of the base request, the two readers of the base-response prefix, the texts
 * of the exchange error cases, and the mapping from a byte to a backtest operation. One table of
 * response bodies drives both readers. The strict decoder either returns the whole prefix or
 * throws a CodecError. The lenient reader fills a destination that starts as kOld only as far as
 * the bytes go, and reports how many bytes it used and whether the prefix was whole.
 */
#include "protocol/platform_prefix.h"

#include <gtest/gtest.h>

#include "protocol/exchange_error.h"
#include "test_support.h"

namespace vdr {
namespace {

using vdr_test::hex;

// Distinct negative numbers and a non-empty text, so a test can tell which fields a lenient read
// overwrote and which it left untouched.
const BaseResponse kOld{-9, -8, -7, "old"};

// The sequence number is written as a big-endian 32-bit value, then the token's byte length as 32
// bits, then its bytes: -1 becomes FF FF FF FF, and "ab" becomes length 2 followed by 61 62.
TEST(BaseRequest, SeqThenTokenByteLength) {
  std::string out;
  write_base_request(out, -1, "ab");
  EXPECT_EQ(out, hex("FF FF FF FF 00 00 00 02 61 62"));
  out.clear();
  write_base_request(out, 0, "");
  // An empty token still writes its zero length, so the shortest request is eight bytes.
  EXPECT_EQ(out, hex("00000000 00000000"));
}

struct PrefixCase {
  const char* name;
  const char* body;
  // strict reader: the needed count of its UnexpectedEof, or -1 for success,
  // or -2 for InvalidUtf8
  int strict;
  // lenient reader
  size_t consumed;
  // True also in the non-UTF-8 row: all 17 bytes were there (16 of header, 1 of text), but the
  // text was refused, so dst keeps "old".
  bool whole;
  BaseResponse after;  // starting from kOld
};

// In "10 bytes" the lenient reader takes two whole 4-byte fields (8 bytes) and keeps the old third
// field and text, while the strict reader reports 2 bytes missing from the third field. In "text
// cut short" the length says 10 but only 6 text bytes follow, so 4 more are needed.
const PrefixCase kPrefixCases[] = {
    {"whole prefix", "00000000 00000000 00000000 00000000", -1, 16, true, {0, 0, 0, ""}},
    {"with text and a tail", "00000001 00000002 00000003 00000002 6869 FFFF", -1, 18, true, {1, 2, 3, "hi"}},
    {"empty", "", 4, 0, false, kOld},
    {"3 bytes", "000000", 1, 0, false, kOld},
    {"10 bytes", "00000001 00000002 0000", 2, 8, false, {1, 2, -7, "old"}},
    {"14 bytes", "00000001 00000002 00000003 0000", 2, 12, false, {1, 2, 3, "old"}},
    {"text cut short", "00000001 00000002 00000003 0000000A 616263646566", 4, 16, false, {1, 2, 3, "old"}},
    {"text not utf-8", "00000001 00000002 00000003 00000001 FF 0000002A", -2, 17, true, {1, 2, 3, "old"}},
};

TEST(BaseResponseReaders, StrictAndLenientOnTheSameBodies) {
  for (const PrefixCase& c : kPrefixCases) {
    SCOPED_TRACE(c.name);
    const std::string body = hex(c.body);
    Reader in(body);
    // -1 marks a body the strict decoder accepts: its result must equal the lenient result, and
    // the Reader must still hold the bytes past the prefix, such as the trailing FFFF.
    if (c.strict == -1) {
      EXPECT_EQ(decode_base_response(in), c.after);
      EXPECT_EQ(in.remaining(), body.size() - c.consumed);
    } else {
      try {
        decode_base_response(in);
        ADD_FAILURE() << "no error";
      } catch (const CodecError& e) {
        if (c.strict == -2)
          EXPECT_EQ(e, CodecError::invalid_utf8());
        else
          EXPECT_EQ(e, CodecError::unexpected_eof(c.strict));
      }
    }
    // Reset per case so every row's expected fields start from the same old values.
    BaseResponse dst = kOld;
    const LenientPrefix got = read_base_response_lenient(body, dst);
    EXPECT_EQ(got.consumed, c.consumed);
    EXPECT_EQ(got.whole, c.whole);
    EXPECT_EQ(dst, c.after);
  }
}

// Each wrapper puts its case's label before the inner text, such as "frame: " or "codec: ", and
// command numbers print as four lowercase hex digits.
TEST(ExchangeErrors, CaseTexts) {
  EXPECT_EQ(ExchangeError(UnexpectedCmd{0x5002, 0x5001}).text(), "unexpected cmd 0x5002 (expected 0x5001)");
  // The expected command is cut to 16 bits before it is stored, so 0xABCDE prints as 0xbcde.
  EXPECT_EQ(FetchExchangeError(UnexpectedCmd{0x12, 0xABCDE & 0xFFFF}).text(),
            "unexpected cmd 0x0012 (expected 0xbcde)");
  EXPECT_EQ(AccountExchangeError(FrameError::short_header()).text(), "frame: " + FrameError::short_header().text());
  EXPECT_EQ(BacktestExchangeError(CodecError::unexpected_eof(3)).text(),
            "codec: unexpected end of input: needed 3 more bytes");
  EXPECT_EQ(ExchangeError(ServerReported{-1, 7, "busy"}).text(), "server reported error: status=-1 code=7 msg=busy");
  EXPECT_EQ(ExchangeError(SerializeFailed{"x"}).text(), "IndexSerializer serialize failed: x");
  EXPECT_EQ(ExchangeError(SnappyFailed{"corrupt"}).text(), "snappy: corrupt");
  EXPECT_EQ(FetchExchangeError(SnappyError("corrupt input")).text(), "snappy: corrupt input");
  EXPECT_EQ(AccountExchangeError(InvalidEnumByte{200, "side"}).text(), "invalid enum byte 200 for field side");
  EXPECT_EQ(BacktestExchangeError(InvalidEnum{"operation", 7}).text(), "invalid enum operation: 7");
  EXPECT_EQ(FetchExchangeError(IndexSerializerError::empty_batch()).text(),
            "index serializer: " + IndexSerializerError::empty_batch().text());
}

// Bytes 0 through 6 map to the operation with that numeric value, 6 being Marked. A larger byte
// throws a BacktestExchangeError whose InvalidEnum holds the name "operation" and the byte.
TEST(ControlBacktestOperation, FromByte) {
  for (uint8_t b = 0; b <= 6; ++b) EXPECT_EQ(static_cast<uint8_t>(control_backtest_operation_from_u8(b)), b);
  EXPECT_EQ(control_backtest_operation_from_u8(6), ControlBackTestOperation::Marked);
  for (int b : {7, 255}) {
    try {
      control_backtest_operation_from_u8(static_cast<uint8_t>(b));
      ADD_FAILURE() << b;
    } catch (const BacktestExchangeError& e) {
      ASSERT_NE(e.get_if<InvalidEnum>(), nullptr);
      EXPECT_EQ(e.get_if<InvalidEnum>()->name, "operation");
      EXPECT_EQ(e.get_if<InvalidEnum>()->value, b);
      EXPECT_EQ(e.text(), "invalid enum operation: " + std::to_string(b));
    }
  }
}

}  // namespace
}  // namespace vdr
