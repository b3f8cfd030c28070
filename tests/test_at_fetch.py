"""The history fetch exchange: the requests ATFetchByCodeReq, ATFetchByTimeReq
and ATUniverseSeedsReq, the replies ATFetchSVRes and ATUniverseSeedsRes, and
the JSON rendering of fetched rows.

Bodies are built from their layouts with the helpers (reply prefix, texts,
batch groups, pure-Python Snappy), never with the module itself.
"""
import json
import struct

import pytest

import vederuriv
from helpers.catalog import DOUBLE, INT, STRING, VSTRING, Column, Meta, Row, catalog_blob, group, stream
from helpers.platform import INVALID_UTF8, cuts, eof, reads_of, response, text, texts
from helpers.snappy import compress
from vederuriv import (ATFetchByCodeReq, ATFetchByTimeReq, ATFetchSVRes, ATUniverseSeedsReq, ATUniverseSeedsRes, IndexSerializer, StructValue, StructValueVector)

BARS = [Column(1, b"close", DOUBLE, precision=2), Column(2, b"volume", INT), Column(3, b"code", STRING)]
TAGS = [Column(1, b"tags", VSTRING)]
SCHEMAS = [Meta(id=7, namespace=0, name=b"global::bars", revision=3, fields=BARS),
           Meta(id=8, namespace=1, name=b"private::tags", fields=TAGS)]
ROWS = [Row([10.25, 100, b"a"], time_tag=1000, granularity=60, market=b"SH", stock_code=b"600000"),
        Row([None, -5, b""], time_tag=2000, granularity=60, market=b"SZ", stock_code=b"000001")]
TAG_ROWS = [Row([[b"x", b"y"]], time_tag=3, market=b"HK", stock_code=b"00700")]
BLOB = compress(stream(group(0, 7, BARS, ROWS), group(1, 8, TAGS, TAG_ROWS)))
# What the rows read back as: header, then the cells.
EXPECTED = [((0, 7, 1000, 60, b"SH", b"600000"), [10.25, 100, b"a"]),
            ((0, 7, 2000, 60, b"SZ", b"000001"), [None, -5, b""]),
            ((1, 8, 3, 0, b"HK", b"00700"), [[b"x", b"y"]])]

GETTERS = {"close": "get_double", "volume": "get_int", "code": "get_string", "tags": "get_string_vector"}


def view(sv):
    header = (sv.get_namespace(), sv.get_meta_id(), sv.get_time_tag(), sv.get_granularity(), sv.get_market(),
              sv.get_stock_code())
    names = ["close", "volume", "code"] if sv.get_meta_id() == 7 else ["tags"]
    cells = [None if sv.is_empty(i) else getattr(sv, GETTERS[n])(i) for i, n in enumerate(names)]
    return header, cells


def views(rows):
    return [view(sv) for sv in rows]


def compressor(metas=SCHEMAS):
    c = IndexSerializer()
    c.update_schema_from_binary(catalog_blob(metas))
    return c


def fetch_body(seq=5, status=1, error_code=0, error_msg=b"", namespace=b"global", fields=(b"close", b"volume"),
               blob=BLOB):
    return response(seq, status, error_code, error_msg) + text(namespace) + texts(fields) + text(blob)


def fetch_state(r):
    return r.get_seq(), r.get_status(), r.get_error_code(), r.get_error_msg(), r.get_fields()


# ---- the fetch requests -----------------------------------------------------------------------

# (field, wire kind, a value) in wire order
FETCH_BY_CODE = [("seq", "i32", -7), ("token", "text", b"tok"), ("namespace", "text", b"global"),
                 ("qualified_name", "text", b"global::bars"), ("revision", "u32", 2**32 - 1),
                 ("market", "text", b"SH"), ("code", "text", b"\xe4\xb8\x8a600000"),
                 ("from_time_tag", "u64", 2**64 - 1), ("to_time_tag", "u64", 5), ("granularity", "u32", 60),
                 ("fields", "texts", [b"open", b"", b"close"])]
