"""IndexSerializer: its catalogue, and one uncompressed group of records
written and read in the batch format."""
import struct

import pytest

from helpers.catalog import (DOUBLE, INT, INT64, STRING, TYPE_NAMES, VDOUBLE, VINT, VINT64, VSTRING, Column,
                             Meta, Row, group, is_other, plain_catalog, scale, unscale)
from helpers.snappy import compress, decompress
from vederuriv import IndexSchema, IndexSerializer, StructValue

SETTERS = {INT: "set_int", DOUBLE: "set_double", STRING: "set_string", VINT: "set_int_32_vector",
           VDOUBLE: "set_double_vector", VSTRING: "set_string_vector", INT64: "set_int_64",
           VINT64: "set_int_64_vector"}
GETTERS = {INT: "get_int", DOUBLE: "get_double", STRING: "get_string", VINT: "get_int_32_vector",
           VDOUBLE: "get_double_vector", VSTRING: "get_string_vector", INT64: "get_int_64",
           VINT64: "get_int_64_vector"}
SAMPLES = {INT: -7, DOUBLE: 2.5, STRING: b"s", VINT: [1], VDOUBLE: [0.5], VSTRING: [b"v"], INT64: -2**40,
           VINT64: [2**40]}

# Every column kind, Doubles scaled, and an Other(9) column.
MIXED = [Column(0, b"i", INT), Column(1, b"d", DOUBLE, precision=2), Column(2, b"s", STRING),
         Column(3, b"vi", VINT), Column(4, b"vd", VDOUBLE, precision=3), Column(5, b"vs", VSTRING),
         Column(6, b"l", INT64), Column(7, b"vl", VINT64), Column(8, b"o", 9),
         Column(9, b"d12", DOUBLE, precision=12)]
SCHEMAS = [
    Meta(id=7, namespace=0, name=b"global::ints", fields=[Column(0, b"a", INT), Column(1, b"b", INT),
                                                          Column(2, b"c", INT)]),
    Meta(id=8, namespace=0, name=b"global::mixed", fields=MIXED),
    Meta(id=0x80000000, namespace=1, name=b"private::pair",
         fields=[Column(0, b"d", DOUBLE, precision=2), Column(1, b"i", INT)]),
    Meta(id=9, namespace=0, name=b"global::bare", fields=[]),
    Meta(id=10, namespace=0, name=b"global::kinds", fields=[Column(0, b"i", INT), Column(1, b"l", INT64),
                                                            Column(2, b"o", 9)]),
    Meta(id=11, namespace=0, name=b"global::other", fields=[Column(0, b"o", 0)]),
] + [Meta(id=p, namespace=2, name=b"global::scaled%d" % p,
          fields=[Column(0, b"d", DOUBLE, precision=p), Column(1, b"vd", VDOUBLE, precision=p)]) for p in range(13)]
SCHEMA_BLOB = compress(plain_catalog(SCHEMAS))
FIELDS = {(m.namespace, m.id): m.fields for m in SCHEMAS}


@pytest.fixture
def ser():
    s = IndexSerializer()
    s.update_schema_from_binary(SCHEMA_BLOB)
    return s


def signed32(v):
    return v - 2**32 if v >= 2**31 else v


def record(key, cells, time_tag=0, granularity=0, market=b"", stock_code=b""):
    """A StructValue of `key`; each cell is None (Empty) or (kind, value)."""
    s = StructValue()
    s.set_namespace(key[0])
    s.set_meta_id(signed32(key[1]))
    s.set_time_tag(time_tag)
    s.set_granularity(signed32(granularity))
    s.set_market(market)
    s.set_stock_code(stock_code)
    s.resize(len(cells))
    for pos, cell in enumerate(cells):
        if cell is not None:
            getattr(s, SETTERS[cell[0]])(pos, cell[1])
    return s


def typed_cells(columns, cells):
    """Values under named columns take the column's kind; under an Other
    column a cell is given as (kind, value) already."""
    return [None if v is None else v if is_other(col.type) else (col.type, v) for col, v in zip(columns, cells)]


def row_record(key, row):
    return record(key, typed_cells(FIELDS[key], row.cells), row.time_tag, row.granularity, row.market,
                  row.stock_code)


