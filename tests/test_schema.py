"""IndexSchema, IndexMeta, Field and PyIndexDataMap: the catalogue's compressed
form, its loading rules and the read-only views of it."""
import struct

import pytest

from helpers.catalog import DOUBLE, INT, STRING, VINT64, Column, Meta, plain_catalog
from helpers.snappy import compress, decompress
from vederuriv import Field, IndexMeta, IndexSchema, PyIndexDataMap

EMPTY_BLOB = bytes.fromhex("040c00000000")  # Snappy of the 4-byte count 0

META_GETTERS = ["get_id", "get_namespace", "get_name", "get_display_name", "get_index_type", "get_revision",
                "get_author_uuid"]
FIELD_GETTERS = ["get_pos", "get_name", "get_type", "get_precision", "get_multiple", "get_sample_type"]


def report(meta):
    """Everything an IndexMeta shows, fields included."""
    return ({g: getattr(meta, g)() for g in META_GETTERS},
            list(meta.get_granularities().items()),
            [tuple(getattr(f, g)() for g in FIELD_GETTERS) for f in meta.get_fields()])


def names(schema):
    return [m.get_name() for m in schema.metas()]


# A meta exercising every stored item: a key other than its own (namespace,
# id), names that are not UTF-8, granularities and a string set out of order
# with repeats, flagged set, extreme numbers and Other(n) column types.
ODD = Meta(id=0xFFFFFFFF, namespace=0xFFFF, name=b"private::\xff\xfe", display_name=b"\xc3(",
           granularities=[(300, 9), (60, 2), (2**32 - 1, 0), (60, 5)], flagged=1,
           string_set=["b", "a", "\u4e0a", "a"], index_type=b"\x80", revision=2**32 - 1,
           author_uuid=b"uuid\x00\xff", key=(3, 4),
           fields=[Column(pos=2**32 - 1, name=b"\xe4\xb8", type=0, precision=2**32 - 1, multiple=-2**31,
                          sample_type=255),
                   Column(pos=0, name=b"price", type=DOUBLE, precision=2, multiple=2**31 - 1, sample_type=1),
                   Column(pos=1, name=b"", type=9, precision=0, multiple=-1, sample_type=0)])
# What saving writes for ODD: pairs and texts sorted, repeats collapsed.
ODD_SAVED = ODD._replace(granularities=[(60, 5), (300, 9), (2**32 - 1, 0)],
                         string_set=["a", "b", "\u4e0a"])
ODD_REPORT = ({"get_id": 0xFFFFFFFF, "get_namespace": 0xFFFF, "get_name": b"private::\xff\xfe",
               "get_display_name": b"\xc3(", "get_index_type": b"\x80", "get_revision": 2**32 - 1,
               "get_author_uuid": b"uuid\x00\xff"},
              [(60, 5), (300, 9), (2**32 - 1, 0)],
              [(2**32 - 1, b"\xe4\xb8", 0, 2**32 - 1, -2**31, 255),
               (0, b"price", DOUBLE, 2, 2**31 - 1, 1),
               (1, b"", 9, 0, -1, 0)])
PLAIN = Meta(id=7, namespace=0, name=b"global::bar", revision=1, string_set=["x"],
             fields=[Column(pos=0, name=b"v", type=INT)])


def utf8(s):
    return s.encode()


def saved_form(metas):
    """The plain form saving must write: texts of the string sets as UTF-8."""
    return plain_catalog([m._replace(string_set=[utf8(t) for t in m.string_set]) for m in metas])


def blob_of(metas, trailing=b""):
    return compress(saved_form(metas) + trailing)


def test_new_schema_is_empty():
    s = IndexSchema()
    assert s.metas() == []
    assert len(s.index_data_map()) == 0
    assert s.save() == EMPTY_BLOB
    assert decompress(s.save()) == b"\x00\x00\x00\x00"


def test_loading_nothing_empties_the_catalogue():
    s = IndexSchema()
    s.load(blob_of([PLAIN]))
    assert len(s.metas()) == 1
    s.load(b"")
    assert s.metas() == []
    assert s.save() == EMPTY_BLOB


def test_every_item_loads_and_reports_as_stored():
    s = IndexSchema()
    s.load(blob_of([ODD]))
    [meta] = s.metas()
    assert report(meta) == ODD_REPORT
    assert type(meta.get_granularities()) is dict


def test_save_writes_the_canonical_plain_form():
    s = IndexSchema()
    s.load(blob_of([ODD, PLAIN]))
    # Key order puts (0, 7) before (3, 4); pairs and texts come out sorted.
    assert decompress(s.save()) == saved_form([PLAIN, ODD_SAVED])


def test_load_of_save_reports_the_same():
    s = IndexSchema()
    s.load(blob_of([ODD, PLAIN]))
    t = IndexSchema()
    t.load(s.save())
    assert [report(m) for m in t.metas()] == [report(m) for m in s.metas()]
    assert t.save() == s.save()