FETCH_BY_TIME = [("seq", "i32", 2**31 - 1), ("token", "text", b""), ("namespace", "text", b"private"),
                 ("qualified_name", "text", b"private::x"), ("revision", "u32", 3),
                 ("markets", "texts", [b"SH", b"SZ"]), ("codes", "texts", [b"600000"]),
                 ("time_tag", "u64", 1_700_000_000_000), ("granularity", "u32", 2**32 - 1),
                 ("fields", "texts", [b"a"])]
SEEDS = [("seq", "i32", -2**31), ("token", "text", b"t"), ("revision", "u32", 9), ("namespace", "text", b"global"),
         ("qualified_name", "text", b"global::seeds"), ("market", "text", b"SZ"), ("trade_day", "i32", 20240105)]
REQUESTS = [(ATFetchByCodeReq, FETCH_BY_CODE, 52), (ATFetchByTimeReq, FETCH_BY_TIME, 44),
            (ATUniverseSeedsReq, SEEDS, 28)]
REQUEST_IDS = ["ATFetchByCodeReq", "ATFetchByTimeReq", "ATUniverseSeedsReq"]


def request_reads(layout):
    return [r for name, kind, value in layout for r in reads_of(kind, value)]


def filled(cls, layout):
    obj = cls()
    for name, kind, value in layout:
        assert getattr(obj, "set_" + name)(value) is None
    return obj


def request_state(obj, layout):
    return [getattr(obj, "get_" + name)() for name, _, _ in layout]


@pytest.mark.parametrize("cls,layout,size", REQUESTS, ids=REQUEST_IDS)
def test_new_request_encodes_zeros(cls, layout, size):
    obj = cls()
    assert obj.encode() == bytes(size)
    assert request_state(obj, layout) == [[] if k == "texts" else b"" if k == "text" else 0 for _, k, _ in layout]


@pytest.mark.parametrize("cls,layout,size", REQUESTS, ids=REQUEST_IDS)
def test_request_encodes_its_fields_in_wire_order(cls, layout, size):
    obj = filled(cls, layout)
    assert obj.encode() == b"".join(request_reads(layout))
    assert request_state(obj, layout) == [v for _, _, v in layout]


@pytest.mark.parametrize("cls,layout,size", REQUESTS, ids=REQUEST_IDS)
def test_request_decodes_what_it_encodes(cls, layout, size):
    body = b"".join(request_reads(layout))
    obj = cls()
    assert obj.decode(body + b"\xff\x00") == 0  # bytes after the last field are ignored
    assert request_state(obj, layout) == [v for _, _, v in layout]
    assert obj.encode() == body


@pytest.mark.parametrize("cls,layout,size", REQUESTS, ids=REQUEST_IDS)
def test_request_decode_of_a_cut_body_raises_and_changes_nothing(cls, layout, size):
    name = cls.__name__
    body = b"".join(request_reads(layout))
    old = [(n, k, {"i32": 1, "u32": 1, "u64": 1, "text": b"old", "texts": [b"old"]}[k]) for n, k, _ in layout]
    obj = filled(cls, old)
    for cut, missing in cuts(request_reads(layout)):
        with pytest.raises(Exception) as e:
            obj.decode(body[:cut])
        assert type(e.value) is Exception
        assert str(e.value) == f"{name} decode: codec: " + eof(missing), cut
        assert request_state(obj, old) == [v for _, _, v in old]


@pytest.mark.parametrize("cls,layout,size", REQUESTS, ids=REQUEST_IDS)
def test_request_decode_refuses_text_that_is_not_utf8(cls, layout, size):
    for i, (name, kind, value) in enumerate(layout):
        if kind not in ("text", "texts"):
            continue
        bad = list(layout)
        bad[i] = (name, kind, b"\xff" if kind == "text" else [b"ok", b"\xe4\xb8"])
        obj = cls()
        with pytest.raises(Exception) as e:
            obj.decode(b"".join(request_reads(bad)))
        assert str(e.value) == f"{cls.__name__} decode: codec: {INVALID_UTF8}"
        assert obj.encode() == bytes(size)