def cells_of(s):
    out = []
    for pos in range(s.size()):
        if s.is_empty(pos):
            out.append(None)
            continue
        for kind, getter in GETTERS.items():
            try:
                out.append((kind, getattr(s, getter)(pos)))
                break
            except Exception:
                pass
    return out


def view(s):
    """A record as plain values: header, then cells as (kind, value)."""
    header = (s.get_namespace(), s.get_meta_id(), s.get_time_tag(), s.get_granularity(), s.get_market(),
              s.get_stock_code())
    return header, cells_of(s)


def read_back(key, row):
    """What reading `row` written under `key`'s schema gives: Doubles through
    the scaling rule, Other cells Empty."""
    cells = []
    for col, v in zip(FIELDS[key], row.cells):
        if v is None or is_other(col.type):
            cells.append(None)
        elif col.type == DOUBLE:
            cells.append((DOUBLE, unscale(scale(v, col.precision), col.precision)))
        elif col.type == VDOUBLE:
            cells.append((VDOUBLE, [unscale(scale(x, col.precision), col.precision) for x in v]))
        else:
            cells.append((col.type, list(v) if isinstance(v, (list, tuple)) else v))
    header = (key[0], signed32(key[1]), row.time_tag, signed32(row.granularity), row.market, row.stock_code)
    return header, cells


NAN, INF = float("nan"), float("inf")
MIXED_ROWS = [
    Row([5, 12.345, b"\xe4\xb8\x8a", [1, 2], [1.5, -0.0005, NAN], [b"a", b""], -2**63, [2**63 - 1, -1],
         (INT, 42), 12.345], time_tag=2**64 - 1, granularity=2**32 - 1, market=b"SHFE", stock_code=b"rb2410"),
    Row([None, None, None, None, None, None, None, None, None, None], time_tag=1, granularity=60),
    Row([-2**31, -2.5, b"", [], [], [], 0, [], (VSTRING, [b"x"]), None], market=b"\xc3\xa9"),
    Row([2**31 - 1, None, b"x" * 70, [-2**31], [INF], [b"\xe4\xb8\x8a"], None, [0], None, -INF]),
]


# ---- a new object and its catalogue -----------------------------------------------------------

@pytest.mark.parametrize("key,shown", [((0, 7), "namespace=0 meta_id=7"), ((0, 0), "namespace=0 meta_id=0"),
                                       ((65535, 2**32 - 1), "namespace=65535 meta_id=4294967295"),
                                       ((3, 2**31), "namespace=3 meta_id=2147483648")])
def test_new_serializer_knows_no_schema(key, shown):
    s = IndexSerializer()
    with pytest.raises(Exception) as e:
        s.serialize_batch([record(key, [(INT, 1)])])
    assert type(e.value) is Exception
    assert str(e.value) == "serialize_batch: unknown schema: " + shown
    with pytest.raises(Exception) as e:
        s.deserialize_batch(group(key[0], key[1], [Column(type=INT)], [Row([1])]))
    assert type(e.value) is Exception
    assert str(e.value) == "deserialize_batch: unknown schema: " + shown
    assert s.schema().metas() == []


def test_loaded_serializer_refuses_other_keys(ser):
    with pytest.raises(Exception, match="^serialize_batch: unknown schema: namespace=1 meta_id=7$"):
        ser.serialize_batch([record((1, 7), [])])
    with pytest.raises(Exception, match="^deserialize_batch: unknown schema: namespace=0 meta_id=12$"):
        ser.deserialize_batch(group(0, 12, [], [Row([])]))


def test_update_with_nothing_empties_the_catalogue(ser):
    ser.update_schema_from_binary(b"")
    assert ser.schema().metas() == []
    with pytest.raises(Exception, match="^serialize_batch: unknown schema: namespace=0 meta_id=7$"):
        ser.serialize_batch([record((0, 7), [(INT, 1)] * 3)])


