"""The ring-frame classes: NetPackage (the Snappy envelope and the raw frame),
NetHeader, Keepalive, RawFrameReader and encode_raw_frame.

Expected bytes are written out by hand or built with the pure-Python frame
and Snappy helpers, never with the module itself.
"""
import inspect
import os
import random
import re
import struct
import subprocess
import sys

import pytest

import vederuriv
from helpers.frames import Frame, envelope, frame, open_envelope
from helpers.snappy import compress, decompress
from vederuriv import Keepalive, NetHeader, NetPackage, RawFrameReader, encode_raw_frame

OUT_OF_RANGE = "out of range integral type conversion attempted"
PREFIX = struct.Struct(">IIBIBH")  # magic, total_len, version, seq, flag, cmd
MAGIC = 0x75F4C465


def raw_prefix(total_len, magic=MAGIC, version=4, seq=0, flag=0, cmd=0):
    """The first 16 bytes of a frame, with total_len chosen freely."""
    return PREFIX.pack(magic, total_len, version, seq, flag, cmd)


def exact(text):
    return "^" + re.escape(text) + "$"


# ---- NetPackage: fields --------------------------------------------------------


def package(cmd=0x1234, seq=99, content=b"keep", length=-5):
    p = NetPackage()
    p.set_cmd(cmd)
    p.set_seq(seq)
    p.set_content(content)
    p.set_length(length)
    return p


def state(p):
    return p.get_cmd(), p.get_seq(), p.get_content(), p.get_length()


KEPT = (0x1234, 99, b"keep", -5)


def test_new_package_is_empty_and_its_raw_form_is_a_bare_header():
    p = NetPackage()
    assert state(p) == (0, 0, b"", 0)
    assert p.encode_raw() == bytes.fromhex("75F4C465 00000008 04 00000000 00 0000")
    assert p.encode() == p.encode_string()
    assert decompress(p.encode_string()) == p.encode_raw()


@pytest.mark.parametrize("v, stored", [
    (0, 0), (0x6001, 0x6001), (65535, 65535),
    (0x10001, 1), (-1, 65535), (-2**31, 0), (2**31 - 1, 0xFFFF),
])
def test_set_cmd_keeps_the_low_16_bits(v, stored):
    p = NetPackage()
    p.set_cmd(v)
    assert p.get_cmd() == stored
    assert p.encode_raw()[14:16] == struct.pack(">H", stored)


@pytest.mark.parametrize("setter, v", [
    ("set_cmd", 2**31), ("set_cmd", -2**31 - 1),
    ("set_seq", 2**32), ("set_seq", -1),
    ("set_length", 2**31), ("set_length", -2**31 - 1),
])
def test_integer_setters_refuse_values_outside_their_type(setter, v):
    p = package()
    with pytest.raises(OverflowError, match=exact(OUT_OF_RANGE)):
        getattr(p, setter)(v)
    assert state(p) == KEPT


@pytest.mark.parametrize("v", [0, 1, -1, 2**31 - 1, -2**31])
def test_length_reads_back_signed_and_does_not_reach_the_frame(v):
    p = package(length=0)
    before = p.encode_raw()
    p.set_length(v)
    assert p.get_length() == v
    assert p.encode_raw() == before


def test_set_seq_full_range_and_content_copy():
    p = NetPackage()
    p.set_seq(0xFFFFFFFF)
    body = b"\x00\xffbody"
    p.set_content(body)
    assert p.get_seq() == 0xFFFFFFFF
    assert p.get_content() == body
    assert p.encode_raw() == bytes.fromhex("75F4C465 0000000E 04 FFFFFFFF 00 0000") + body