@pytest.mark.parametrize("cls,layout,size", REQUESTS, ids=REQUEST_IDS)
def test_request_setters_refuse_and_keep(cls, layout, size):
    obj = filled(cls, layout)
    limits = {"i32": (-2**31 - 1, 2**31), "u32": (-1, 2**32)}
    for name, kind, value in layout:
        setter = getattr(obj, "set_" + name)
        if kind in limits:
            for bad in limits[kind]:
                with pytest.raises(OverflowError, match="^out of range integral type conversion attempted$"):
                    setter(bad)
            with pytest.raises(TypeError, match="^argument 'v': "):
                setter(1.0)
        elif kind == "u64":
            for bad in (-1, 2**64):
                with pytest.raises(OverflowError):
                    setter(bad)
        elif kind == "text":
            with pytest.raises(Exception, match="^invalid utf-8: invalid utf-8 sequence of 1 bytes from index 0$"):
                setter(b"\xff")
            with pytest.raises(TypeError, match="^argument 'v': 'str' object cannot be converted to 'PyBytes'$"):
                setter("x")
            with pytest.raises(TypeError, match="^argument 'v': 'bytearray' object cannot be converted to 'PyBytes'$"):
                setter(bytearray(b"x"))
        else:
            with pytest.raises(Exception, match="^invalid utf-8: incomplete utf-8 byte sequence from index 0$"):
                setter([b"fine", b"\xe4\xb8"])
            with pytest.raises(TypeError, match="^argument 'v': Can't extract `str` to `Vec`$"):
                setter("ab")
            with pytest.raises(TypeError, match="^argument 'v': Can't extract `str` to `Vec`$"):
                setter([b"a", "b"])
    assert request_state(obj, layout) == [v for _, _, v in layout]


def test_list_setters_take_byte_strings_of_any_form_and_lists_stay_unpaired():
    r = ATFetchByTimeReq()
    r.set_markets((b"SH", bytearray(b"SZ")))
    r.set_codes([[54, 48]])
    r.set_fields([b"x"])
    assert r.get_markets() == [b"SH", b"SZ"]
    assert r.get_codes() == [b"60"]
    body = r.encode()
    # after seq, token, namespace, qualified_name and revision: counts 2 and 1
    assert body[20:36] == bytes.fromhex("00000002 00000002 5348 00000002 535a")
    assert body[36:46] == bytes.fromhex("00000001 00000002 3630")


def test_seeds_request_errors_read_like_the_fetch_requests():
    with pytest.raises(Exception, match=r"^ATUniverseSeedsReq decode: codec: unexpected end of input: needed 1 "
                                        r"more bytes$"):
        ATUniverseSeedsReq().decode(b"\x00\x00\x00")


# ---- ATFetchSVRes -------------------------------------------------------------------------------


def test_new_reply_is_empty():
    r = ATFetchSVRes()
    assert fetch_state(r) == (0, 0, 0, b"", [])
    rows = r.results()
    assert type(rows) is StructValueVector and rows == []


def test_decode_before_the_catalogue_keeps_the_blob_until_one_arrives():
    r = ATFetchSVRes()
    assert r.decode(fetch_body()) == 0
    assert fetch_state(r) == (5, 1, 0, b"", [b"close", b"volume"])
    assert r.results() == []
    assert r.set_compressor(compressor()) is None
    rows = r.results()
    assert type(rows) is StructValueVector
    assert all(type(sv) is StructValue for sv in rows)
    assert views(rows) == EXPECTED