@pytest.mark.parametrize("blob,message", [
    (compress(b""), "codec: unexpected end of input: needed 4 more bytes"),
    (compress(b"\x00\x00\x00\x01\x00"), "codec: unexpected end of input: needed 1 more bytes"),
    (compress(plain_catalog([Meta(string_set=[b"\xff"])])), "codec: invalid utf-8 in string field"),
])
def test_failed_update_keeps_the_earlier_catalogue(ser, blob, message):
    rows = [record((0, 7), [(INT, 1), (INT, 2), (INT, 3)])]
    before = ser.serialize_batch(rows)
    with pytest.raises(Exception) as e:
        ser.update_schema_from_binary(blob)
    assert type(e.value) is Exception
    assert str(e.value) == "update_schema_from_binary: " + message
    assert ser.serialize_batch(rows) == before
    assert len(ser.schema().metas()) == len(SCHEMAS)


@pytest.mark.parametrize("blob", [b"\x05", b"\x80\x80\x80\x80\x80\x80", b"\x04\x01\x05"])
def test_failed_snappy_update_keeps_the_earlier_catalogue(ser, blob):
    with pytest.raises(Exception) as e:
        ser.update_schema_from_binary(blob)
    assert str(e.value).startswith("update_schema_from_binary: snappy: ")
    assert len(ser.schema().metas()) == len(SCHEMAS)


def test_schema_is_an_independent_copy(ser):
    copy = ser.schema()
    assert type(copy) is IndexSchema
    assert decompress(copy.save()) == plain_catalog(sorted(SCHEMAS, key=lambda m: (m.namespace, m.id)))
    ser.update_schema_from_binary(b"")
    assert len(copy.metas()) == len(SCHEMAS)
    ser.update_schema_from_binary(SCHEMA_BLOB)
    copy.load(b"")
    assert len(ser.schema().metas()) == len(SCHEMAS)
    ser.serialize_batch([record((0, 9), [])])


# ---- writing: bytes -------------------------------------------------------------------------------

def test_group_bytes_written_out():
    s = IndexSerializer()
    s.update_schema_from_binary(compress(plain_catalog([
        Meta(id=7, namespace=0, fields=[Column(0, b"n", INT), Column(1, b"v", VINT)])])))
    sv = record((0, 7), [(INT, 5), (VINT, [1, 2])], time_tag=1, granularity=60, market=b"SH",
                stock_code=b"600000")
    assert s.serialize_batch([sv]) == bytes.fromhex(
        "0000" "00000007" "0000" "0000000000000001"   # namespace, meta id, mask, rows
        "0000000000000001" "0000003c"                 # time tag, granularity
        "00000002" "5348" "00000006" "363030303030"   # market, stock code
        "00000001" "0000000000000003"                 # one presence word: cells 0 and 1
        "00000005" "00000002" "01000000" "02000000")  # Int 5, VInt [1, 2] little-endian items


def test_group_bytes_with_absent_cells_written_out(ser):
    rows = [record((1, 0x80000000), [(DOUBLE, 12.345), None], granularity=2**32 - 1),
            record((1, 0x80000000), [None, (INT, -1)], time_tag=2**64 - 1)]
    assert ser.serialize_batch(rows) == bytes.fromhex(
        "0001" "80000000" "0000" "0000000000000002"
        "0000000000000000" "ffffffffffffffff" "ffffffff" "00000000"
        "00000000" "00000000" "00000000" "00000000"
        "00000001" "0000000000000009"                 # cells 0 (d, row 0) and 3 (i, row 1)
        "00000000000004d3" "ffffffff")                # 12.345 at precision 2 is 1235


def test_mixed_group_bytes(ser):
    rows = [row_record((0, 8), row) for row in MIXED_ROWS]
    assert ser.serialize_batch(rows) == group(0, 8, MIXED, MIXED_ROWS)
    assert ser.serialize_batch(tuple(rows[2:])) == group(0, 8, MIXED, MIXED_ROWS[2:])


