"""TCMarketStatus: the calculator prefix, the market state and its time, the
markets and the trade days; a decode that stores each field as it reads it."""
import struct

import pytest

from helpers.catalog import text
from helpers.tc import prefix, texts
from vederuriv import TCMarketStatus


def body(state=0, time_tag=0, markets=(), days=(), **pre):
    return (prefix(**pre) + struct.pack(">iQ", state, time_tag) + texts(markets) + struct.pack(">I", len(days))
            + struct.pack(f"<{len(days)}i", *days))


def fields(msg):
    return (msg.get_runtime(), msg.get_category(), msg.get_session_id(), msg.get_status(), msg.get_error_code(),
            msg.get_error_msg(), msg.get_state(), msg.get_time_tag(), msg.get_markets(), msg.get_trade_days())


FULL = dict(runtime=1, category=0xFFFFFFFF, session_id=-5, status=-1, error_code=-2, error_msg=b"\xe2\x82\xac",
            state=-3, time_tag=2**64 - 1, markets=[b"SH", b"", b"SZ"], days=[20240102, -1, 1])


def filled():
    msg = TCMarketStatus()
    msg.set_runtime(1)
    msg.set_category(0xFFFFFFFF)
    msg.set_session_id(-5)
    msg.set_status(-1)
    msg.set_error_code(-2)
    msg.set_error_msg(b"\xe2\x82\xac")
    msg.set_state(-3)
    msg.set_time_tag(2**64 - 1)
    msg.set_markets([b"SH", bytearray(), [83, 90]])
    msg.set_trade_days((20240102, -1, 1))
    return msg


def test_new_object_encodes_to_zeros():
    msg = TCMarketStatus()
    assert fields(msg) == (0, 0, 0, 0, 0, b"", 0, 0, [], [])
    assert msg.encode_string() == bytes(25 + 4 + 8 + 4 + 4)


def test_encoding_state_before_time_and_little_endian_days():
    msg = filled()
    assert msg.encode_string() == body(**FULL)
    one = TCMarketStatus()
    one.set_trade_days([1])
    assert one.encode_string()[-8:] == bytes.fromhex("00000001 01000000")


def test_round_trip_and_trailing_bytes():
    msg = TCMarketStatus()
    msg.decode_string(filled().encode_string() + b"\x00junk")
    assert fields(msg) == fields(filled())


def old_values():
    msg = TCMarketStatus()
    msg.set_error_msg(b"old")
    msg.set_state(9)
    msg.set_time_tag(9)
    msg.set_markets([b"OLD"])
    msg.set_trade_days([9])
    return msg


FULL_BYTES = body(**FULL)
STATE_AT = 25 + 3  # after the prefix with its 3-byte text
MARKETS_AT = STATE_AT + 12
DAYS_AT = MARKETS_AT + 4 + 6 + 4 + 6


@pytest.mark.parametrize("cut, message, stored", [
    # (bytes kept, error, how many steps stored: 0 nothing, 1 prefix, 2 state, 3 time, 4 markets)
    (0, "scalar decode: unexpected end of input: needed 1 more bytes", 0),
    (3, "scalar decode: unexpected end of input: needed 2 more bytes", 0),
    (STATE_AT - 1, "string decode: unexpected end of input: needed 1 more bytes", 0),
    (STATE_AT + 1, "scalar decode: unexpected end of input: needed 3 more bytes", 1),
    (STATE_AT + 4, "scalar decode: unexpected end of input: needed 8 more bytes", 2),
    (MARKETS_AT + 2, "markets: unexpected end of input: needed 2 more bytes", 3),
    (MARKETS_AT + 9, "markets: unexpected end of input: needed 1 more bytes", 3),
    (DAYS_AT + 2, "days: unexpected end of input: needed 2 more bytes", 4),
    (DAYS_AT + 4 + 8, "days: unexpected end of input: needed 4 more bytes", 4),
])
def test_decode_stores_each_step_as_it_goes(cut, message, stored):
    msg = old_values()
    before = fields(msg)
    with pytest.raises(Exception) as info:
        msg.decode_string(FULL_BYTES[:cut])
    assert type(info.value) is Exception
    assert str(info.value) == message
    after = fields(msg)
    full = fields(filled())
    # prefix (6 fields), state, time tag, markets, trade days
    groups = [slice(0, 6), slice(6, 7), slice(7, 8), slice(8, 9), slice(9, 10)]
    for i, g in enumerate(groups):
        assert after[g] == (full[g] if i < stored else before[g]), (i, after)


def test_bad_utf8_in_decoded_texts():
    msg = old_values()
    with pytest.raises(Exception, match="^string decode: invalid utf-8 in string field$"):
        msg.decode_string(prefix(error_msg=b"\xff"))
    assert msg.get_error_msg() == b"old"
    with pytest.raises(Exception, match="^markets: invalid utf-8 in string field$"):
        msg.decode_string(body(state=4, markets=[b"ok", b"\xc3"]))
    assert msg.get_state() == 4 and msg.get_markets() == [b"OLD"]


def test_huge_day_count_fails_before_reading_items():
    data = body(markets=[b"SH"])[:-4] + struct.pack(">I", 0xFFFFFFFF) + bytes(8)
    msg = TCMarketStatus()
    with pytest.raises(Exception, match=r"^days: unexpected end of input: needed 17179869172 more bytes$"):
        msg.decode_string(data)
    assert msg.get_markets() == [b"SH"]


@pytest.mark.parametrize("setter, arg, exc, message", [
    ("set_state", 2**31, OverflowError, "out of range integral type conversion attempted"),
    ("set_runtime", -1, OverflowError, "out of range integral type conversion attempted"),
    ("set_state", 1.0, TypeError, None),
    ("set_markets", "SH", TypeError, "argument 'v': Can't extract `str` to `Vec`"),
    ("set_markets", [b"SH", "SZ"], TypeError, "argument 'v': Can't extract `str` to `Vec`"),
    ("set_markets", [b"\xff"], Exception, "invalid utf-8: invalid utf-8 sequence of 1 bytes from index 0"),
    ("set_trade_days", "12", TypeError, "argument 'v': Can't extract `str` to `Vec`"),
    ("set_trade_days", [2**31], OverflowError, "out of range integral type conversion attempted"),
    ("set_error_msg", bytearray(b"x"), TypeError, "argument 'v': 'bytearray' object cannot be converted to 'PyBytes'"),
])
def test_setter_refusals_keep_old_values(setter, arg, exc, message):
    msg = filled()
    with pytest.raises(exc) as info:
        getattr(msg, setter)(arg)
    if message:
        assert str(info.value) == message
    else:
        assert str(info.value).startswith("argument 'v': ")
    assert fields(msg) == fields(filled())
    assert type(info.value) is exc


def test_time_tag_and_session_overflow_is_the_interpreters():
    msg = TCMarketStatus()
    with pytest.raises(OverflowError):
        msg.set_time_tag(-1)
    with pytest.raises(OverflowError):
        msg.set_session_id(2**63)
    assert msg.get_time_tag() == 0