def test_decode_with_the_catalogue_attached_decodes_at_once():
    r = ATFetchSVRes()
    r.set_compressor(compressor())
    r.decode(fetch_body())
    assert views(r.results()) == EXPECTED


def test_results_are_fresh_copies():
    r = ATFetchSVRes()
    r.set_compressor(compressor())
    r.decode(fetch_body())
    first = r.results()
    first[0].set_int(1, 999)
    first[0].set_market(b"XX")
    assert views(r.results()) == EXPECTED
    assert r.results()[0] is not first[0]


@pytest.mark.parametrize("results_first", [False, True])
def test_rows_decoded_once_outlive_a_new_catalogue(results_first):
    r = ATFetchSVRes()
    r.set_compressor(compressor())
    r.decode(fetch_body())
    if results_first:
        assert views(r.results()) == EXPECTED
    r.set_compressor(IndexSerializer())  # knows no schema; the rows are already there
    assert views(r.results()) == EXPECTED
    assert views(r.results()) == EXPECTED
    r.set_compressor(compressor([Meta(id=7, namespace=0, name=b"global::renamed", fields=BARS)]))
    assert json.loads(r.json_results())["data"][""][0]["name"] == "global::renamed"
    assert views(r.results()) == EXPECTED


@pytest.mark.parametrize("body", [b"", b"\x00\x00\x00"])
def test_decode_of_nothing_resets_but_keeps_the_catalogue(body):
    r = ATFetchSVRes()
    r.set_compressor(compressor())
    r.decode(fetch_body(seq=9, error_msg=b"m"))
    assert r.decode(body) == 0
    assert fetch_state(r) == (0, 0, 0, b"", [])
    assert r.results() == []
    r.decode(fetch_body())  # the catalogue is still attached
    assert views(r.results()) == EXPECTED


def test_a_later_decode_keeps_nothing_of_an_earlier_one():
    r = ATFetchSVRes()
    r.set_compressor(compressor())
    r.decode(fetch_body(seq=1, error_msg=b"first"))
    r.decode(response(seq=2, status=3))
    assert fetch_state(r) == (2, 3, 0, b"", [])
    assert r.results() == []


def test_prefix_alone_is_a_reply_without_records():
    r = ATFetchSVRes()
    r.decode(response(seq=4, status=6) + b"\x00\x00\x00")  # fewer than 4 bytes after the prefix
    assert fetch_state(r) == (4, 6, 0, b"", [])
    r.set_compressor(compressor())
    rows = r.results()
    assert type(rows) is StructValueVector and rows == []


def test_error_reply_ignores_its_trailer():
    r = ATFetchSVRes()
    r.set_compressor(compressor())
    r.decode(fetch_body(seq=3, error_code=7, error_msg=b"no data"))
    assert fetch_state(r) == (3, 1, 7, b"no data", [])
    assert r.results() == []


@pytest.mark.parametrize("cut", [18, 23, 30, 40, -1])
def test_cut_trailer_keeps_the_prefix_only(cut):
    body = fetch_body(seq=8, status=2, error_msg=b"ok")
    for attached in (False, True):
        r = ATFetchSVRes()
        if attached:
            r.set_compressor(compressor())
        assert r.decode(body[:cut]) == 0
        assert fetch_state(r) == (8, 2, 0, b"ok", [])
        r.set_compressor(compressor())
        assert r.results() == []


def test_every_cut_of_a_body_decodes_without_raising():
    body = fetch_body(seq=-1, status=-2, error_code=0, error_msg=b"abc")
    for n in range(len(body)):
        r = ATFetchSVRes()
        r.set_compressor(compressor())
        assert r.decode(body[:n]) == 0
        seq, status, code, msg, fields = fetch_state(r)
        assert seq == (-1 if n >= 4 else 0)
        assert status == (-2 if n >= 8 else 0)
        assert msg == (b"abc" if n >= 19 else b"")
        assert fields == []
        assert r.results() == []