# (schema key, rows, absent (column, row) cells, presence words written out);
# cell (c, r) is bit c * n + r.
PRESENCE = [
    ((0, 7), 30, [], [0xFFFFFFFFFFFFFFFF, 0x0000000003FFFFFF]),          # W = 2: cells 64 to 89 in the second
    ((0, 7), 30, [(2, 29)], [0xFFFFFFFFFFFFFFFF, 0x0000000001FFFFFF]),    # cell 89
    ((0, 7), 30, [(0, 5)], [0xFFFFFFFFFFFFFFDF, 0x0000000003FFFFFF]),     # cell 5
    ((0, 7), 30, [(2, 3)], [0x7FFFFFFFFFFFFFFF, 0x0000000003FFFFFF]),     # cell 63
    ((0, 7), 30, [(2, 4)], [0xFFFFFFFFFFFFFFFF, 0x0000000003FFFFFE]),     # cell 64
    ((0, 7), 30, [(1, 0), (1, 29)], [0xF7FFFFFFBFFFFFFF, 0x0000000003FFFFFF]),  # cells 30 and 59
    ((0, 7), 1, [(1, 0)], [0x0000000000000005]),
    ((0, 7), 2, [(c, r) for c in range(3) for r in range(2)], [0]),
    ((1, 0x80000000), 32, [], [0xFFFFFFFFFFFFFFFF]),                      # exactly one full word
    ((1, 0x80000000), 32, [(1, 31)], [0x7FFFFFFFFFFFFFFF]),
    ((0, 9), 3, [], []),                                                  # no columns: no words
    ((0, 11), 2, [(0, 1)], [0x0000000000000001]),                         # Other(0): bits, no values
]


@pytest.mark.parametrize("key,n,absent,words", PRESENCE)
def test_presence_words_run_column_by_column(ser, key, n, absent, words):
    columns = FIELDS[key]
    sample = {INT: lambda r: r, DOUBLE: lambda r: r / 4}
    rows = [Row([None if (c, r) in absent else (INT, r) if is_other(col.type) else sample[col.type](r)
                 for c, col in enumerate(columns)]) for r in range(n)]
    got = ser.serialize_batch([row_record(key, row) for row in rows])
    at = 16 + 20 * n  # after the header items of rows with empty texts
    assert got[at:at + 4 + 8 * len(words)] == struct.pack(">I", len(words)) + b"".join(
        struct.pack(">Q", w) for w in words)
    assert got == group(key[0], key[1], columns, rows)


SCALING = [
    # value, precision, wire integer, value read back
    (12.345, 2, 1235, 12.35),            # 12.345 * 100 is exactly 1234.5: away from zero
    (1.005, 2, 100, 1.0),                # 1.005 * 100 is just below 100.5
    (2.675, 2, 268, 2.68),
    (-2.5, 0, -3, -3.0),
    (2.5, 0, 3, 3.0),
    (-0.5, 0, -1, -1.0),
    (0.49999999999999994, 0, 0, 0.0),    # not rounded by adding 0.5
    (0.3, 1, 3, 0.30000000000000004),    # read as 3 * 0.1, not 3 / 10
    (1.5, 9, 1500000000, 1.5),
    (-123.456, 3, -123456, -123.456),
    (12.345, 12, 12, 12.0),              # 10 and more: unscaled, still rounded
    (12.5, 10, 13, 13.0),
    (-0.0, 3, 0, 0.0),
    (NAN, 2, 0, 0.0),
    (INF, 0, 2**63 - 1, 9223372036854775807.0),
    (-INF, 0, -2**63, -9223372036854775808.0),
    (1e300, 0, 2**63 - 1, 9223372036854775807.0),
    (9223372036854775808.0, 0, 2**63 - 1, 9223372036854775807.0),  # 2^63
    (-9223372036854775808.0, 0, -2**63, -9223372036854775808.0),
    (9223372036854774784.0, 0, 9223372036854774784, 9223372036854774784.0),  # largest double below 2^63
    (92233720368547758.0, 2, 2**63 - 1, 92233720368547758.07),
]


@pytest.mark.parametrize("value,precision,wire,back", SCALING)
def test_double_scaling(ser, value, precision, wire, back):
    sv = record((2, precision), [(DOUBLE, value), (VDOUBLE, [value])])
    got = ser.serialize_batch([sv])
    assert got[-20:] == struct.pack(">q", wire) + struct.pack(">I", 1) + struct.pack("<q", wire)
    [out] = ser.deserialize_batch(got)
    assert out.get_double(0) == back
    assert out.get_double_vector(1) == [back]
    assert scale(value, precision) == wire and unscale(wire, precision) == back  # the helper agrees


