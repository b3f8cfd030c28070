"""The JSON writer cross-checked against Python's json.dumps.

The writer is reached through the test-only libvdr_json_probe.so (ctypes); the
expected text is always json.dumps's, never the writer's own.
"""
import json
import math
import random
import struct

import pytest
from hypothesis import given, strategies as st

from conftest import BUILD_DIR
from helpers.json_probe import JsonProbe

COMPACT = {"separators": (",", ":")}


@pytest.fixture(scope="module")
def probe():
    return JsonProbe(BUILD_DIR)


def from_bits(bits):
    return struct.unpack("<d", struct.pack("<Q", bits))[0]


def sample_doubles(seed=20240607):
    rng = random.Random(seed)
    out = [0.0, -0.0, 5e-324, -5e-324, 2.2250738585072014e-308, 2.225073858507201e-308,
           1.7976931348623157e308, -1.7976931348623157e308, 0.1, 0.30000000000000004,
           9999999999999998.0, 1e16, 1e15, 0.0001, 0.00009999999999999999, 1e-05]
    # Every power of ten and its two neighbours.
    for k in range(-324, 309):
        p = float(f"1e{k}")
        out += [p, -p, math.nextafter(p, 0.0), math.nextafter(p, math.inf)]
    # Powers of two (the uneven rounding interval at each binade's bottom).
    for k in range(-1074, 1024):
        p = math.ldexp(1.0, k)
        out += [p, math.nextafter(p, 0.0)]
    # Whole numbers around 2**53 and around the fixed/exponent boundary.
    out += [float(2 ** 53 + d) for d in range(-3, 4)]
    out += [float(i) for i in range(-100, 101)]
    # Random bit patterns: every exponent, subnormals included.
    while len(out) < 40_000:
        bits = rng.getrandbits(64)
        v = from_bits(bits)
        if math.isfinite(v):
            out.append(v)
    # Subnormals.
    out += [from_bits(rng.randrange(1, 1 << 52)) for _ in range(3_000)]
    # Short decimals at every scale (the digits a person types).
    for _ in range(10_000):
        digits = rng.randrange(1, 10 ** rng.randrange(1, 17))
        out.append(float(f"{'-' if rng.random() < 0.5 else ''}{digits}e{rng.randrange(-340, 300)}"))
    return [v for v in out if math.isfinite(v)]


def test_doubles_match_json_dumps(probe):
    values = sample_doubles()
    got = probe.doubles(values).decode("ascii")
    assert got.startswith("[") and got.endswith("]")
    items = got[1:-1].split(",")
    assert len(items) == len(values)
    bad = [(v, g, json.dumps(v)) for v, g in zip(values, items) if g != json.dumps(v)]
    assert bad[:10] == []
    # The whole array too, against json.dumps of the list.
    assert got == json.dumps(values, **COMPACT)


@given(st.lists(st.floats(allow_nan=False, allow_infinity=False), max_size=50))
def test_any_finite_doubles_match_json_dumps(probe, values):
    assert probe.doubles(values).decode("ascii") == json.dumps(values, **COMPACT)


@pytest.mark.parametrize("nonfinite_zero, text", [(False, "null"), (True, "0.0")])
def test_non_finite_doubles(probe, nonfinite_zero, text):
    got = probe.doubles([math.nan, math.inf, -math.inf, 1.0], nonfinite_zero)
    assert got.decode() == f"[{text},{text},{text},1.0]"


def test_integers_over_both_ranges(probe):
    rng = random.Random(7)
    signed = [-(2 ** 63), 2 ** 63 - 1, -1, 0, 1] + [rng.randrange(-(2 ** 63), 2 ** 63) for _ in range(2000)]
    signed += [rng.randrange(-(10 ** k), 10 ** k) for k in range(1, 19) for _ in range(20)]
    unsigned = [0, 2 ** 64 - 1, 2 ** 63, 2 ** 32 - 1] + [rng.randrange(2 ** 64) for _ in range(2000)]
    assert probe.ints(signed).decode() == json.dumps(signed, **COMPACT)
    assert probe.uints(unsigned).decode() == json.dumps(unsigned, **COMPACT)


def sample_strings(seed=11):
    rng = random.Random(seed)
    out = ["", "plain", '"', "\\", "/", "\x7f", "\u2028\u2029", "\ufeff", "\U0010ffff", "é€😀"]
    out += [chr(c) for c in range(0x20)]
    out.append("".join(chr(c) for c in range(0x80)))
    # Mixed texts: control characters, ASCII, two-, three- and four-byte characters.
    pools = [
        lambda: chr(rng.randrange(0x20)),
        lambda: chr(rng.randrange(0x20, 0x80)),
        lambda: chr(rng.randrange(0x80, 0x800)),
        lambda: chr(rng.choice([rng.randrange(0x800, 0xD800), rng.randrange(0xE000, 0x10000)])),
        lambda: chr(rng.randrange(0x10000, 0x110000)),
        lambda: rng.choice('"\\\n\r\t\b\f'),
    ]
    for _ in range(5_000):
        out.append("".join(rng.choice(pools)() for _ in range(rng.randrange(0, 40))))
    return out


def test_strings_match_json_dumps(probe):
    values = sample_strings()
    got = probe.strings(values)
    want = json.dumps(values, ensure_ascii=False, **COMPACT).encode("utf-8")
    if got != want:
        for s in values:
            one = probe.strings([s])
            assert one == ("[" + json.dumps(s, ensure_ascii=False) + "]").encode("utf-8"), repr(s)
    assert got == want


@given(st.lists(st.text(st.characters(blacklist_categories=("Cs",))), max_size=20))
def test_any_text_matches_json_dumps(probe, values):
    assert probe.strings(values) == json.dumps(values, ensure_ascii=False, **COMPACT).encode("utf-8")


def test_bytes_that_are_not_utf8_pass_through(probe):
    assert probe.strings([b"\xff\x00\xc3"]) == b'["\xff\\u0000\xc3"]'
