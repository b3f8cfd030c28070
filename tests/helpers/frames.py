"""Ring frames and NetPackage envelopes built and read independently of the
module: magic, total_len (8 + body length), version, seq, flag, cmd, all
big-endian, then the body; an envelope is a whole frame as one raw Snappy
block."""
import struct
from collections import namedtuple

from helpers.snappy import compress, decompress

MAGIC = 0x75F4C465
_PREFIX = struct.Struct(">IIBIBH")  # magic, total_len, version, seq, flag, cmd

Frame = namedtuple("Frame", "version seq flag cmd body")


def frame(cmd, seq, body=b"", version=4, flag=0):
    body = bytes(body)
    return _PREFIX.pack(MAGIC, len(body) + 8, version, seq, flag, cmd) + body


def envelope(cmd, seq, body=b"", version=4, flag=0):
    return compress(frame(cmd, seq, body, version, flag))


def parse_frame(data):
    """The one frame `data` consists of; ValueError if it is not exactly that."""
    data = bytes(data)
    if len(data) < _PREFIX.size:
        raise ValueError(f"{len(data)} bytes are too short for a frame")
    magic, total_len, version, seq, flag, cmd = _PREFIX.unpack_from(data)
    if magic != MAGIC:
        raise ValueError(f"bad magic 0x{magic:08x}")
    if total_len + 8 != len(data):
        raise ValueError(f"total_len {total_len} does not match {len(data)} bytes")
    return Frame(version, seq, flag, cmd, data[_PREFIX.size:])


def open_envelope(data):
    return parse_frame(decompress(data))