@pytest.mark.parametrize("method", ["set_content", "decode_string", "decode_raw"])
@pytest.mark.parametrize("arg, type_name", [("ab", "str"), (bytearray(b"ab"), "bytearray"), ([1], "list")])
def test_byte_arguments_must_be_bytes(method, arg, type_name):
    p = package()
    name = "v" if method == "set_content" else "buf"
    msg = f"argument '{name}': '{type_name}' object cannot be converted to 'PyBytes'"
    with pytest.raises(TypeError, match=exact(msg)):
        getattr(p, method)(arg)
    assert state(p) == KEPT


# ---- NetPackage: envelope -----------------------------------------------------------

CONTENTS = [
    b"",
    b"x",
    bytes(range(256)),
    b"abcd" * 5000,  # long runs of copies
    random.Random(1).randbytes(3000),  # long literals
]


@pytest.mark.parametrize("content", CONTENTS, ids=lambda c: f"{len(c)}B")
def test_envelope_from_the_module_opens_with_the_reference_decoder(content):
    p = package(cmd=0x6001, seq=0xDEADBEEF, content=content)
    assert open_envelope(p.encode_string()) == Frame(4, 0xDEADBEEF, 0, 0x6001, content)
    assert open_envelope(p.encode()) == Frame(4, 0xDEADBEEF, 0, 0x6001, content)
    assert p.encode_raw() == frame(0x6001, 0xDEADBEEF, content)


@pytest.mark.parametrize("content", CONTENTS, ids=lambda c: f"{len(c)}B")
def test_envelope_from_the_reference_encoder_decodes(content):
    p = package()
    assert p.decode_string(envelope(0x5001, 7, content)) == len(content)
    assert state(p) == (0x5001, 7, content, 16 + len(content))


@pytest.mark.parametrize("content", [b"", b"hello", b"\x00" * 70000])
def test_round_trip_between_packages(content):
    p = package(cmd=65535, seq=1, content=content, length=0)
    q = NetPackage()
    assert q.decode_string(p.encode_string()) == len(content)
    assert (q.get_cmd(), q.get_seq(), q.get_content()) == (65535, 1, content)
    assert q.get_length() == len(p.encode_raw())


def test_decode_takes_no_version_or_flag_and_re_encodes_with_version_4_flag_0():
    p = NetPackage()
    p.decode_string(envelope(0x0102, 3, b"b", version=9, flag=5))
    assert p.encode_raw() == frame(0x0102, 3, b"b", version=4, flag=0)


def test_length_counts_trailing_decompressed_bytes_that_are_ignored():
    p = NetPackage()
    plain = frame(0x0002, 5, b"body") + b"trailing"
    assert p.decode_string(compress(plain)) == 4
    assert state(p) == (0x0002, 5, b"body", len(plain))
    assert p.get_length() == 20 + 8


def test_successful_decode_replaces_every_field():
    p = package()
    assert p.decode_string(envelope(0, 0)) == 0
    assert state(p) == (0, 0, b"", 16)


@pytest.mark.parametrize("n", [0, 1, 12345, 2**64 - 1])
def test_decode_ignores_len(n):
    p = package()
    assert p.decode(envelope(0x0A0B, 2, b"xy"), n) == 2
    assert state(p) == (0x0A0B, 2, b"xy", 18)
    assert p.decode(buf=envelope(0x0A0C, 3, b"z"), _len=n) == 1
    assert state(p) == (0x0A0C, 3, b"z", 17)


@pytest.mark.parametrize("decode", [
    lambda p, b: p.decode_string(b),
    lambda p, b: p.decode(b, 0),
    lambda p, b: p.decode(b, 99),
], ids=["decode_string", "decode-0", "decode-99"])
def test_empty_buffer_returns_0_and_keeps_every_field(decode):
    p = package()
    assert decode(p, b"") == 0
    assert state(p) == KEPT


@pytest.mark.parametrize("n, msg", [
    (-1, "can't convert negative int to unsigned"),
    (2**64, None),
])
def test_decode_converts_len_before_decoding(n, msg):
    p = package()
    with pytest.raises(OverflowError) as info:
        p.decode(envelope(1, 1, b"valid"), n)
    if msg is not None:
        assert str(info.value) == msg
    assert state(p) == KEPT


