"""Schema catalogues ("DataDef" blobs) and batch groups built from their byte
layouts, independently of the module.

Catalogue, plain form (all integers big-endian, a text is a 4-byte length and
its bytes): entry count (4), then per entry: key namespace (2), key meta id
(4), id (4), namespace (2), name, display name, granularity count (4) and
(granularity 4, sample count 4) pairs, flagged (1), string set count (4) and
texts, index type, revision (4), author uuid, column count (4) and columns:
pos (4), name, type code (1), precision (4), multiple (4, signed), sample
type (1). The blob is the plain form as one raw Snappy block.

Batch group: namespace (2), meta id (4), extra-tag mask (2), row count n (8),
n time tags (8), n granularities (4), n markets, n stock codes, the extra
tags under the mask (4 each, per row, ascending bit), presence word count W
(4), W presence words (8, cell (c, r) is bit c * n + r, bit 0 the least
significant), then the present values column by column. A stream is a group
count (4) and per group its length (4) and bytes.
"""
import math
import struct
from collections import namedtuple

from helpers.snappy import compress

INT, DOUBLE, STRING, VINT, VDOUBLE, VSTRING, INT64, VINT64 = range(1, 9)
TYPE_NAMES = {INT: "Int", DOUBLE: "Double", STRING: "String", VINT: "VInt", VDOUBLE: "VDouble",
              VSTRING: "VString", INT64: "Int64", VINT64: "VInt64"}


def is_other(type_code):
    return type_code not in TYPE_NAMES


# ---- the catalogue --------------------------------------------------------------------

Column = namedtuple("Column", "pos name type precision multiple sample_type",
                    defaults=(0, b"", INT, 0, 0, 0))

# `granularities` is a sequence of (granularity, sample count) pairs and
# `string_set` a sequence of texts, both written in the order given;
# `flagged` is the raw byte; `key` is the entry's (namespace, meta id) when it
# differs from the meta's own (namespace, id).
Meta = namedtuple("Meta", "id namespace name display_name granularities flagged string_set "
                          "index_type revision author_uuid fields key",
                  defaults=(0, 0, b"", b"", (), 0, (), b"", 0, b"", (), None))


def text(b):
    b = bytes(b)
    return struct.pack(">I", len(b)) + b


def column_bytes(c):
    return (struct.pack(">I", c.pos) + text(c.name) + struct.pack(">BIiB", c.type, c.precision, c.multiple,
                                                                    c.sample_type))


def entry_bytes(m):
    key_ns, key_id = m.key if m.key is not None else (m.namespace, m.id)
    out = struct.pack(">HIIH", key_ns, key_id, m.id, m.namespace) + text(m.name) + text(m.display_name)
    out += struct.pack(">I", len(m.granularities))
    for granularity, samples in m.granularities:
        out += struct.pack(">II", granularity, samples)
    out += struct.pack(">BI", m.flagged, len(m.string_set))
    out += b"".join(text(s) for s in m.string_set)
    out += text(m.index_type) + struct.pack(">I", m.revision) + text(m.author_uuid)
    out += struct.pack(">I", len(m.fields)) + b"".join(column_bytes(c) for c in m.fields)
    return out


def plain_catalog(metas, count=None):
    """The plain form of `metas` in the order given; `count` overrides the
    entry count written."""
    metas = list(metas)
    return struct.pack(">I", len(metas) if count is None else count) + b"".join(entry_bytes(m) for m in metas)


def catalog_blob(metas, trailing=b""):
    """The compressed catalogue, with `trailing` bytes after the last entry."""
    return compress(plain_catalog(metas) + trailing)


# ---- decimal scaling -------------------------------------------------------------------

_INVERSE = (1e0, 1e-1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8, 1e-9)


def scale(value, precision):
    """The wire integer of a Double: value x 10^p (p below 10, else x 1),
    rounded half away from zero, saturated to signed 64 bits, NaN as 0."""
    x = value * (10 ** precision if precision < 10 else 1)
    if math.isnan(x):
        return 0
    if x >= 2.0 ** 63:
        return 2 ** 63 - 1
    if x <= -2.0 ** 63:
        return -2 ** 63
    magnitude = abs(x)
    whole = math.floor(magnitude)
    if magnitude - whole >= 0.5:  # exact: both are doubles below 2^52 here
        whole += 1
    return int(whole) if x >= 0 else -int(whole)


def unscale(wire, precision):
    """What a reader makes of a wire integer: times the double nearest 10^-p."""
    return float(wire) * (_INVERSE[precision] if precision < 10 else 1.0)


# ---- batch groups ----------------------------------------------------------------------

# `cells` holds one value per schema column (None: absent), in the Python
# form of the column's type; a value under an Other column only sets its
# presence bit. `tags` maps extra-tag index to value.
Row = namedtuple("Row", "cells time_tag granularity market stock_code tags",
                 defaults=(0, 0, b"", b"", {}))


def value_bytes(column, value):
    t, p = column.type, column.precision
    if t == INT:
        return struct.pack(">i", value)
    if t == DOUBLE:
        return struct.pack(">q", scale(value, p))
    if t == STRING:
        return text(value)
    if t == VINT:
        return struct.pack(">I", len(value)) + struct.pack(f"<{len(value)}i", *value)
    if t == VDOUBLE:
        return struct.pack(">I", len(value)) + struct.pack(f"<{len(value)}q", *(scale(v, p) for v in value))
    if t == VSTRING:
        return struct.pack(">I", len(value)) + b"".join(text(s) for s in value)
    if t == INT64:
        return struct.pack(">q", value)
    if t == VINT64:
        return struct.pack(">I", len(value)) + struct.pack(f"<{len(value)}q", *value)
    return b""  # Other(n): no value bytes


def tag_mask(rows):
    """The OR over all rows of the bits of their non-zero extra tags."""
    mask = 0
    for row in rows:
        for i, v in row.tags.items():
            if v:
                mask |= 1 << i
    return mask


def presence_words(columns, rows):
    n = len(rows)
    cells = len(columns) * n
    value = 0
    for c in range(len(columns)):
        for r, row in enumerate(rows):
            if row.cells[c] is not None:
                value |= 1 << (c * n + r)
    return [(value >> (64 * k)) & (2 ** 64 - 1) for k in range((cells + 63) // 64)]


def group(namespace, meta_id, columns, rows, mask=None, row_count=None, word_count=None):
    """One group of `rows` under `columns`. `mask` defaults to tag_mask(rows)
    (bits 12 to 15 may be set to test that readers ignore them); `row_count`
    and `word_count` override the counts written."""
    rows = list(rows)
    if mask is None:
        mask = tag_mask(rows)
    n = len(rows)
    out = struct.pack(">HIHQ", namespace, meta_id, mask, n if row_count is None else row_count)
    out += b"".join(struct.pack(">Q", row.time_tag) for row in rows)
    out += b"".join(struct.pack(">I", row.granularity) for row in rows)
    out += b"".join(text(row.market) for row in rows)
    out += b"".join(text(row.stock_code) for row in rows)
    for row in rows:
        for i in range(12):
            if mask >> i & 1:
                out += struct.pack(">I", row.tags.get(i, 0))
    words = presence_words(columns, rows)
    out += struct.pack(">I", len(words) if word_count is None else word_count)
    out += b"".join(struct.pack(">Q", w) for w in words)
    for c, column in enumerate(columns):
        for row in rows:
            if row.cells[c] is not None:
                out += value_bytes(column, row.cells[c])
    return out


def stream(*groups):
    return struct.pack(">I", len(groups)) + b"".join(text(g) for g in groups)
