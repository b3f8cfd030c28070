"""Raw Snappy blocks in pure Python, independent of the module under test.

The block format: a little-endian base-128 varint with the uncompressed
length, then elements, each starting with a tag byte whose low two bits say
what follows:

    00  literal: length - 1 in the upper six bits (60..63: in the next 1..4
        bytes, little-endian), then the bytes
    01  copy, length 4..11 in bits 2..4, an 11-bit offset (bits 5..7 of the
        tag are its high bits, the next byte its low bits)
    10  copy, length 1..64 in the upper six bits, 2-byte little-endian offset
    11  copy, length 1..64 in the upper six bits, 4-byte little-endian offset

A copy repeats `length` bytes starting `offset` bytes back in the output;
the two may overlap (offset 1 repeats one byte).
"""

_MAX_LEN = 0xFFFFFFFF
_MAX_COPY = 64
_MIN_MATCH = 4


def _varint(n):
    out = bytearray()
    while n >= 0x80:
        out.append(n & 0x7F | 0x80)
        n >>= 7
    out.append(n)
    return out


def _emit_literal(out, lit):
    n = len(lit) - 1
    if n < 60:
        out.append(n << 2)
    else:
        width = (n.bit_length() + 7) // 8
        out.append((59 + width) << 2)
        out += n.to_bytes(width, "little")
    out += lit


def _emit_copy(out, offset, length):
    while length:
        chunk = min(length, _MAX_COPY)
        if 4 <= chunk <= 11 and offset < 2048:
            out.append((offset >> 8) << 5 | (chunk - 4) << 2 | 0b01)
            out.append(offset & 0xFF)
        elif offset < 65536:
            out.append((chunk - 1) << 2 | 0b10)
            out += offset.to_bytes(2, "little")
        else:
            out.append((chunk - 1) << 2 | 0b11)
            out += offset.to_bytes(4, "little")
        length -= chunk


def compress(data: bytes) -> bytes:
    """One raw Snappy block: greedy matches of 4 or more bytes found through a
    table of the last position of every 4-byte sequence, literals between."""
    data = bytes(data)
    n = len(data)
    if n > _MAX_LEN:
        raise ValueError(f"input of {n} bytes is too large for a Snappy block")
    out = _varint(n)
    last_seen = {}
    literal_start = 0
    i = 0
    while i + _MIN_MATCH <= n:
        key = data[i:i + _MIN_MATCH]
        candidate = last_seen.get(key)
        last_seen[key] = i
        if candidate is None:
            i += 1
            continue
        length = _MIN_MATCH
        while i + length < n and data[candidate + length] == data[i + length]:
            length += 1
        if literal_start < i:
            _emit_literal(out, data[literal_start:i])
        _emit_copy(out, i - candidate, length)
        i += length
        literal_start = i
    if literal_start < n:
        _emit_literal(out, data[literal_start:])
    return bytes(out)


def _read_varint(data):
    value = 0
    for i in range(min(len(data), 5)):
        b = data[i]
        value |= (b & 0x7F) << (7 * i)
        if not b & 0x80:
            if value > _MAX_LEN:
                raise ValueError(f"declared length {value} exceeds 32 bits")
            return value, i + 1
    raise ValueError("bad length header")


def decompress(data: bytes) -> bytes:
    """The bytes of one raw Snappy block; ValueError for anything corrupt."""
    data = bytes(data)
    expected, pos = _read_varint(data)
    out = bytearray()
    n = len(data)
    while pos < n:
        tag = data[pos]
        pos += 1
        kind = tag & 0b11
        if kind == 0b00:
            length = (tag >> 2) + 1
            if length > 60:
                width = length - 60
                if pos + width > n:
                    raise ValueError("literal length runs past the input")
                length = int.from_bytes(data[pos:pos + width], "little") + 1
                pos += width
            if pos + length > n:
                raise ValueError("literal runs past the input")
            if len(out) + length > expected:
                raise ValueError("output exceeds the declared length")
            out += data[pos:pos + length]
            pos += length
            continue
        if kind == 0b01:
            length = 4 + (tag >> 2 & 0b111)
            width = 1
        else:
            length = (tag >> 2) + 1
            width = 2 if kind == 0b10 else 4
        if pos + width > n:
            raise ValueError("copy offset runs past the input")
        offset = int.from_bytes(data[pos:pos + width], "little")
        pos += width
        if kind == 0b01:
            offset |= (tag >> 5) << 8
        if offset == 0 or offset > len(out):
            raise ValueError(f"copy offset {offset} outside the output ({len(out)} bytes)")
        if len(out) + length > expected:
            raise ValueError("output exceeds the declared length")
        start = len(out) - offset
        if offset >= length:
            out += out[start:start + length]
        else:
            pattern = bytes(out[start:])
            out += (pattern * (length // offset + 1))[:length]
    if len(out) != expected:
        raise ValueError(f"block declares {expected} bytes but holds {len(out)}")
    return bytes(out)