def test_error_msg_not_utf8_stores_the_numbers_and_drops_the_trailer():
    r = ATFetchSVRes()
    r.set_compressor(compressor())
    r.decode(fetch_body(seq=2, status=3, error_msg=b"\xff"))
    assert fetch_state(r) == (2, 3, 0, b"", [])
    assert r.results() == []


@pytest.mark.parametrize("blob", [b"\x05garbage", compress(b"\x00\x00\x00\x01\x00\x00\x00\x09abc"),
                                  compress(stream(group(0, 99, BARS, ROWS)))],
                         ids=["not snappy", "cut group stream", "unknown schema"])
def test_undecodable_blob(blob):
    # Decoded with the catalogue attached: nothing of the trailer is kept.
    r = ATFetchSVRes()
    r.set_compressor(compressor())
    assert r.decode(fetch_body(blob=blob)) == 0
    assert fetch_state(r) == (5, 1, 0, b"", [])
    assert r.results() == []
    # Decoded first: the fields stay, the rows never come, and no error is
    # left behind by the swallowed failures.
    r = ATFetchSVRes()
    r.decode(fetch_body(blob=blob))
    r.set_compressor(compressor())
    assert r.get_fields() == [b"close", b"volume"]
    rows = r.results()
    assert type(rows) is StructValueVector and rows == []


def test_empty_blob_gives_no_rows():
    r = ATFetchSVRes()
    r.set_compressor(compressor())
    r.decode(fetch_body(blob=b""))
    assert r.get_fields() == [b"close", b"volume"]
    assert r.results() == []


def test_trailing_bytes_after_the_blob_are_ignored():
    r = ATFetchSVRes()
    r.set_compressor(compressor())
    r.decode(fetch_body() + b"\xff" * 7)
    assert views(r.results()) == EXPECTED


def test_results_without_struct_value_vector_is_a_plain_list(monkeypatch):
    r = ATFetchSVRes()
    r.set_compressor(compressor())
    r.decode(fetch_body())
    monkeypatch.delattr(vederuriv, "StructValueVector")
    rows = r.results()
    assert type(rows) is list
    assert views(rows) == EXPECTED


def test_results_raises_what_struct_value_vector_raises(monkeypatch):
    def refuse(rows):
        raise ValueError(len(rows))

    r = ATFetchSVRes()
    r.set_compressor(compressor())
    r.decode(fetch_body())
    monkeypatch.setattr(vederuriv, "StructValueVector", refuse)
    with pytest.raises(ValueError, match="^3$"):
        r.results()


def test_results_holds_the_object_while_struct_value_vector_runs(monkeypatch):
    r = ATFetchSVRes()
    seen = []

    def touch(rows):
        for call in (r.get_seq, r.results):
            try:
                call()
            except RuntimeError as e:
                seen.append(str(e))
        return rows

    monkeypatch.setattr(vederuriv, "StructValueVector", touch)
    r.results()
    assert seen == ["Already mutably borrowed", "Already borrowed"]


def test_setters():
    r = ATFetchSVRes()
    r.set_seq(-2**31)
    r.set_status(2**31 - 1)
    r.set_error_code(-1)
    r.set_error_msg(b"\xe4\xb8\x8a")
    r.set_fields([b"a", bytearray(b"b"), [99]])
    assert fetch_state(r) == (-2**31, 2**31 - 1, -1, b"\xe4\xb8\x8a", [b"a", b"b", b"c"])
    with pytest.raises(OverflowError, match="^out of range integral type conversion attempted$"):
        r.set_seq(2**31)
    with pytest.raises(Exception, match=r"^invalid utf-8: invalid utf-8 sequence of 1 bytes from index 0$"):
        r.set_fields([b"x", b"\xff"])
    with pytest.raises(Exception, match=r"^invalid utf-8: "):
        r.set_error_msg(b"\xff")
    with pytest.raises(TypeError, match=r"^argument 'v': 'str' object cannot be converted to 'PyBytes'$"):
        r.set_error_msg("x")
    with pytest.raises(TypeError, match=r"^argument 'v': Can't extract `str` to `Vec`$"):
        r.set_fields("ab")
    assert fetch_state(r) == (-2**31, 2**31 - 1, -1, b"\xe4\xb8\x8a", [b"a", b"b", b"c"])


