"""Byte forms of the trading platform's bodies, written out from their
layouts (all integers big-endian; a text is a 4-byte length and its bytes; a
list of texts is a 4-byte count and each text).

Request prefix: seq (4, signed), token (text).
Reply prefix: seq, status, error_code (4 each, signed), error_msg (text).
"""
import struct


def text(b):
    b = bytes(b)
    return struct.pack(">I", len(b)) + b


def texts(items):
    items = list(items)
    return struct.pack(">I", len(items)) + b"".join(text(s) for s in items)


def request(seq=0, token=b""):
    return struct.pack(">i", seq) + text(token)


def response(seq=0, status=0, error_code=0, error_msg=b""):
    return struct.pack(">iii", seq, status, error_code) + text(error_msg)


def eof(needed):
    return f"unexpected end of input: needed {needed} more bytes"


INVALID_UTF8 = "invalid utf-8 in string field"


# ---- bodies as the reads a decoder makes -----------------------------------------
# A body is built as a list of "reads": each a fixed-width number, a text's
# length or a text's bytes, so the shortfall of a body cut anywhere follows
# from the layout: the bytes of the read the cut falls in that are missing.

def reads_of(kind, value):
    """The reads of one field: kind is "i32", "u32", "i64", "u64", "u8", "text" or "texts"."""
    if kind in ("i32", "u32", "i64", "u64", "u8"):
        fmt = {"i32": ">i", "u32": ">I", "i64": ">q", "u64": ">Q", "u8": ">B"}[kind]
        return [struct.pack(fmt, value)]
    if kind == "text":
        return [struct.pack(">I", len(value)), bytes(value)]
    if kind == "texts":
        out = [struct.pack(">I", len(value))]
        for item in value:
            out += [struct.pack(">I", len(item)), bytes(item)]
        return out
    raise ValueError(kind)


def cuts(reads):
    """(cut length, bytes missing) for every proper prefix of the body that
    ends inside a read (a cut between two reads misses the whole next read)."""
    reads = [r for r in reads if r]
    start = 0
    for chunk in reads:
        for cut in range(start, start + len(chunk)):
            yield cut, start + len(chunk) - cut
        start += len(chunk)
