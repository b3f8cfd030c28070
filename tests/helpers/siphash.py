"""A small pure-Python SipHash-c-d (64-bit output), the reference for tests."""
import struct

MASK = (1 << 64) - 1


def _rotl(x, b):
    return ((x << b) | (x >> (64 - b))) & MASK


def siphash(data, k0=0, k1=0, c=1, d=3):
    v0 = k0 ^ 0x736F6D6570736575
    v1 = k1 ^ 0x646F72616E646F6D
    v2 = k0 ^ 0x6C7967656E657261
    v3 = k1 ^ 0x7465646279746573

    def rounds(n):
        nonlocal v0, v1, v2, v3
        for _ in range(n):
            v0 = (v0 + v1) & MASK
            v1 = _rotl(v1, 13) ^ v0
            v0 = _rotl(v0, 32)
            v2 = (v2 + v3) & MASK
            v3 = _rotl(v3, 16) ^ v2
            v0 = (v0 + v3) & MASK
            v3 = _rotl(v3, 21) ^ v0
            v2 = (v2 + v1) & MASK
            v1 = _rotl(v1, 17) ^ v2
            v2 = _rotl(v2, 32)

    data = bytes(data)
    whole = len(data) - len(data) % 8
    for i in range(0, whole, 8):
        (m,) = struct.unpack_from("<Q", data, i)
        v3 ^= m
        rounds(c)
        v0 ^= m
    last = int.from_bytes(data[whole:], "little") | ((len(data) & 0xFF) << 56)
    v3 ^= last
    rounds(c)
    v0 ^= last
    v2 ^= 0xFF
    rounds(d)
    return v0 ^ v1 ^ v2 ^ v3


def key_layout(ns, meta_id, market, code, granularity):
    """The byte string a task key hashes."""
    return (struct.pack("<HI", ns, meta_id) + struct.pack("<Q", len(market)) + market
            + struct.pack("<Q", len(code)) + code + struct.pack("<I", granularity))


def key_hash(ns=0xFFFF, meta_id=0, market=b"", code=b"", granularity=0):
    """hash() of a StructValueKey: SipHash-1-3 under the zero key, signed, -1 -> -2."""
    h = siphash(key_layout(ns, meta_id, market, code, granularity))
    if h >= 1 << 63:
        h -= 1 << 64
    return -2 if h == -1 else h
