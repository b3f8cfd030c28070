"""Byte forms of the calculator messages, written out from their layouts.

Calculator prefix: runtime (1), category (4, unsigned), session id (8,
signed), status (4, signed), error code (4, signed), error text (4-byte length
and bytes); all big-endian.
"""
import struct

from helpers.catalog import text


def prefix(runtime=0, category=0, session_id=0, status=0, error_code=0, error_msg=b""):
    return struct.pack(">BIqii", runtime, category, session_id, status, error_code) + text(error_msg)


def texts(items):
    """A list of texts: count (4), then each text."""
    return struct.pack(">I", len(items)) + b"".join(text(t) for t in items)


def blob_field(blob):
    """A batch inside a message: its length (4), then the bytes."""
    return struct.pack(">I", len(blob)) + blob


def signed32(v):
    return v - 2**32 if v >= 2**31 else v


def make_record(ns, meta_id, cells=(), time_tag=0, granularity=0, market=b"", code=b""):
    """A StructValue; `cells` holds (setter name, value) or None per slot."""
    from vederuriv import StructValue
    s = StructValue()
    s.set_namespace(ns)
    s.set_meta_id(signed32(meta_id))
    s.set_time_tag(time_tag)
    s.set_granularity(signed32(granularity))
    s.set_market(market)
    s.set_stock_code(code)
    s.resize(len(cells))
    for pos, cell in enumerate(cells):
        if cell is not None:
            getattr(s, cell[0])(pos, cell[1])
    return s


def record_view(s):
    """A record's header and cells as plain values, for comparisons."""
    cells = []
    for pos in range(s.size()):
        if s.is_empty(pos):
            cells.append(None)
            continue
        for getter in ("get_int", "get_double", "get_string", "get_int_64", "get_int_32_vector",
                       "get_double_vector", "get_string_vector", "get_int_64_vector"):
            try:
                cells.append((getter, getattr(s, getter)(pos)))
                break
            except Exception:
                pass
    return (s.get_namespace(), s.get_meta_id(), s.get_time_tag(), s.get_granularity(), s.get_market(),
            s.get_stock_code(), tuple(cells))


def task_key(market=b"", code=b"", ns=0xFFFF, meta_id=0, granularity=0):
    from vederuriv import StructValueKey
    k = StructValueKey()
    k.ns = ns
    k.meta_id = meta_id
    k.market = market
    k.code = code
    k.granularity = granularity
    return k


def key_fields(k):
    return (k.ns, k.meta_id, k.market, k.code, k.granularity)