DECOMPRESS_FAILURES = {
    "not snappy": b"garbage",
    "varint runs out": b"\x80",
    "varint over 5 bytes": b"\xff\xff\xff\xff\xff\x01",
    "literal runs past the input": b"\x10\x3c" + b"abc",
    "copy before any output": b"\x04\x0d\x01",
    "block shorter than declared": b"\x10\x0c" + b"abcd",
    "block longer than declared": b"\x02\x0c" + b"abcd",
    "forged length 0xFFFFFFFF": b"\xff\xff\xff\xff\x0f\x00\x01",
    "forged length 2^31 with a literal": b"\x80\x80\x80\x80\x08\x9c" + b"x" * 40,
}


@pytest.mark.parametrize("buf", DECOMPRESS_FAILURES.values(), ids=DECOMPRESS_FAILURES.keys())
def test_not_snappy_raises_decompress_error_and_keeps_every_field(buf):
    with pytest.raises(ValueError):  # the reference decoder agrees the block is bad
        decompress(buf)
    for decode in (lambda p: p.decode_string(buf), lambda p: p.decode(buf, len(buf))):
        p = package()
        with pytest.raises(Exception) as info:
            decode(p)
        assert type(info.value) is Exception
        assert str(info.value).startswith("NetPackage snappy decompress: ")
        assert len(str(info.value)) > len("NetPackage snappy decompress: ")
        assert state(p) == KEPT


FORGED_LENGTHS = [
    DECOMPRESS_FAILURES["forged length 0xFFFFFFFF"],
    DECOMPRESS_FAILURES["forged length 2^31 with a literal"],
    b"\xff\xff\xff\xff\x0f" + b"\xfc\xff\xff\xff\x7f",  # and a literal claiming 2^31 bytes
]

FORGED_SCRIPT = """
import resource, sys
sys.path.insert(0, sys.argv[1])
import vederuriv
with open("/proc/self/status") as f:
    vm = next(int(l.split()[1]) * 1024 for l in f if l.startswith("VmSize:"))
cap = vm + 256 * 2**20
resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
for buf in eval(sys.argv[2]):
    try:
        vederuriv.NetPackage().decode_string(buf)
    except BaseException as e:
        print(type(e).__name__, e)
    else:
        print("no error")
"""


