"""The storage message classes: NetRequest, NetBaseRequest, NetBaseResponse,
HistoryErrorResponse and NetResponse, against bodies written out from their
layouts."""
import struct

import pytest

from helpers.catalog import DOUBLE, INT, Column, Meta, Row, catalog_blob, group, stream, text
from helpers.slices import (block, market_entry, raw_value, reply_body, request_body, symbol_slice,
                            time_slice)
from helpers.snappy import compress
from vederuriv import (HistoryErrorResponse, IndexSerializer, NetBaseRequest, NetBaseResponse, NetRequest,
                       NetResponse)

TICKS = [Column(0, b"n", INT), Column(1, b"px", DOUBLE, precision=2)]
CATALOG = catalog_blob([Meta(id=8, namespace=0, name=b"global::ticks", fields=TICKS)])


@pytest.fixture
def compressor():
    s = IndexSerializer()
    s.update_schema_from_binary(CATALOG)
    return s


NUMBERS = [("session_id", -1, 2**64 - 1), ("request_id", -1, 2**32 - 1), ("type", -1, 255),
           ("meta_id", 2**32 - 1, 2**32 - 1), ("namespace_id", 65535, 65535), ("granularity", 7, 7),
           ("begin_time", 2**64 - 1, 2**64 - 1), ("end_time", 3, 3), ("page_size", 4, 4), ("offset", 5, 5)]


def filled(cls):
    r = cls()
    for name, value, _ in NUMBERS:
        getattr(r, "set_" + name)(value)
    r.set_symbol(b"B", [b"y"])
    r.set_symbol(b"A", [bytearray(b"x"), [122]])
    return r


FILLED = dict(session_id=2**64 - 1, request_id=2**32 - 1, type=255, meta_id=2**32 - 1, namespace=65535,
              granularity=7, begin=2**64 - 1, end=3, page_size=4, offset=5,
              symbols=[(b"A", [b"x", b"z"]), (b"B", [b"y"])])


def test_new_requests_encode_the_default_body():
    assert NetRequest().encode() == request_body() and len(request_body()) == 63
    assert NetBaseRequest().encode() == request_body(base=True) and len(request_body(base=True)) == 59
    r = NetRequest()
    assert [getattr(r, "get_" + name)() for name, _, _ in NUMBERS] == [0] * len(NUMBERS)
    assert r.get_field_ids() == []


def test_request_encoding():
    r = filled(NetRequest)
    r.set_field_ids(range(3))
    assert r.encode() == request_body(field_ids=[0, 1, 2], **FILLED)
    assert [getattr(r, "get_" + name)() for name, _, _ in NUMBERS] == [v for _, v, _ in NUMBERS]
    assert r.get_field_ids() == [0, 1, 2]
    assert filled(NetBaseRequest).encode() == request_body(base=True, **FILLED)
    r.set_symbol(b"A", [])
    assert r.encode() == request_body(field_ids=[0, 1, 2], **dict(FILLED, symbols=[(b"A", []), (b"B", [b"y"])]))


@pytest.mark.parametrize("method, value, error, message", [
    ("set_type", 128, OverflowError, "out of range integral type conversion attempted"),
    ("set_type", -129, OverflowError, "out of range integral type conversion attempted"),
    ("set_request_id", 2**32 - 1, OverflowError, "out of range integral type conversion attempted"),
    ("set_namespace_id", -1, OverflowError, "out of range integral type conversion attempted"),
    ("set_meta_id", 1.0, TypeError, "argument 'v': "),
    ("set_field_ids", "12", TypeError, "argument 'v': Can't extract `str` to `Vec`"),
    ("set_field_ids", [2**32], OverflowError, "out of range integral type conversion attempted"),
])
def test_request_setters_refuse(method, value, error, message):
    r = NetRequest()
    with pytest.raises(error) as e:
        getattr(r, method)(value)
    assert str(e.value).startswith(message)
    assert r.encode() == request_body()