def test_vdouble_items_scale_one_by_one(ser):
    sv = record((2, 2), [None, (VDOUBLE, [12.345, -2.5, NAN, 0.07, -INF])])
    got = ser.serialize_batch([sv])
    assert got[-44:] == bytes.fromhex("00000005" "d304000000000000" "06ffffffffffffff" "0000000000000000"
                                      "0700000000000000" "0000000000000080")
    assert ser.deserialize_batch(got)[0].get_double_vector(1) == [12.35, -2.5, 0.0, 0.07, -92233720368547758.08]


# ---- writing: errors -----------------------------------------------------------------------------

@pytest.mark.parametrize("sizes,message", [
    ([2], "StructValue field count 2 does not match schema field count 3 for (ns=0, meta_id=7)"),
    ([3, 4], "StructValue field count 4 does not match schema field count 3 for (ns=0, meta_id=7)"),
    ([3, 3, 0, 1], "StructValue field count 0 does not match schema field count 3 for (ns=0, meta_id=7)"),
])
def test_field_count_mismatch(ser, sizes, message):
    rows = [record((0, 7), [(INT, 1)] * n) for n in sizes]
    with pytest.raises(Exception) as e:
        ser.serialize_batch(rows)
    assert type(e.value) is Exception
    assert str(e.value) == "serialize_batch: " + message


def test_every_row_is_counted_before_any_cell_is_compared(ser):
    rows = [record((0, 7), [(DOUBLE, 1.0), (INT, 1), (INT, 1)]), record((0, 7), [(INT, 1)] * 2)]
    with pytest.raises(Exception, match=r"^serialize_batch: StructValue field count 2 does not match"):
        ser.serialize_batch(rows)
    rows = [record((0, 8), [None] * 9)]
    with pytest.raises(Exception) as e:
        ser.serialize_batch(rows)
    assert str(e.value) == ("serialize_batch: StructValue field count 9 does not match schema field count 10 "
                            "for (ns=0, meta_id=8)")


def test_field_type_mismatch_names_kind_and_type(ser):
    with pytest.raises(Exception) as e:
        ser.serialize_batch([record((0, 10), [(INT, 1), (DOUBLE, 1.5), (INT, 3)])])
    assert type(e.value) is Exception
    assert str(e.value) == "serialize_batch: StructValue field 1 is Double but schema declares Int64"


@pytest.mark.parametrize("column", [c for c, col in enumerate(MIXED) if not is_other(col.type)])
def test_field_type_mismatch_in_every_column_type(ser, column):
    declared = MIXED[column].type
    kind = declared % 8 + 1
    cells = [None] * len(MIXED)
    cells[column] = (kind, SAMPLES[kind])
    with pytest.raises(Exception) as e:
        ser.serialize_batch([record((0, 8), [None] * len(MIXED)), record((0, 8), cells)])
    assert str(e.value) == (f"serialize_batch: StructValue field {column} is {TYPE_NAMES[kind]} "
                            f"but schema declares {TYPE_NAMES[declared]}")


def test_columns_are_compared_before_later_rows(ser):
    rows = [record((0, 7), [(INT, 1), (DOUBLE, 2.0), (INT, 3)]), record((0, 7), [(STRING, b"x"), (INT, 2), (INT, 3)])]
    with pytest.raises(Exception) as e:
        ser.serialize_batch(rows)
    assert str(e.value) == "serialize_batch: StructValue field 0 is String but schema declares Int"


def test_other_columns_take_any_kind(ser):
    rows = [record((0, 10), [None, None, (kind, SAMPLES[kind])]) for kind in GETTERS]
    got = ser.serialize_batch(rows)
    assert got == group(0, 10, FIELDS[(0, 10)], [Row([None, None, 1])] * 8)
    assert [cells_of(r) for r in ser.deserialize_batch(got)] == [[None, None, None]] * 8


@pytest.mark.parametrize("batch", [[], ()])
def test_empty_batch(ser, batch):
    with pytest.raises(Exception) as e:
        ser.serialize_batch(batch)
    assert type(e.value) is Exception
    assert str(e.value) == "serialize_batch: empty input batch"
    with pytest.raises(Exception, match="^serialize_batch: empty input batch$"):
        IndexSerializer().serialize_batch(batch)