@pytest.mark.parametrize("byte,saved", [(0, 0), (1, 1), (2, 0), (255, 0)])
def test_flagged_reads_true_only_for_one(byte, saved):
    s = IndexSchema()
    s.load(blob_of([PLAIN._replace(flagged=byte)]))
    assert decompress(s.save()) == saved_form([PLAIN._replace(flagged=saved)])


@pytest.mark.parametrize("code", [0, 9, 200, 255])
def test_other_type_codes_are_kept(code):
    meta = PLAIN._replace(fields=[Column(name=b"x", type=code)])
    s = IndexSchema()
    s.load(blob_of([meta]))
    assert s.metas()[0].get_fields()[0].get_type() == code
    assert decompress(s.save()) == saved_form([meta])


def test_a_repeated_key_keeps_the_later_meta():
    first = PLAIN._replace(name=b"first", revision=1)
    later = PLAIN._replace(name=b"later", revision=2, fields=[])
    s = IndexSchema()
    s.load(blob_of([first, later]))
    assert names(s) == [b"later"]
    assert s.metas()[0].get_fields() == []
    assert decompress(s.save()) == saved_form([later])


def test_bytes_after_the_last_entry_are_ignored():
    s = IndexSchema()
    s.load(blob_of([PLAIN], trailing=b"\x00\x00\x00\x09garbage"))
    assert names(s) == [b"global::bar"]
    assert decompress(s.save()) == saved_form([PLAIN])


def test_metas_come_in_unsigned_key_order():
    keys = [(1, 0), (0, 0x80000000), (0x8000, 1), (0, 0xFFFFFFFF), (0, 1), (0xFFFF, 0), (1, 5)]
    metas = [PLAIN._replace(name=b"%d/%d" % k, key=k) for k in keys]
    s = IndexSchema()
    s.load(blob_of(metas))
    assert names(s) == [b"%d/%d" % k for k in sorted(keys)]


def test_meta_reports_its_own_id_and_namespace_not_its_key():
    s = IndexSchema()
    s.load(blob_of([PLAIN._replace(id=11, namespace=2, key=(5, 99))]))
    [meta] = s.metas()
    assert (meta.get_namespace(), meta.get_id()) == (2, 11)
    assert decompress(s.save())[4:16] == struct.pack(">HIIH", 5, 99, 11, 2)


def test_fields_keep_stored_order_not_pos_order():
    fields = [Column(pos=3, name=b"c"), Column(pos=1, name=b"a"), Column(pos=2, name=b"b", type=STRING),
              Column(pos=1, name=b"dup", type=VINT64)]
    s = IndexSchema()
    s.load(blob_of([PLAIN._replace(fields=fields)]))
    got = [(f.get_pos(), f.get_name(), f.get_type()) for f in s.metas()[0].get_fields()]
    assert got == [(3, b"c", INT), (1, b"a", INT), (2, b"b", STRING), (1, b"dup", VINT64)]


def test_granularities_in_ascending_order_later_count_wins():
    pairs = [(86400, 1), (0, 7), (60, 240), (2**31, 3), (60, 241)]
    s = IndexSchema()
    s.load(blob_of([PLAIN._replace(granularities=pairs)]))
    assert list(s.metas()[0].get_granularities().items()) == [(0, 7), (60, 241), (86400, 1), (2**31, 3)]


@pytest.mark.parametrize("cls", [Field, IndexMeta, PyIndexDataMap])
def test_view_classes_have_no_constructor(cls):
    with pytest.raises(TypeError) as e:
        cls()
    assert type(e.value) is TypeError
    assert str(e.value) == f"No constructor defined for {cls.__name__}"


# ---- failed loads ------------------------------------------------------------------------

def truncated(cut):
    """PLAIN's plain form cut to `cut` bytes, compressed."""
    return compress(saved_form([PLAIN])[:cut])


PLAIN_BYTES = saved_form([PLAIN])
# Offsets in PLAIN's plain form: count 0, key 4, id 10, namespace 14, name 16
# (4 + 11), display name 31, granularity count 35, flagged 39, string set 40
# (count 4, then 4 + 1: "x" at 48), index type 49, revision 53, author 57, column count 61,
# column 65: pos 65, name 69 (4 + 1), type 74, precision 75, multiple 79,
# sample type 83; 84 bytes in all.
LOAD_ERRORS = [
    ("empty plain form", compress(b""), "codec: unexpected end of input: needed 4 more bytes"),
    ("count without entries", compress(b"\x00\x00\x00\x01"), "codec: unexpected end of input: needed 2 more bytes"),
    ("inside the key meta id", truncated(7), "codec: unexpected end of input: needed 3 more bytes"),
    ("inside the name", truncated(20 + 5), "codec: unexpected end of input: needed 6 more bytes"),
    ("name length only half there", truncated(18), "codec: unexpected end of input: needed 2 more bytes"),
    ("before the flagged byte", truncated(39), "codec: unexpected end of input: needed 1 more bytes"),
    ("inside the string set", truncated(48), "codec: unexpected end of input: needed 1 more bytes"),
    ("before the columns", truncated(61), "codec: unexpected end of input: needed 4 more bytes"),
    ("before the sample type", truncated(83), "codec: unexpected end of input: needed 1 more bytes"),
    ("second entry missing", compress(b"\x00\x00\x00\x02" + PLAIN_BYTES[4:]),
     "codec: unexpected end of input: needed 2 more bytes"),
    ("column count beyond the input", compress(PLAIN_BYTES[:61] + b"\xff\xff\xff\xff" + PLAIN_BYTES[65:]),
     "codec: unexpected end of input: needed 4 more bytes"),
    ("string set text not UTF-8", compress(PLAIN_BYTES[:48] + b"\xff" + PLAIN_BYTES[49:]),
     "codec: invalid utf-8 in string field"),
]