@pytest.mark.parametrize("market, symbols, error, message", [
    ("A", [b"x"], TypeError, "argument 'market': 'str' object cannot be converted to 'PyBytes'"),
    (b"A", b"x", TypeError, "argument 'symbols': "),
    (b"A", ["x"], TypeError, "argument 'symbols': Can't extract `str` to `Vec`"),
    (b"\xff", [b"\xff"], Exception, "invalid utf-8: invalid utf-8 sequence of 1 bytes from index 0"),
    (b"A", [b"ok", b"o\xff"], Exception, "invalid utf-8: invalid utf-8 sequence of 1 bytes from index 1"),
])
def test_set_symbol_refuses(market, symbols, error, message):
    for cls in (NetRequest, NetBaseRequest):
        r = cls()
        r.set_symbol(b"A", [b"old"])
        with pytest.raises(error) as e:
            r.set_symbol(market, symbols)
        assert str(e.value).startswith(message)
        assert r.encode().startswith(request_body(symbols=[(b"A", [b"old"])], base=True))


def test_base_response_decodes_both_body_forms():
    r = NetBaseResponse()
    assert [r.get_session_id(), r.get_request_id(), r.get_type(), r.get_meta_id(), r.get_begin_time(),
            r.get_end_time()] == [0] * 6
    for body in (request_body(base=True, **FILLED), request_body(field_ids=[1, 2], **FILLED) + b"tail"):
        fresh = NetBaseResponse()
        assert fresh.decode(body) is None
        assert [fresh.get_session_id(), fresh.get_request_id(), fresh.get_type(), fresh.get_meta_id(),
                fresh.get_begin_time(), fresh.get_end_time()] == [-1, -1, -1, 2**32 - 1, 2**64 - 1, 3]
    r.decode_string(request_body(request_id=9, base=True))
    with pytest.raises(Exception) as e:
        r.decode(request_body(base=True)[:-5])
    assert type(e.value) is Exception and str(e.value) == "NetBaseResponse.decode: UnexpectedEof { needed: 1 }"
    assert r.get_request_id() == 9
    with pytest.raises(TypeError, match="^argument 'data': 'bytearray' object cannot be converted to 'PyBytes'$"):
        r.decode(bytearray(5))


def test_history_error_response():
    r = HistoryErrorResponse()
    assert (r.get_request_id(), r.get_type(), r.get_reason()) == (0, 0, b"")
    body = request_body(request_id=2**31, type=3, base=True, symbols=[(b"A", [b"x"])]) + text("\u4e0a".encode())
    r.decode(body + b"ignored")
    assert (r.get_request_id(), r.get_type(), r.get_reason()) == (-2**31, 3, "\u4e0a".encode())
    for bad, detail in [(body[:-1], "UnexpectedEof { needed: 1 }"), (body[:-7], "UnexpectedEof { needed: 4 }"),
                        (request_body(base=True) + text(b"\xff"), "InvalidUtf8")]:
        with pytest.raises(Exception) as e:
            r.decode_string(bad)
        assert str(e.value) == "HistoryErrorResponse.decode: " + detail
        assert (r.get_request_id(), r.get_reason()) == (-2**31, "\u4e0a".encode())


# ---- NetResponse ---------------------------------------------------------------------------

def ticks_entry(market, rows):
    return market_entry(market, [r[0] for r in rows], [block(1, INT, [r[1] for r in rows])])


def codes(rows):
    return [(r.get_time_tag(), r.get_market(), r.get_stock_code()) for r in rows]


def test_new_response_answers_from_the_default_body():
    r = NetResponse()
    assert (r.get_request_id(), r.get_offset(), r.get_field_ids(), r.get_symbol_map()) == (0, 0, [], {})
    assert (r.raw_value_count(), r.symbol_data(), r.time_data(), r.rows()) == (0, [], {}, [])


