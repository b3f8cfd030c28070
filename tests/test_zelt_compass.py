"""ZeltCompassCategory, the identity record of the routing layer: category
(2 bytes, two's complement), identify length (4 bytes), identify bytes, all
big-endian."""
import re
import struct

import pytest

import vederuriv
from vederuriv import ZeltCompassCategory

OUT_OF_RANGE = "out of range integral type conversion attempted"


def exact(text):
    return "^" + re.escape(text) + "$"


def record(category, identify):
    z = ZeltCompassCategory()
    z.set_category(category)
    z.set_identify(identify)
    return z


def state(z):
    return z.get_category(), z.get_identify()


KEPT = (7, b"old")


def layout(category, identify):
    return struct.pack(">hI", category, len(identify)) + identify


def test_new_record():
    z = ZeltCompassCategory()
    assert state(z) == (0, b"")
    assert z.encode() == bytes(6)


def test_known_categories():
    assert (vederuriv.zeltcompass_category_sampler,
            vederuriv.zeltcompass_category_soldier,
            vederuriv.zeltcompass_category_client) == (0, 1, 2)


@pytest.mark.parametrize("category, identify, hexbytes", [
    (-1, b"ab", "FFFF 00000002 6162"),
    (2, b"", "0002 00000000"),
    (-32768, b"x", "8000 00000001 78"),
    (32767, "中".encode(), "7FFF 00000003 E4B8AD"),
])
def test_encoding_spelled_out(category, identify, hexbytes):
    z = record(category, identify)
    assert state(z) == (category, identify)
    assert z.encode() == bytes.fromhex(hexbytes) == layout(category, identify)


@pytest.mark.parametrize("category, identify", [
    (0, b""), (-1, b"ab"), (2, b"client-5f3c"), (-32768, "ü€😀".encode() * 100), (32767, b"a" * 70000),
])
def test_round_trip(category, identify):
    z = ZeltCompassCategory()
    assert z.decode(layout(category, identify)) is None
    assert state(z) == (category, identify)
    assert z.encode() == layout(category, identify)


def test_trailing_bytes_are_ignored():
    z = ZeltCompassCategory()
    z.decode(bytes.fromhex("FFFF 00000002 6162 DEADBEEF"))
    assert state(z) == (-1, b"ab")


DECODE_FAILURES = [
    ("", "ZeltCompassCategory.decode category: unexpected end of input: needed 2 more bytes"),
    ("00", "ZeltCompassCategory.decode category: unexpected end of input: needed 1 more bytes"),
    ("0002", "ZeltCompassCategory.decode identify: unexpected end of input: needed 4 more bytes"),
    ("0002 0000", "ZeltCompassCategory.decode identify: unexpected end of input: needed 2 more bytes"),
    ("0002 00000005 61", "ZeltCompassCategory.decode identify: unexpected end of input: needed 4 more bytes"),
    ("0002 FFFFFFFF 6162", "ZeltCompassCategory.decode identify: unexpected end of input: needed 4294967293 more bytes"),
    ("0002 00000001 FF", "ZeltCompassCategory.decode identify: invalid utf-8 in string field"),
    ("0002 00000002 E4B8", "ZeltCompassCategory.decode identify: invalid utf-8 in string field"),
]


@pytest.mark.parametrize("hexbytes, msg", DECODE_FAILURES)
def test_failed_decode_raises_and_leaves_the_record_unchanged(hexbytes, msg):
    z = record(*KEPT)
    with pytest.raises(Exception, match=exact(msg)) as info:
        z.decode(bytes.fromhex(hexbytes))
    assert type(info.value) is Exception
    assert state(z) == KEPT


@pytest.mark.parametrize("bad, detail", [
    (b"\xff", "invalid utf-8 sequence of 1 bytes from index 0"),
    (b"ab\xe4\xb8", "incomplete utf-8 byte sequence from index 2"),
    (b"\xe4\xb8", "incomplete utf-8 byte sequence from index 0"),
])
def test_set_identify_refuses_invalid_utf8_and_keeps_the_old_text(bad, detail):
    z = record(*KEPT)
    with pytest.raises(Exception, match=exact("invalid utf-8: " + detail)) as info:
        z.set_identify(bad)
    assert type(info.value) is Exception
    assert state(z) == KEPT


@pytest.mark.parametrize("v", [32768, -32769])
def test_set_category_range(v):
    z = record(*KEPT)
    with pytest.raises(OverflowError, match=exact(OUT_OF_RANGE)):
        z.set_category(v)
    assert state(z) == KEPT


@pytest.mark.parametrize("method, name", [("set_identify", "v"), ("decode", "buf")])
@pytest.mark.parametrize("arg, type_name", [("ab", "str"), (bytearray(b"ab"), "bytearray")])
def test_byte_arguments_must_be_bytes(method, name, arg, type_name):
    z = record(*KEPT)
    msg = f"argument '{name}': '{type_name}' object cannot be converted to 'PyBytes'"
    with pytest.raises(TypeError, match=exact(msg)):
        getattr(z, method)(arg)
    assert state(z) == KEPT