@pytest.mark.parametrize("cls", [ATFetchSVRes, ATUniverseSeedsRes])
def test_compressor_must_be_an_index_serializer(cls):
    r = cls()
    with pytest.raises(TypeError,
                       match=r"^argument 'compressor': 'StructValue' object cannot be converted to "
                             r"'IndexSerializer'$"):
        r.set_compressor(StructValue())
    with pytest.raises(TypeError, match=r"^argument 'buf': 'bytearray' object cannot be converted to 'PyBytes'$"):
        r.decode(bytearray(4))


def test_the_catalogue_is_a_copy():
    c = compressor()
    r = ATFetchSVRes()
    r.set_compressor(c)
    c.update_schema_from_binary(b"")
    r.decode(fetch_body())
    assert views(r.results()) == EXPECTED


# ---- ATUniverseSeedsRes ------------------------------------------------------------------------


def seeds_body(seq=-2, status=1, error_code=0, error_msg=b"", namespace=b"global", blob=BLOB):
    return response(seq, status, error_code, error_msg) + text(namespace) + text(blob)


def seeds_state(r):
    return r.get_seq(), r.get_status(), r.get_error_code(), r.get_error_msg(), r.get_namespace()


def test_seeds_new_reply_is_empty():
    r = ATUniverseSeedsRes()
    assert seeds_state(r) == (0, 0, 0, b"", b"")
    assert type(r.seed_data()) is StructValueVector and r.seed_data() == []


def test_seeds_are_decoded_only_with_a_catalogue_and_on_every_call():
    r = ATUniverseSeedsRes()
    assert r.decode(seeds_body()) == 0
    assert seeds_state(r) == (-2, 1, 0, b"", b"global")
    seeds = r.seed_data()
    assert type(seeds) is StructValueVector and seeds == []
    r.set_compressor(compressor())
    assert views(r.seed_data()) == EXPECTED
    # Nothing is cached: a catalogue without the schemas gives nothing now.
    r.set_compressor(IndexSerializer())
    assert r.seed_data() == []


def test_seeds_error_reply_keeps_the_prefix_only():
    r = ATUniverseSeedsRes()
    r.set_compressor(compressor())
    r.decode(seeds_body(seq=4, error_code=3, error_msg=b"late"))
    assert seeds_state(r) == (4, 1, 3, b"late", b"")
    assert r.seed_data() == []


@pytest.mark.parametrize("cut", [0, 10, 16 + 4 + 3, 16 + 10 + 2, -1])
def test_seeds_cut_body_keeps_the_previous_prefix(cut):
    r = ATUniverseSeedsRes()
    r.set_compressor(compressor())
    r.decode(seeds_body(seq=1, status=2, error_msg=b"prev"))
    assert r.decode(seeds_body(seq=9, status=9)[:cut]) == 0
    assert seeds_state(r) == (1, 2, 0, b"prev", b"")
    assert r.seed_data() == []


def test_seeds_prefix_alone_and_short_tail():
    r = ATUniverseSeedsRes()
    r.decode(seeds_body())
    r.decode(response(seq=6) + b"\x00\x00")
    assert seeds_state(r) == (6, 0, 0, b"", b"")


def test_seeds_undecodable_blob_gives_nothing():
    r = ATUniverseSeedsRes()
    r.set_compressor(compressor())
    r.decode(seeds_body(blob=b"\x05garbage"))
    assert r.get_namespace() == b"global"
    assert r.seed_data() == []
    assert r.seed_data() == []