def test_time_slices_fill_time_data(compressor):
    first = time_slice(0, 8, 60, [(20, [ticks_entry(b"B", [(b"b1", 1)]), market_entry(b"E")]),
                                  (10, [ticks_entry(b"A", [(b"a1", 2), (b"a2", 3)])])])
    second = time_slice(0, 8, 60, [(10, [ticks_entry(b"C", [(b"c1", 4)]), ticks_entry(b"A", [(b"a3", 5)])])])
    missing = time_slice(0, 99, 60, [(5, [ticks_entry(b"Z", [(b"z", 0)])])])
    echo = request_body(request_id=4, type=2, field_ids=[1], symbols=[(b"A", [b"a1"])])
    r = NetResponse()
    assert r.decode_string(reply_body(echo, [raw_value(first), b"", raw_value(missing), raw_value(second)]),
                           compressor) is None
    assert r.raw_value_count() == 4
    assert (r.get_request_id(), r.get_type(), r.get_field_ids(), r.get_symbol_map()) == (4, 2, [1], {b"A": [b"a1"]})
    data = r.time_data()
    assert list(data) == [10, 20]
    assert {t: {m: [s.get_stock_code() for s in rows] for m, rows in by.items()} for t, by in data.items()} == {
        10: {b"A": [b"a1", b"a2", b"a3"], b"C": [b"c1"]}, 20: {b"B": [b"b1"], b"E": []}}
    assert list(data[10]) == [b"A", b"C"] and list(data[20]) == [b"B", b"E"]
    assert [s.get_stock_code() for s in r.rows()] == [b"a1", b"a2", b"a3", b"c1", b"b1"]
    assert r.symbol_data() == []


@pytest.mark.parametrize("type", [0, 3, 0x0F, -1 & 0x0F])
def test_other_types_decode_symbol_slices(compressor, type):
    blob = symbol_slice(0, 8, 1, b"M", b"C", [3, 1], [block(1, INT, [7, 8])])
    r = NetResponse()
    r.decode_string(reply_body(request_body(type=type), [raw_value(blob), raw_value(symbol_slice(0, 8, 1))]),
                    compressor)
    assert codes(r.symbol_data()) == [(3, b"M", b"C"), (1, b"M", b"C")]
    assert [s.get_int(0) for s in r.rows()] == [7, 8]


def test_whole_value_batches(compressor):
    def batch(*rows):
        return compress(stream(group(0, 8, TICKS, [Row([n, None], t, 0, b"M", b"c%d" % n) for n, t in rows])))

    r = NetResponse()
    # Symbol order: the second batch starts no later than the held rows, so it goes first; the
    # third starts later, so it is appended.
    r.decode_string(reply_body(request_body(type=0x10), [batch((1, 50), (2, 60)), batch((3, 50)),
                                                          batch((4, 70))]), compressor)
    assert [s.get_int(0) for s in r.symbol_data()] == [3, 1, 2, 4]
    r.decode_string(reply_body(request_body(type=0x21), [batch((1, 50), (2, 60), (3, 50))]), compressor)
    assert r.symbol_data() == []
    assert {t: {m: [s.get_int(0) for s in v] for m, v in by.items()} for t, by in r.time_data().items()} == {
        50: {b"M": [1, 3]}, 60: {b"M": [2]}}


def test_a_failed_decode_keeps_what_came_before(compressor):
    good = raw_value(time_slice(0, 8, 1, [(1, [ticks_entry(b"A", [(b"a", 1)])])]))
    bad = raw_value(time_slice(0, 8, 1, [(2, [market_entry(b"B", [b"b"], [block(9, INT, [1])])])]))
    r = NetResponse()
    r.decode_string(reply_body(request_body(request_id=1), []), compressor)
    with pytest.raises(Exception) as e:
        r.decode_string(reply_body(request_body(request_id=2, type=1), [good, bad, good]), compressor)
    assert str(e.value) == ("NetResponse.decode_string: raw_values[1] time-slice: "
                            "time-slice field_id 9 out of range for meta 8 (2 fields)")
    assert r.raw_value_count() == 3 and list(r.time_data()) == [1]
    assert r.get_request_id() == 1  # the echo of the last successful decode


ECHO = request_body(type=1)