def test_truncation_offsets_are_right():
    assert len(PLAIN_BYTES) == 84
    assert PLAIN_BYTES[48:49] == b"x" and PLAIN_BYTES[61:65] == b"\x00\x00\x00\x01"


@pytest.mark.parametrize("blob,message", [c[1:] for c in LOAD_ERRORS], ids=[c[0] for c in LOAD_ERRORS])
def test_load_errors_keep_the_old_catalogue(blob, message):
    s = IndexSchema()
    s.load(blob_of([ODD]))
    with pytest.raises(Exception) as e:
        s.load(blob)
    assert type(e.value) is Exception
    assert str(e.value) == "schema load: " + message
    assert [report(m) for m in s.metas()] == [ODD_REPORT]


def test_every_truncation_of_the_plain_form_fails():
    for cut in range(len(PLAIN_BYTES)):
        with pytest.raises(Exception, match="^schema load: codec: unexpected end of input: needed [0-9]+ more bytes$"):
            IndexSchema().load(truncated(cut))


@pytest.mark.parametrize("blob", [
    b"\x05",                      # declares 5 bytes, holds none
    b"\xff\xff\xff\xff\xff\xff",  # a length header that never ends
    b"\x04\x0c\x00\x00\x00",      # literal runs past the input
    b"\x04\x01\x05",              # copy before any output
])
def test_snappy_errors_keep_the_old_catalogue(blob):
    s = IndexSchema()
    s.load(blob_of([PLAIN]))
    with pytest.raises(Exception) as e:
        s.load(blob)
    assert type(e.value) is Exception
    assert str(e.value).startswith("schema load: snappy: ")
    assert names(s) == [b"global::bar"]


@pytest.mark.parametrize("arg,name", [("", "str"), (bytearray(b""), "bytearray"), (None, "NoneType")])
def test_load_takes_bytes_only(arg, name):
    with pytest.raises(TypeError) as e:
        IndexSchema().load(arg)
    assert str(e.value) == f"argument 'buf': '{name}' object cannot be converted to 'PyBytes'"


# ---- snapshots ---------------------------------------------------------------------------

def test_metas_and_fields_do_not_follow_later_loads():
    s = IndexSchema()
    s.load(blob_of([ODD]))
    metas = s.metas()
    fields = metas[0].get_fields()
    granularities = metas[0].get_granularities()
    granularities[1] = 1
    s.load(blob_of([PLAIN]))
    s.load(b"")
    assert [report(m) for m in metas] == [ODD_REPORT]
    assert [f.get_name() for f in fields] == [b"\xe4\xb8", b"price", b""]
    assert s.metas() == []


def named(name, revision, key):
    return Meta(id=key[1], namespace=key[0], name=name, revision=revision)


@pytest.mark.parametrize("metas,size", [
    ([], 0),
    ([named(b"a", 2, (0, 10)), named(b"a", 5, (0, 11)), named(b"a", 5, (0, 12))], 1),
    ([named(b"a", 2, (0, 10)), named(b"a", 5, (0, 11)), named(b"a", 4, (0, 12))], 1),
    ([named(b"a", 1, (0, 1)), named(b"a", 1, (1, 1)), named(b"b", 1, (0, 2)), named(b"", 0, (0, 3))], 3),
    ([named(b"ab", 0, (0, 1)), named(b"a", 0, (0, 2)), named(b"a\x00", 0, (0, 3)), named(b"\xff", 0, (0, 4))], 4),
])
def test_index_data_map_counts_distinct_names(metas, size):
    s = IndexSchema()
    s.load(blob_of(metas))
    assert len(s.index_data_map()) == size


def test_index_data_map_uses_the_metas_own_names_under_any_key():
    # Two keys, one name: the map is keyed by the meta's name only.
    s = IndexSchema()
    s.load(blob_of([named(b"x", 1, (0, 1))._replace(key=(9, 9)), named(b"x", 1, (0, 1))]))
    assert len(s.metas()) == 2
    assert len(s.index_data_map()) == 1


def test_index_data_map_is_a_snapshot():
    s = IndexSchema()
    s.load(blob_of([named(b"a", 1, (0, 1)), named(b"b", 1, (0, 2))]))
    m = s.index_data_map()
    s.load(blob_of([named(b"c", 1, (0, 1))]))
    assert len(m) == 2
    s.load(b"")
    assert len(m) == 2
    assert len(s.index_data_map()) == 0