def test_forged_snappy_length_fails_without_a_huge_allocation():
    """The declared length is refused before it is allocated: with the address
    space capped a little above what the process already uses, an allocation
    of 2 or 4 GiB would fail with another error, or kill the process."""
    module_dir = os.path.dirname(vederuriv.__file__)
    run = subprocess.run([sys.executable, "-c", FORGED_SCRIPT, module_dir, repr(FORGED_LENGTHS)],
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    assert len(lines) == len(FORGED_LENGTHS), run.stdout
    for line in lines:
        assert line.startswith("Exception NetPackage snappy decompress: "), line


ENVELOPE_FRAME_FAILURES = {
    "empty block": (b"", "envelope too short (need 8 bytes)"),
    "7 bytes": (bytes(7), "envelope too short (need 8 bytes)"),
    "bad magic": (bytes.fromhex("12345678 00000008") + bytes(8),
                  "bad magic 0x12345678 (expected 0x75f4c465)"),
    "zero magic": (bytes(16), "bad magic 0x00000000 (expected 0x75f4c465)"),
    "total_len 7": (raw_prefix(7), "total_len 7 is smaller than header length (8)"),
    "total_len 0": (raw_prefix(0)[:8], "total_len 0 is smaller than header length (8)"),
    "short body": (raw_prefix(100) + bytes(12), "incomplete body: need 100 bytes, got 20"),
    "one body byte missing": (frame(1, 1, b"abc")[:-1], "incomplete body: need 11 bytes, got 10"),
    "no header": (raw_prefix(8)[:8], "incomplete body: need 8 bytes, got 0"),
}


@pytest.mark.parametrize("plain, text", ENVELOPE_FRAME_FAILURES.values(), ids=ENVELOPE_FRAME_FAILURES.keys())
def test_envelope_that_is_not_a_frame_raises_the_text_form(plain, text):
    buf = compress(plain)
    assert decompress(buf) == plain
    for decode in (lambda p: p.decode_string(buf), lambda p: p.decode(buf, 1)):
        p = package()
        with pytest.raises(Exception, match=exact("NetPackage frame: " + text)) as info:
            decode(p)
        assert type(info.value) is Exception
        assert state(p) == KEPT


def test_empty_snappy_block_is_the_single_byte_zero():
    # The reference encoder's empty block, spelled out: varint 0, no elements.
    p = package()
    with pytest.raises(Exception, match=exact("NetPackage frame: envelope too short (need 8 bytes)")):
        p.decode_string(b"\x00")
    assert state(p) == KEPT


# ---- NetPackage: raw frames ----------------------------------------------------------


def test_decode_raw_of_one_frame():
    p = package()
    raw = bytes.fromhex("75F4C465 0000000B 07 00000102 03 6001") + b"abc"
    assert p.decode_raw(raw) == 19
    assert state(p) == (0x6001, 0x102, b"abc", 19)


def test_decode_raw_leaves_the_bytes_after_the_frame():
    first, second = frame(0x11, 1, b"one"), frame(0x22, 2, b"second")
    stream = first + second + frame(0x33, 3)[:5]
    p = package()
    n = p.decode_raw(stream)
    assert n == len(first) == 19
    assert state(p) == (0x11, 1, b"one", 19)
    assert p.decode_raw(stream[n:]) == len(second)
    assert state(p) == (0x22, 2, b"second", 22)
    assert p.decode_raw(stream[n + len(second):]) == 0
    assert state(p) == (0x22, 2, b"second", 22)


@pytest.mark.parametrize("buf", [
    b"",
    frame(1, 1)[:15],  # one byte short of a 16-byte frame
    frame(1, 1, b"abc")[:8],  # only magic and total_len
    bytes.fromhex("12345678 000000"),  # 7 bytes: the magic is not looked at yet
    raw_prefix(7)[:14],  # total_len 7 is only judged once 15 bytes are there
    raw_prefix(0xFFFFFFFF),  # a huge frame that has barely started
])
def test_decode_raw_of_an_incomplete_frame_returns_0_and_keeps_every_field(buf):
    p = package()
    assert p.decode_raw(buf) == 0
    assert state(p) == KEPT


@pytest.mark.parametrize("buf, msg", [
    (bytes.fromhex("12345678 00000008"), "NetPackage frame: BadMagic(305419896)"),
    (bytes(8), "NetPackage frame: BadMagic(0)"),
    (bytes.fromhex("75F4C466") + bytes(12), "NetPackage frame: BadMagic(1978975334)"),
    (raw_prefix(0)[:8], "NetPackage frame: total_len 0 is smaller than header length (8)"),
    (raw_prefix(7)[:15], "NetPackage frame: total_len 7 is smaller than header length (8)"),
    (raw_prefix(7) + b"more", "NetPackage frame: total_len 7 is smaller than header length (8)"),
])
def test_decode_raw_errors(buf, msg):
    p = package()
    with pytest.raises(Exception, match=exact(msg)) as info:
        p.decode_raw(buf)
    assert type(info.value) is Exception
    assert state(p) == KEPT


def test_decode_raw_is_not_an_envelope_decoder():
    p = package()
    with pytest.raises(Exception, match=r"^NetPackage frame: BadMagic\(\d+\)$"):
        p.decode_raw(envelope(1, 1, b"x" * 20))
    with pytest.raises(Exception, match="^NetPackage snappy decompress: "):
        p.decode_string(frame(1, 1, b"x"))
    assert state(p) == KEPT


# ---- NetHeader ------------------------------------------------------------------


def header(version, seq, flag, cmd):
    h = NetHeader()
    h.set_version(version)
    h.set_seq(seq)
    h.set_flag(flag)
    h.set_cmd(cmd)
    return h


def fields(h):
    return h.get_version(), h.get_seq(), h.get_flag(), h.get_cmd()


HEADERS = [
    ((0, 0, 0, 0), "00 00000000 00 0000"),
    ((4, 1, 0, 0x6001), "04 00000001 00 6001"),
    ((255, 0xFFFFFFFF, 255, 0xFFFF), "FF FFFFFFFF FF FFFF"),
    ((1, 0x01020304, 0x80, 0x0A0B), "01 01020304 80 0A0B"),
]


@pytest.mark.parametrize("values, hexbytes", HEADERS)
def test_header_encoding(values, hexbytes):
    h = header(*values)
    assert fields(h) == values
    assert h.encode() == bytes.fromhex(hexbytes)
    assert h.encode_string() == bytes.fromhex(hexbytes)


def test_new_header_is_zero():
    assert fields(NetHeader()) == (0, 0, 0, 0)
    assert NetHeader().encode() == bytes(8)


@pytest.mark.parametrize("values, hexbytes", HEADERS)
def test_header_decode(values, hexbytes):
    buf = bytes.fromhex(hexbytes)
    h = header(9, 9, 9, 9)
    assert h.decode_string(buf) == 8
    assert fields(h) == values
    h = header(9, 9, 9, 9)
    assert h.decode(buf, 8) == 8
    assert fields(h) == values


def test_header_decode_uses_len_only_as_a_zero_test():
    buf = bytes.fromhex("04 00000001 00 6001 EEEE")  # 10 bytes
    h = header(1, 2, 3, 4)
    assert h.decode(buf, 0) == 0
    assert fields(h) == (1, 2, 3, 4)
    assert h.decode(buf, 3) == 8
    assert fields(h) == (4, 1, 0, 0x6001)
    assert header(1, 2, 3, 4).decode(buf=buf, len=2**64 - 1) == 8
    assert header(1, 2, 3, 4).decode_string(buf) == 8


@pytest.mark.parametrize("decode", [
    lambda h, b: h.decode(b, 1),
    lambda h, b: h.decode(b, 8),
    lambda h, b: h.decode_string(b),
], ids=["decode-1", "decode-8", "decode_string"])
@pytest.mark.parametrize("n", [1, 7])
def test_header_decode_of_a_short_buffer_raises_and_keeps_the_header(decode, n):
    h = header(1, 2, 3, 4)
    with pytest.raises(Exception, match=exact("NetHeader decode: header too short (need 8 bytes)")) as info:
        decode(h, bytes(n))
    assert type(info.value) is Exception
    assert fields(h) == (1, 2, 3, 4)


def test_header_decode_of_empty_bytes():
    h = header(1, 2, 3, 4)
    assert h.decode_string(b"") == 0
    assert h.decode(b"", 0) == 0
    assert fields(h) == (1, 2, 3, 4)
    # A non-zero len asks for a decode, which has no bytes to work with.
    with pytest.raises(Exception, match=exact("NetHeader decode: header too short (need 8 bytes)")):
        h.decode(b"", 5)
    assert fields(h) == (1, 2, 3, 4)


def test_header_decode_converts_len():
    h = header(1, 2, 3, 4)
    with pytest.raises(OverflowError):
        h.decode(bytes(8), -1)
    with pytest.raises(TypeError, match=r"^argument 'buf': 'bytearray' object cannot be converted to 'PyBytes'$"):
        h.decode(bytearray(8), 8)
    assert fields(h) == (1, 2, 3, 4)


@pytest.mark.parametrize("setter, good, bad", [
    ("set_version", 255, [256, -1]),
    ("set_seq", 0xFFFFFFFF, [2**32, -1]),
    ("set_flag", 255, [256, -1]),
    ("set_cmd", 0xFFFF, [0x10000, -1]),
])
def test_header_setter_ranges(setter, good, bad):
    h = NetHeader()
    getattr(h, setter)(good)
    for v in bad:
        with pytest.raises(OverflowError, match=exact(OUT_OF_RANGE)):
            getattr(h, setter)(v)
    assert getattr(h, "get_" + setter[4:])() == good


def test_header_clone_is_independent():
    h = header(4, 1, 0, 0x6001)
    c = h.clone()
    assert type(c) is NetHeader and c is not h
    assert fields(c) == (4, 1, 0, 0x6001)
    h.set_seq(2)
    c.set_cmd(7)
    assert fields(h) == (4, 2, 0, 0x6001)
    assert fields(c) == (4, 1, 0, 7)
    h.decode_string(bytes(8))
    assert fields(c) == (4, 1, 0, 7)


# ---- Keepalive -------------------------------------------------------------------


@pytest.mark.parametrize("utc_now", [0, 1, -1, 0x12345678, 2**31 - 1, -2**31, 1700000000])
def test_keepalive_body_is_little_endian(utc_now):
    k = Keepalive()
    k.set_utc_now(utc_now)
    body = struct.pack("<i", utc_now)
    assert k.encode() == body
    back = Keepalive()
    assert back.decode(body) is None
    assert back.get_utc_now() == utc_now


def test_keepalive_spelled_out():
    k = Keepalive()
    assert k.get_utc_now() == 0
    assert k.encode() == bytes(4)
    k.set_utc_now(1)
    assert k.encode() == bytes.fromhex("01000000")
    k.decode(bytes.fromhex("78563412 FFFF"))  # later bytes ignored
    assert k.get_utc_now() == 0x12345678
    k.decode(bytes.fromhex("FEFFFFFF"))
    assert k.get_utc_now() == -2


@pytest.mark.parametrize("n", [0, 1, 3])
def test_keepalive_decode_of_a_short_buffer_raises_and_keeps_the_value(n):
    k = Keepalive()
    k.set_utc_now(42)
    with pytest.raises(Exception, match=exact("Keepalive decode: buffer < 4 bytes")) as info:
        k.decode(b"\x01" * n)
    assert type(info.value) is Exception
    assert k.get_utc_now() == 42


def test_keepalive_setter_range():
    k = Keepalive()
    for v in (2**31, -2**31 - 1):
        with pytest.raises(OverflowError, match=exact(OUT_OF_RANGE)):
            k.set_utc_now(v)
    assert k.get_utc_now() == 0


# ---- RawFrameReader -------------------------------------------------------------


def as_tuple(cmd, seq, body=b"", version=4, flag=0):
    return (cmd, seq, version, flag, body)


A = frame(0x6001, 1, b"first body")
B = frame(0x0002, 0xFFFFFFFF, b"", version=7, flag=9)
C = frame(0xFFFF, 3, bytes(range(256)) * 4)
TA, TB, TC = as_tuple(0x6001, 1, b"first body"), as_tuple(0x0002, 0xFFFFFFFF, b"", 7, 9), \
    as_tuple(0xFFFF, 3, bytes(range(256)) * 4)


def test_new_reader_is_empty():
    r = RawFrameReader()
    assert r.pending() == 0
    assert r.feed(b"") == []
    assert r.pending() == 0


def test_one_and_a_half_frames_then_the_rest():
    r = RawFrameReader()
    half = len(C) // 2
    assert r.feed(A + C[:half]) == [TA]
    assert r.pending() == half
    assert r.feed(C[half:]) == [TC]
    assert r.pending() == 0


def test_frames_in_one_call_come_back_in_order():
    r = RawFrameReader()
    got = r.feed(A + B + C + A)
    assert got == [TA, TB, TC, TA]
    assert type(got) is list and all(type(t) is tuple and type(t[4]) is bytes for t in got)
    assert r.pending() == 0


def test_empty_body_frame_is_16_bytes():
    assert len(B) == 16
    r = RawFrameReader()
    assert r.feed(B) == [TB]
    assert r.pending() == 0


def test_byte_by_byte():
    r = RawFrameReader()
    ends = [len(A), len(A) + len(B)]
    got = []
    for i, byte in enumerate(A + B, start=1):
        got += r.feed(bytes([byte]))
        taken = max([e for e in ends if e <= i], default=0)
        assert r.pending() == i - taken
    assert got == [TA, TB]
    assert r.pending() == 0


@pytest.mark.parametrize("junk", [b"\x00" * 7, b"\x12\x34\x56\x78\xff\xff\xff", b"x"])
def test_fewer_than_8_bytes_wait_whatever_they_are(junk):
    r = RawFrameReader()
    assert r.feed(junk) == []
    assert r.pending() == len(junk)


def test_an_announced_huge_frame_waits_for_its_bytes():
    r = RawFrameReader()
    assert r.feed(raw_prefix(0xFFFFFFFF)) == []
    assert r.pending() == 16


@pytest.mark.parametrize("bad, msg", [
    (bytes(8), "RawFrameReader: BadMagic(0)"),
    (bytes.fromhex("12345678 00000008"), "RawFrameReader: BadMagic(305419896)"),
    (raw_prefix(0)[:8], "RawFrameReader: total_len 0 is smaller than header length (8)"),
    (raw_prefix(7)[:15], "RawFrameReader: total_len 7 is smaller than header length (8)"),
])
def test_bad_stream_raises_and_the_reader_stays_broken(bad, msg):
    r = RawFrameReader()
    with pytest.raises(Exception, match=exact(msg)) as info:
        r.feed(bad)
    assert type(info.value) is Exception
    assert r.pending() == len(bad)
    # The bad bytes stay at the front: every later feed raises again.
    with pytest.raises(Exception, match=exact(msg)):
        r.feed(A)
    assert r.pending() == len(bad) + len(A)
    with pytest.raises(Exception, match=exact(msg)):
        r.feed(b"")


def test_total_len_below_8_waits_until_its_claimed_frame_is_there():
    r = RawFrameReader()
    assert r.feed(raw_prefix(7)[:14]) == []
    assert r.pending() == 14
    with pytest.raises(Exception, match=exact("RawFrameReader: total_len 7 is smaller than header length (8)")):
        r.feed(b"\x00")


@pytest.mark.parametrize("bad, msg", [
    (bytes(8), "RawFrameReader: BadMagic(0)"),
    (raw_prefix(7)[:15], "RawFrameReader: total_len 7 is smaller than header length (8)"),
])
def test_frames_before_bad_bytes_are_returned_and_the_next_feed_raises(bad, msg):
    r = RawFrameReader()
    assert r.feed(A + B + bad) == [TA, TB]
    assert r.pending() == len(bad)
    for _ in range(2):
        with pytest.raises(Exception, match=exact(msg)):
            r.feed(b"")
        assert r.pending() == len(bad)
    with pytest.raises(Exception, match=exact(msg)):
        r.feed(C)
    assert r.pending() == len(bad) + len(C)


def test_short_bad_bytes_after_frames_wait_then_raise():
    r = RawFrameReader()
    assert r.feed(A + bytes(7)) == [TA]
    assert r.pending() == 7
    with pytest.raises(Exception, match=exact("RawFrameReader: BadMagic(0)")):
        r.feed(b"\x00")
    assert r.pending() == 8


def test_feed_takes_bytes_only():
    r = RawFrameReader()
    with pytest.raises(TypeError, match=r"^argument 'data': 'bytearray' object cannot be converted to 'PyBytes'$"):
        r.feed(bytearray(A))
    assert r.pending() == 0
    assert r.feed(data=A) == [TA]


# ---- encode_raw_frame -----------------------------------------------------------


def test_encode_raw_frame_defaults():
    assert encode_raw_frame(0x5001, 7, b"") == bytes.fromhex("75F4C465 00000008 04 00000007 00 5001")


@pytest.mark.parametrize("cmd, seq, body, version, flag", [
    (0, 0, b"", 0, 0),
    (0x6001, 1, b"abc", 4, 0),
    (0xFFFF, 0xFFFFFFFF, bytes(range(256)), 255, 255),
    (0x1234, 0x01020304, b"\x00" * 1000, 1, 0x80),
])
def test_encode_raw_frame_matches_the_layout(cmd, seq, body, version, flag):
    expected = struct.pack(">IIBIBH", MAGIC, 8 + len(body), version, seq, flag, cmd) + body
    assert encode_raw_frame(cmd, seq, body, version, flag) == expected
    assert encode_raw_frame(flag=flag, version=version, body=body, seq=seq, cmd=cmd) == expected
    assert expected == frame(cmd, seq, body, version, flag)


def test_encode_raw_frame_keywords_and_signature():
    assert str(inspect.signature(encode_raw_frame)) == "(cmd, seq, body, version=4, flag=0)"
    assert encode_raw_frame(1, 2, b"x", flag=3) == frame(1, 2, b"x", version=4, flag=3)
    assert encode_raw_frame(1, 2, b"x", version=9) == frame(1, 2, b"x", version=9, flag=0)


@pytest.mark.parametrize("kwargs", [
    dict(cmd=0x10000), dict(cmd=-1),
    dict(seq=2**32), dict(seq=-1),
    dict(version=256), dict(version=-1),
    dict(flag=256), dict(flag=-1),
])
def test_encode_raw_frame_ranges(kwargs):
    args = dict(cmd=1, seq=1, body=b"", version=4, flag=0)
    args.update(kwargs)
    with pytest.raises(OverflowError, match=exact(OUT_OF_RANGE)):
        encode_raw_frame(**args)


def test_encode_raw_frame_body_must_be_bytes():
    with pytest.raises(TypeError, match=r"^argument 'body': 'str' object cannot be converted to 'PyBytes'$"):
        encode_raw_frame(1, 1, "text")


def test_encoded_frames_read_back_through_the_reader_and_the_package():
    stream = encode_raw_frame(0x6667, 10, b"id", 5, 6) + encode_raw_frame(0x6001, 11, b"")
    r = RawFrameReader()
    assert r.feed(stream) == [as_tuple(0x6667, 10, b"id", 5, 6), as_tuple(0x6001, 11)]
    p = NetPackage()
    assert p.decode_raw(stream) == 18
    assert state(p) == (0x6667, 10, b"id", 18)


@pytest.mark.parametrize("cls, method, signature", [
    (NetPackage, "decode", "($self, buf, _len)"),
    (NetPackage, "decode_raw", "($self, buf)"),
    (NetPackage, "set_cmd", "($self, v)"),
    (NetHeader, "decode", "($self, buf, len)"),
    (NetHeader, "decode_string", "($self, buf)"),
    (NetHeader, "clone", "($self)"),
    (NetHeader, "encode_string", "($self)"),
    (NetHeader, "set_cmd", "($self, v)"),
    (NetHeader, "get_cmd", "($self)"),
    (Keepalive, "decode", "($self, buf)"),
    (Keepalive, "set_utc_now", "($self, v)"),
    (RawFrameReader, "feed", "($self, data)"),
    (RawFrameReader, "pending", "($self)"),
])
def test_text_signatures(cls, method, signature):
    assert getattr(cls, method).__text_signature__ == signature