@pytest.mark.parametrize("body, detail", [
    (ECHO[:-2], "echo: UnexpectedEof { needed: 2 }"),
    (ECHO + b"\x00\x00", "raw_values count: UnexpectedEof { needed: 2 }"),
    (ECHO + struct.pack(">II", 2, 0) + b"\x00", "raw_values[1] len: UnexpectedEof { needed: 3 }"),
    (ECHO + struct.pack(">II", 1, 10) + b"abc", "raw_values[0]: declared 10 bytes, 3 left in the body"),
    (ECHO + struct.pack(">II", 1, 2) + b"\x05\x00", "raw_values[0] snappy: "),
    (request_body(type=0) + struct.pack(">I", 1) + text(raw_value(symbol_slice(0, 8, 1, b"M", b"C", [1])[:-1])),
     "raw_values[0] symbol-slice: unexpected end of input: needed 1 more bytes"),
    (request_body(type=0x12) + struct.pack(">I", 1) + text(compress(b"\x00\x00\x00\x01")),
     "raw_values[0] whole-value batch: Codec(UnexpectedEof { needed: 4 })"),
])
def test_decode_errors(compressor, body, detail):
    r = NetResponse()
    with pytest.raises(Exception) as e:
        r.decode_string(body, compressor)
    assert type(e.value) is Exception and str(e.value).startswith("NetResponse.decode_string: " + detail)
    if detail.startswith(("echo", "raw_values count", "raw_values[1] len", "raw_values[0]: declared")):
        assert r.raw_value_count() == 0


def test_response_arguments(compressor):
    r = NetResponse()
    with pytest.raises(TypeError, match="^argument 'data': 'str' object cannot be converted to 'PyBytes'$"):
        r.decode_string("x", compressor)
    with pytest.raises(TypeError, match="^argument 'compressor': 'NetRequest' object cannot be converted to "
                                        "'IndexSerializer'$"):
        r.decode_string(ECHO, NetRequest())


# ---- damaged input -------------------------------------------------------------------------

hypothesis = pytest.importorskip("hypothesis")
from hypothesis import given, settings, strategies as st  # noqa: E402

from helpers.catalog import INT64, STRING, VDOUBLE, VINT, VINT64, VSTRING  # noqa: E402

KINDS = [Column(0, b"i", INT), Column(1, b"d", DOUBLE, precision=2), Column(2, b"s", STRING),
         Column(3, b"vi", VINT), Column(4, b"vd", VDOUBLE, precision=1), Column(5, b"vs", VSTRING),
         Column(6, b"l", INT64), Column(7, b"vl", VINT64), Column(8, b"o", 9)]
KINDS_CATALOG = catalog_blob([Meta(id=7, namespace=0, name=b"global::kinds", fields=KINDS)])
KIND_BLOCKS = [block(1, INT, [1, 2]), block(2, DOUBLE, [3, 4]), block(3, STRING, [b"a", b"b"]),
               block(4, VINT, [[1], [2, 3]]), block(5, VDOUBLE, [[1], []]), block(6, VSTRING, [[b"x"], [b"y"]]),
               block(7, INT64, [5, 6]), block(8, VINT64, [[7], [8]]), block(9, 9)]
SLICES = [time_slice(0, 7, 1, [(1, [market_entry(b"M", [b"a", b"b"], KIND_BLOCKS), market_entry(b"N")])]),
          symbol_slice(0, 7, 1, b"M", b"C", [1, 2], KIND_BLOCKS)]


@settings(max_examples=300)
@given(st.sampled_from([0, 1]), st.data())
def test_damaged_slices_never_crash(which, data):
    plain = bytearray(SLICES[which])
    for _ in range(data.draw(st.integers(1, 4))):
        i = data.draw(st.integers(0, len(plain) - 1))
        plain[i] = data.draw(st.integers(0, 255))
    cut = data.draw(st.integers(0, len(plain)))
    body = reply_body(request_body(type=1 - which), [raw_value(bytes(plain[:cut]))])
    ser = IndexSerializer()
    ser.update_schema_from_binary(KINDS_CATALOG)
    r = NetResponse()
    try:
        r.decode_string(body, ser)
    except Exception as e:
        assert type(e) is Exception and str(e).startswith("NetResponse.decode_string: raw_values[0] ")
    r.rows()
    r.time_data()
