"""Subscription requests: ATSubscribeReq and ATUnsubscribeReq."""
import struct

import pytest

from vederuriv import ATSubscribeReq, ATUnsubscribeReq

FILTERS_MESSAGE = ("ATSubscribeReq.set_filters: non-empty filters (ATSubscribeFilter) not ported (tavrin subscribes "
                   "with an empty filter set); wire encodes the count only")


def text(b):
    return struct.pack(">I", len(b)) + b


def texts(items):
    return struct.pack(">I", len(items)) + b"".join(text(i) for i in items)


def test_fresh_subscribe_is_52_zero_bytes():
    r = ATSubscribeReq()
    assert r.encode() == bytes(52)
    assert r.get_seq() == 0


def test_subscribe_fields_in_wire_order():
    r = ATSubscribeReq()
    r.set_seq(-5)
    r.set_token(b"tok")
    r.set_uuid(b"sub-1")
    r.set_markets([b"SH", bytearray(b"SZ")])
    r.set_symbols([[0x36, 0x30]])
    r.set_granularities([60, 300, 2**32 - 1])
    r.set_qualified_names((b"global::bar",))
    r.set_fields([[b"ab"], []])
    r.set_start(-1)
    r.set_end(7)
    r.set_sort([b"time"])
    r.set_direction([0xFF])
    r.set_filters([])
    expected = (struct.pack(">i", -5) + text(b"tok") + text(b"sub-1") + texts([b"SH", b"SZ"]) + texts([b"60"])
                + bytes.fromhex("00000003 0000003C 0000012C FFFFFFFF") + texts([b"global::bar"])
                + bytes.fromhex("00000002 00000001 00000002 6162 00000000")
                + struct.pack(">ii", -1, 7) + texts([b"time"]) + bytes.fromhex("00000001 FF") + bytes(4))
    assert r.encode() == expected
    assert r.encode()[:4] == bytes.fromhex("FFFFFFFB")
    assert r.get_seq() == -5


@pytest.mark.parametrize("value,encoded", [
    (b"asc", "00000003 617363"),
    (bytearray(b"\xff\xfe"), "00000002 FFFE"),
    ([0xFF], "00000001 FF"),
    ((), "00000000"),
])
def test_direction_is_any_byte_string(value, encoded):
    r = ATSubscribeReq()
    r.set_direction(value)
    assert r.encode()[44:-4] == bytes.fromhex(encoded)


def test_filters_only_empty():
    r = ATSubscribeReq()
    r.set_filters([])
    r.set_filters(())
    assert r.encode()[-4:] == bytes(4)
    for bad in ([None], [{}], (1, 2)):
        with pytest.raises(Exception) as e:
            r.set_filters(bad)
        assert type(e.value) is Exception
        assert str(e.value) == FILTERS_MESSAGE
    with pytest.raises(TypeError) as e:
        r.set_filters("ab")
    assert str(e.value) == "argument 'filters': Can't extract `str` to `Vec`"
    with pytest.raises(TypeError, match="^argument 'filters': 'int' object cannot be converted to 'Sequence'$"):
        r.set_filters(3)
    assert r.encode() == bytes(52)


@pytest.mark.parametrize("setter,value,error,message", [
    ("set_direction", "a", TypeError, "argument 'v': Can't extract `str` to `Vec`"),
    ("set_direction", [256], OverflowError, "out of range integral type conversion attempted"),
    ("set_markets", "SH", TypeError, "argument 'v': Can't extract `str` to `Vec`"),
    ("set_markets", [b"ok", "SH"], TypeError, "argument 'v': Can't extract `str` to `Vec`"),
    ("set_markets", [b"ok", b"\xff"], Exception,
     "invalid utf-8: invalid utf-8 sequence of 1 bytes from index 0"),
    ("set_symbols", 5, TypeError, "argument 'v': 'int' object cannot be converted to 'Sequence'"),
    ("set_qualified_names", [b"\xe4\xb8"], Exception, "invalid utf-8: incomplete utf-8 byte sequence from index 0"),
    ("set_sort", "x", TypeError, "argument 'v': Can't extract `str` to `Vec`"),
    ("set_granularities", [1, -1], OverflowError, "out of range integral type conversion attempted"),
    ("set_granularities", [1, 2**32], OverflowError, "out of range integral type conversion attempted"),
    ("set_granularities", "1", TypeError, "argument 'v': Can't extract `str` to `Vec`"),
    ("set_fields", [[b"a"], "b"], TypeError, "argument 'v': Can't extract `str` to `Vec`"),
    ("set_fields", [[b"a"], [b"\xff"]], Exception, "invalid utf-8: invalid utf-8 sequence of 1 bytes from index 0"),
    ("set_fields", [[b"a"], 1], TypeError, "argument 'v': 'int' object cannot be converted to 'Sequence'"),
    ("set_start", 2**31, OverflowError, "out of range integral type conversion attempted"),
    ("set_token", b"\xff", Exception, "invalid utf-8: invalid utf-8 sequence of 1 bytes from index 0"),
    ("set_uuid", "u", TypeError, "argument 'v': 'str' object cannot be converted to 'PyBytes'"),
])
def test_setters_convert_everything_before_they_replace(setter, value, error, message):
    r = ATSubscribeReq()
    r.set_markets([b"M"])
    r.set_symbols([b"S"])
    r.set_qualified_names([b"Q"])
    r.set_sort([b"O"])
    r.set_granularities([1])
    r.set_fields([[b"F"]])
    r.set_direction(b"D")
    r.set_token(b"T")
    before = r.encode()
    with pytest.raises(error) as e:
        getattr(r, setter)(value)
    assert type(e.value) is error
    assert str(e.value) == message
    assert r.encode() == before


def test_unsubscribe():
    r = ATUnsubscribeReq()
    assert r.encode() == bytes(12)
    r.set_seq(2**31 - 1)
    r.set_token(b"t")
    r.set_uuid(b"sub-1")
    assert r.encode() == bytes.fromhex("7FFFFFFF") + text(b"t") + text(b"sub-1")
    assert r.get_seq() == 2**31 - 1


def test_signatures():
    assert ATSubscribeReq.set_fields.__text_signature__ == "($self, v)"
    assert ATSubscribeReq.set_filters.__text_signature__ == "($self, filters)"
    assert ATUnsubscribeReq.set_uuid.__text_signature__ == "($self, v)"
