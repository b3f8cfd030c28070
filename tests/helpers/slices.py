"""Time-slice and symbol-slice blobs and history bodies built from their byte
layouts, independently of the module.

History request body (big-endian): session id (8), request id (4), type (1),
meta id (4), namespace (2), granularity (4), symbol map (count 4; per entry a
market text and a text list), begin (8), end (8), page size (8), offset (8),
field ids (count 4, then 4 each). A text is a 4-byte length and its bytes; a
text list a 4-byte count and the texts. The delete body is the same without
the field ids; the error body is the delete body and a reason text.

History reply (0x6773): the echoed request body, a raw-value count (4), then
per raw value its length (4) and bytes (one raw-Snappy-compressed slice).

Time slice: namespace (2), meta id (4), granularity (4), time count (4); per
time: time tag (8), market count (4); per market: market text, column count
F (4), and when F > 0 the symbols (text list) and F column blocks.
Symbol slice: namespace (2), meta id (4), granularity (4), then optionally
market text, symbol text, time-tag count (4), time tags (8 each), column count
(4) and the column blocks.
Column block: field id (4), then by the column's type: a count (4, big-endian)
and raw little-endian items (Int 4 bytes, Double and Int64 8 bytes; a Double is
its wire integer), a text list (String), or a count and that many of those
lists (the vector types); nothing for an unknown type.
"""
import struct

from helpers.catalog import DOUBLE, INT, INT64, STRING, VDOUBLE, VINT, VINT64, VSTRING, text
from helpers.snappy import compress


def text_list(items):
    return struct.pack(">I", len(items)) + b"".join(text(s) for s in items)


def raw_list(fmt, items):
    return struct.pack(">I", len(items)) + struct.pack(f"<{len(items)}{fmt}", *items)


_RAW = {INT: "i", DOUBLE: "q", INT64: "q"}
_VRAW = {VINT: "i", VDOUBLE: "q", VINT64: "q"}


def block(field_id, column_type, values=()):
    """One column block; Double and VDouble values are their wire integers."""
    out = struct.pack(">I", field_id)
    if column_type in _RAW:
        return out + raw_list(_RAW[column_type], values)
    if column_type == STRING:
        return out + text_list(values)
    if column_type in _VRAW:
        return out + struct.pack(">I", len(values)) + b"".join(raw_list(_VRAW[column_type], v) for v in values)
    if column_type == VSTRING:
        return out + struct.pack(">I", len(values)) + b"".join(text_list(v) for v in values)
    return out  # an unknown type carries no values


def market_entry(market, symbols=(), blocks=()):
    """A time-slice market entry; no blocks writes F = 0 and no symbols."""
    out = text(market) + struct.pack(">I", len(blocks))
    if blocks:
        out += text_list(symbols) + b"".join(blocks)
    return out


def time_slice(namespace, meta_id, granularity, times):
    """`times`: (time tag, [market entry bytes]) pairs."""
    out = struct.pack(">HIII", namespace, meta_id, granularity, len(times))
    for time_tag, markets in times:
        out += struct.pack(">QI", time_tag, len(markets)) + b"".join(markets)
    return out


def symbol_slice(namespace, meta_id, granularity, market=None, symbol=b"", time_tags=(), blocks=()):
    """No market: the bare 10-byte header."""
    out = struct.pack(">HII", namespace, meta_id, granularity)
    if market is None:
        return out
    out += text(market) + text(symbol) + struct.pack(">I", len(time_tags))
    out += b"".join(struct.pack(">Q", t) for t in time_tags)
    return out + struct.pack(">I", len(blocks)) + b"".join(blocks)


def raw_value(plain):
    return compress(plain)


# ---- history bodies ------------------------------------------------------------------

def symbol_map(entries):
    """`entries`: (market, [symbols]) pairs in the order to write."""
    return struct.pack(">I", len(entries)) + b"".join(text(m) + text_list(s) for m, s in entries)


def request_body(request_id=0, type=0, meta_id=0, namespace=0, granularity=0, symbols=(), begin=0, end=0,
                 page_size=0, offset=0, field_ids=(), session_id=0, base=False):
    out = struct.pack(">QIBIHI", session_id, request_id, type & 0xFF, meta_id, namespace, granularity)
    out += symbol_map(list(symbols)) + struct.pack(">QQQQ", begin, end, page_size, offset)
    if not base:
        out += struct.pack(">I", len(field_ids)) + b"".join(struct.pack(">I", f) for f in field_ids)
    return out


def reply_body(echo, raw_values, count=None):
    """A 0x6773 body: `echo` (request body bytes), then the raw values."""
    out = echo + struct.pack(">I", len(raw_values) if count is None else count)
    return out + b"".join(text(v) for v in raw_values)


def with_request_id(body, request_id):
    """A request body with another request id (bytes 8 to 12)."""
    return body[:8] + struct.pack(">I", request_id & 0xFFFFFFFF) + body[12:]


def with_type(body, type):
    return body[:12] + bytes([type & 0xFF]) + body[13:]


def request_id_of(body):
    return struct.unpack_from(">I", body, 8)[0]