@pytest.mark.parametrize("keys,shown", [
    ([(0, 7), (0, 7), (0, 8), (1, 7)], "(namespace=0, meta_id=7) and (namespace=0, meta_id=8)"),
    ([(0, 7), (1, 7)], "(namespace=0, meta_id=7) and (namespace=1, meta_id=7)"),
    ([(1, 0x80000000), (1, 0x80000000), (1, 2**32 - 1)],
     "(namespace=1, meta_id=2147483648) and (namespace=1, meta_id=4294967295)"),
])
def test_records_of_more_than_one_key_are_refused(ser, keys, shown):
    rows = [record(k, [(INT, 1)] * len(FIELDS.get(k, []))) for k in keys]
    with pytest.raises(Exception) as e:
        ser.serialize_batch(rows)
    assert type(e.value) is Exception
    assert str(e.value) == "serialize_batch: records of more than one key: " + shown


def test_serializing_leaves_the_records_alone(ser):
    rows = [row_record((0, 8), row) for row in MIXED_ROWS]
    before = repr([view(r) for r in rows])  # repr: a NaN cell equals itself
    ser.serialize_batch(rows)
    assert repr([view(r) for r in rows]) == before
    bad = rows + [record((0, 8), [(INT, 1)] * len(MIXED))]
    with pytest.raises(Exception):
        ser.serialize_batch(bad)
    assert repr([view(r) for r in rows]) == before


@pytest.mark.parametrize("method,arg,message", [
    ("serialize_batch", "ab", "argument 'batch': Can't extract `str` to `Vec`"),
    ("serialize_batch", 5, "argument 'batch': 'int' object cannot be converted to 'Sequence'"),
    ("serialize_batch", [StructValue(), b"x"], "argument 'batch': 'bytes' object cannot be converted to 'StructValue'"),
    ("serialize_batch", [IndexSerializer()],
     "argument 'batch': 'IndexSerializer' object cannot be converted to 'StructValue'"),
    ("deserialize_batch", bytearray(b"\x00" * 16),
     "argument 'buf': 'bytearray' object cannot be converted to 'PyBytes'"),
    ("deserialize_batch", "ab", "argument 'buf': 'str' object cannot be converted to 'PyBytes'"),
    ("update_schema_from_binary", bytearray(), "argument 'buf': 'bytearray' object cannot be converted to 'PyBytes'"),
    ("update_schema_from_binary", "", "argument 'buf': 'str' object cannot be converted to 'PyBytes'"),
])
def test_argument_errors(ser, method, arg, message):
    with pytest.raises(TypeError) as e:
        getattr(ser, method)(arg)
    assert str(e.value) == message
    assert len(ser.schema().metas()) == len(SCHEMAS)


# ---- reading hand-built groups -----------------------------------------------------------------------

def test_reading_a_mixed_group(ser):
    got = ser.deserialize_batch(group(0, 8, MIXED, MIXED_ROWS))
    assert type(got) is list and all(type(r) is StructValue for r in got)
    assert [view(r) for r in got] == [read_back((0, 8), row) for row in MIXED_ROWS]


def test_reading_header_extremes(ser):
    rows = [Row([0.25, 7], time_tag=2**64 - 1, granularity=2**32 - 1, market="上海".encode(), stock_code=b"x"),
            Row([None, None], time_tag=0, granularity=2**31)]
    got = ser.deserialize_batch(group(1, 0x80000000, FIELDS[(1, 0x80000000)], rows))
    assert [view(r) for r in got] == [
        ((1, -2**31, 2**64 - 1, -1, "上海".encode(), b"x"), [(DOUBLE, 0.25), (INT, 7)]),
        ((1, -2**31, 0, -2**31, b"", b""), [None, None])]


@pytest.mark.parametrize("key", [(0, 8), (0, 9), (0, 11)])
def test_a_group_of_no_rows_reads_as_none(ser, key):
    assert ser.deserialize_batch(group(key[0], key[1], FIELDS[key], [])) == []