def test_seeds_without_struct_value_vector_is_a_plain_list(monkeypatch):
    r = ATUniverseSeedsRes()
    r.set_compressor(compressor())
    r.decode(seeds_body())
    monkeypatch.delattr(vederuriv, "StructValueVector")
    assert type(r.seed_data()) is list
    assert views(r.seed_data()) == EXPECTED


# ---- the JSON rendering ---------------------------------------------------------------------------


def dumps(doc):
    return json.dumps(doc, separators=(",", ":"), ensure_ascii=False).encode()


def row_object(header, fields):
    market, code, time_tag, granularity = header
    out = {"market": market, "code": code, "_stock_code": code, "time_tag": time_tag, "granularity": granularity}
    out.update(fields)
    return out


def document(meta_id, name, revision, rows):
    return {"data": {"": [{"id": meta_id, "name": name, "revision": revision, "values": rows}]}}


EMPTY = b'{"data":{}}'


def test_json_without_rows():
    r = ATFetchSVRes()
    assert r.json_results() == EMPTY
    assert r.json_result() == EMPTY
    r.decode(fetch_body())  # a blob but no catalogue
    assert r.json_results() == EMPTY
    r.set_compressor(IndexSerializer())  # a catalogue without the schemas
    assert r.json_results() == EMPTY


def test_json_of_decoded_rows_all_under_the_first_rows_schema():
    r = ATFetchSVRes()
    r.decode(fetch_body())
    r.set_compressor(compressor())
    expected = dumps(document(7, "global::bars", 3, [
        row_object(("SH", "600000", 1000, 60), {"close": 10.25, "volume": 100, "code": "a"}),
        row_object(("SZ", "000001", 2000, 60), {"close": 0.0, "volume": -5, "code": ""}),
        # the private::tags row: its one slot under "close", the rest by their declared types
        row_object(("HK", "00700", 3, 0), {"close": ["x", "y"], "volume": 0, "code": ""}),
    ]))
    assert r.json_results() == expected
    assert r.json_result() == expected
    assert json.loads(expected)  # well-formed


def test_json_first_then_results_reuse_the_rows_decoded_once():
    r = ATFetchSVRes()
    r.decode(fetch_body())
    r.set_compressor(compressor())
    first = r.json_results()
    assert json.loads(first)["data"][""][0]["values"][0]["market"] == "SH"
    assert views(r.results()) == EXPECTED
    assert r.json_result() == first


def test_json_needs_the_first_rows_schema_in_the_catalogue_attached_now():
    r = ATFetchSVRes()
    r.set_compressor(compressor())
    r.decode(fetch_body())
    r.set_compressor(IndexSerializer())
    assert len(r.results()) == 3
    assert r.json_results() == EMPTY


def test_json_field_names_that_repeat_header_keys_and_each_other():
    columns = [Column(1, b"market", STRING), Column(2, b"x", INT), Column(3, b"x", DOUBLE, precision=1),
               Column(4, b"o", 9), Column(5, b"\xe4\xb8\x8a\"", VSTRING)]
    meta = Meta(id=2**31 + 1, namespace=1, name=b"private::odd", revision=2**32 - 1, fields=columns)
    rows = [Row([b"field", 1, 2.5, None, None], time_tag=2**64 - 1, granularity=2**32 - 1, market=b"M",
                stock_code=b"C\n")]
    r = ATFetchSVRes()
    r.set_compressor(compressor([meta]))
    r.decode(fetch_body(blob=compress(stream(group(1, 2**31 + 1, columns, rows)))))
    assert r.results()[0].get_granularity() == -1
    assert r.json_results() == (
        b'{"data":{"":[{"id":2147483649,"name":"private::odd","revision":4294967295,"values":['
        b'{"market":"field","code":"C\\n","_stock_code":"C\\n","time_tag":18446744073709551615,'
        b'"granularity":4294967295,"x":2.5,"o":[],"\xe4\xb8\x8a\\"":[]}]}]}}')
