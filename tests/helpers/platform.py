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