def test_bytes_after_the_group_are_ignored(ser):
    g = group(0, 8, MIXED, MIXED_ROWS)
    assert [view(r) for r in ser.deserialize_batch(g + b"\xff" * 9)] == [view(r) for r in ser.deserialize_batch(g)]


TAGGED = [
    # the rows' extra tags, the mask of the hand-built group, the mask the
    # decoded records write back (the OR of their non-zero tags)
    ([{0: 7}, {5: 9}], None, 0x0021),
    ([{0: 7, 5: 1}, {3: 2}], None, 0x0029),          # a later row's own tag is kept
    ([{0: 1}, {}], 0xF001, 0x0001),                   # bits 12 to 15 are ignored
    ([{}, {}], 0x0008, 0x0000),                       # a set bit over zero tags
    ([{i: 2**32 - 1 - i for i in range(12)}, {11: 1}], None, 0x0FFF),
]


@pytest.mark.parametrize("tags,mask,written_back", TAGGED)
def test_extra_tags_read_and_write_back(ser, tags, mask, written_back):
    rows = [Row([r, None, 3], time_tag=r + 1, market=b"M%d" % r, stock_code=b"S", tags=t) for r, t in enumerate(tags)]
    got = ser.deserialize_batch(group(0, 7, FIELDS[(0, 7)], rows, mask=mask))
    assert [view(r) for r in got] == [read_back((0, 7), row) for row in rows]
    again = ser.serialize_batch(got)
    assert struct.unpack(">H", again[6:8]) == (written_back,)
    assert again == group(0, 7, FIELDS[(0, 7)], rows)


def test_records_built_in_python_write_no_tags(ser):
    got = ser.serialize_batch([record((0, 7), [(INT, 1)] * 3)] * 2)
    assert got[6:8] == b"\x00\x00"


@pytest.mark.parametrize("key,n,words,expected", [
    ((0, 7), 3, 2, 1),
    ((0, 7), 3, 0, 1),
    ((0, 7), 30, 1, 2),
    ((0, 7), 30, 3, 2),
    ((0, 7), 0, 1, 0),
    ((0, 9), 2, 1, 0),
    ((0, 7), 1, 2**32 - 1, 1),
])
def test_presence_word_count_must_match_the_schema(ser, key, n, words, expected):
    rows = [Row([1] * len(FIELDS[key])) for _ in range(n)]
    with pytest.raises(Exception) as e:
        ser.deserialize_batch(group(key[0], key[1], FIELDS[key], rows, word_count=words))
    assert type(e.value) is Exception
    assert str(e.value) == (f"deserialize_batch: codec: length prefix {words} exceeds remaining buffer "
                            f"({expected} bytes)")


# Groups whose byte offsets are easy to count: header 16, then per row time
# tag 8, granularity 4 and two empty texts 4 + 4, then W and the words.
INTS2 = group(0, 7, FIELDS[(0, 7)], [Row([1, 2, 3]), Row([4, 5, 6])])  # W at 56, word 60, ints 68..92
ONLY = {kind: [None] * len(MIXED) for kind in (VINT, STRING)}
ONLY[VINT][3] = [1, 2, 3]
ONLY[STRING][2] = b"hello"
VINT1 = group(0, 8, MIXED, [Row(ONLY[VINT])])      # W at 36, word 40, count 48, items 52..64
STRING1 = group(0, 8, MIXED, [Row(ONLY[STRING])])  # W at 36, word 40, length 48, text 52..57


@pytest.mark.parametrize("buf,cut,needed", [
    (INTS2, 0, 2), (INTS2, 3, 3), (INTS2, 7, 1), (INTS2, 10, 6),
    (INTS2, 58, 2), (INTS2, 63, 5), (INTS2, 68, 4), (INTS2, 90, 2),
    (VINT1, 50, 2), (VINT1, 52, 12), (VINT1, 55, 9), (VINT1, 63, 1),
    (STRING1, 54, 3), (STRING1, 56, 1),
])
def test_truncated_group(ser, buf, cut, needed):
    assert len(INTS2) == 92 and len(VINT1) == 64 and len(STRING1) == 57
    with pytest.raises(Exception) as e:
        ser.deserialize_batch(buf[:cut])
    assert type(e.value) is Exception
    assert str(e.value) == f"deserialize_batch: codec: unexpected end of input: needed {needed} more bytes"


# Extra-tag values are read one 4-byte value at a time: a cut among them
# reports the shortfall of the value being read, not of the whole block.
@pytest.mark.parametrize("tag_bytes,needed", [(b"", 4), (b"\0\0\0\1", 4), (b"\0\0\0\1\0\0", 2),
                                              (b"\0\0\0\1\0\0\0", 1)])
def test_group_cut_among_its_extra_tags(ser, tag_bytes, needed):
    two_rows = struct.pack(">HIHQ", 0, 7, 0x0001, 2) + bytes(16 + 8 + 4 * 4)
    with pytest.raises(Exception) as e:
        ser.deserialize_batch(two_rows + tag_bytes)
    assert str(e.value) == f"deserialize_batch: codec: unexpected end of input: needed {needed} more bytes"


def test_every_truncation_fails(ser):
    g = group(0, 8, MIXED, MIXED_ROWS)
    for cut in range(len(g)):
        with pytest.raises(Exception, match="^deserialize_batch: codec: unexpected end of input: needed [0-9]+ "
                                            "more bytes$"):
            ser.deserialize_batch(g[:cut])


@pytest.mark.parametrize("count", [2**60, 2**64 - 1, 2**63, 10**9, 2])
def test_forged_row_count_fails_fast(ser, count):
    g = group(0, 7, FIELDS[(0, 7)], [Row([1, 2, 3])], row_count=count)
    with pytest.raises(Exception) as e:
        ser.deserialize_batch(g)
    assert type(e.value) is Exception
    assert str(e.value).startswith("deserialize_batch: codec: ")


@pytest.mark.parametrize("row", [
    Row([None] * len(MIXED), market=b"\xff"),
    Row([None] * len(MIXED), market=b"ok", stock_code=b"\xe4\xb8"),
    Row([None, None, b"a\x80"] + [None] * 7),
    Row([None] * 5 + [[b"fine", b"\xc3("]] + [None] * 4),
])
def test_text_that_is_not_utf8_fails(ser, row):
    with pytest.raises(Exception) as e:
        ser.deserialize_batch(group(0, 8, MIXED, [Row([None] * len(MIXED)), row]))
    assert str(e.value) == "deserialize_batch: codec: invalid utf-8 in string field"


# ---- round trips --------------------------------------------------------------------------------

def test_round_trip_of_mixed_rows(ser):
    rows = [row_record((0, 8), row) for row in MIXED_ROWS]
    got = ser.deserialize_batch(ser.serialize_batch(rows))
    assert [view(r) for r in got] == [read_back((0, 8), row) for row in MIXED_ROWS]


try:
    from hypothesis import given, strategies as st
except ImportError:  # the property below needs hypothesis; the rest runs without it
    given = None

if given is not None:
    texts = st.text(max_size=8).map(str.encode)
    i32, i64 = st.integers(-2**31, 2**31 - 1), st.integers(-2**63, 2**63 - 1)
    VALUES = {INT: i32, DOUBLE: st.floats(), STRING: texts, VINT: st.lists(i32, max_size=4),
              VDOUBLE: st.lists(st.floats(), max_size=4), VSTRING: st.lists(texts, max_size=4), INT64: i64,
              VINT64: st.lists(i64, max_size=4)}

    def cell(column):
        if is_other(column.type):
            return st.none() | st.sampled_from(sorted(SAMPLES.items()))
        return st.none() | VALUES[column.type]

    rows_strategy = st.lists(st.builds(
        Row, st.tuples(*(cell(c) for c in MIXED)).map(list), st.integers(0, 2**64 - 1),
        st.integers(0, 2**32 - 1), texts, texts), min_size=1, max_size=12)

    @given(rows_strategy)
    def test_round_trip_property(rows):
        ser = IndexSerializer()
        ser.update_schema_from_binary(SCHEMA_BLOB)
        written = ser.serialize_batch([row_record((0, 8), row) for row in rows])
        assert written == group(0, 8, MIXED, rows)
        assert [view(r) for r in ser.deserialize_batch(written)] == [read_back((0, 8), row) for row in rows]
