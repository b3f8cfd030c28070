"""The push channel's messages: the data pushes with their record batches."""
import struct

import pytest

import vederuriv
from helpers.catalog import DOUBLE, INT, STRING, Column, Meta, Row, group, plain_catalog, stream
from helpers.snappy import compress, decompress
from vederuriv import IndexSerializer, StructValue

PUSH_DATA = ["DRBinaryPushDataReq", "DRSamplerPushDataReq", "DRReportMarketMetaReq"]

COLUMNS = [Column(0, b"px", DOUBLE, precision=2), Column(1, b"n", INT), Column(2, b"s", STRING)]
SCHEMAS = [Meta(id=5, namespace=0, name=b"global::bar", fields=COLUMNS),
           Meta(id=6, namespace=1, name=b"private::one", fields=[Column(0, b"n", INT)])]


@pytest.fixture
def ser():
    s = IndexSerializer()
    s.update_schema_from_binary(compress(plain_catalog(SCHEMAS)))
    return s


def bar(time_tag, px, n, s, market=b"SH", code=b"600000"):
    v = StructValue()
    v.set_namespace(0)
    v.set_meta_id(5)
    v.set_time_tag(time_tag)
    v.set_market(market)
    v.set_stock_code(code)
    v.resize(3)
    v.set_double(0, px)
    v.set_int(1, n)
    v.set_string(2, s)
    return v


def one(n):
    v = StructValue()
    v.set_namespace(1)
    v.set_meta_id(6)
    v.resize(1)
    v.set_int(0, n)
    return v


# The stream the two bars and one `one` record make: groups in key order.
EXPECTED_STREAM = stream(
    group(0, 5, COLUMNS, [Row([1.25, 7, b"a"], time_tag=10, market=b"SH", stock_code=b"600000"),
                          Row([-2.5, -1, b""], time_tag=11, market=b"SH", stock_code=b"600000")]),
    group(1, 6, [Column(0, b"n", INT)], [Row([3])]),
)


def header(trade_day=0, session_id=0, realtime=0, hash_code=0):
    return struct.pack(">IIiQ", trade_day, session_id, realtime, hash_code)


def split_body(body):
    """(header bytes, decompressed stream or b"", rest after the blob)."""
    (n,) = struct.unpack_from(">I", body, 20)
    blob = body[24:24 + n]
    assert len(blob) == n
    return body[:20], decompress(blob) if blob else b"", body[24 + n:]


@pytest.mark.parametrize("name,tail", [("DRBinaryPushDataReq", b""), ("DRSamplerPushDataReq", b"\x00"),
                                       ("DRReportMarketMetaReq", b"")])
def test_fresh_push_encodes_zeros_without_a_compressor(name, tail):
    assert getattr(vederuriv, name)().encode() == bytes(24) + tail


@pytest.mark.parametrize("name", PUSH_DATA)
def test_header_fields_in_wire_order(name):
    p = getattr(vederuriv, name)()
    p.set_trade_day(1)
    p.set_session_id(2)
    p.set_realtime(-1)
    p.set_hash_code(3)
    body = p.encode()
    assert body[:24] == bytes.fromhex("00000001 00000002 FFFFFFFF 0000000000000003 00000000")
    assert (p.get_trade_day(), p.get_session_id(), p.get_realtime(), p.get_hash_code()) == (1, 2, -1, 3)


@pytest.mark.parametrize("name", PUSH_DATA)
def test_records_travel_as_one_compressed_batch(name, ser):
    p = getattr(vederuriv, name)()
    p.set_trade_day(20240102)
    p.set_session_id(0xFFFFFFFF)
    p.set_realtime(2**31 - 1)
    p.set_hash_code(2**64 - 1)
    p.set_compressor(ser)
    # Interleaved keys: the batch groups them, each keeping its rows' order.
    p.set_values([bar(10, 1.25, 7, b"a"), one(3), bar(11, -2.5, -1, b"")])
    head, plain, rest = split_body(p.encode())
    assert head == header(20240102, 0xFFFFFFFF, 2**31 - 1, 2**64 - 1)
    assert plain == EXPECTED_STREAM
    assert rest == (b"\x00" if name == "DRSamplerPushDataReq" else b"")


def test_sampler_push_is_the_binary_body_and_its_save_byte(ser):
    bodies = []
    for cls in (vederuriv.DRBinaryPushDataReq, vederuriv.DRSamplerPushDataReq):
        p = cls()
        p.set_trade_day(9)
        p.set_realtime(1)
        p.set_compressor(ser)
        p.set_values([one(1)])
        if cls is vederuriv.DRSamplerPushDataReq:
            p.set_save(1)
            assert p.get_save() == 1
        bodies.append(p.encode())
    assert bodies[1] == bodies[0] + b"\x01"


def test_report_market_meta_is_the_binary_body(ser):
    a, b = vederuriv.DRBinaryPushDataReq(), vederuriv.DRReportMarketMetaReq()
    for p in (a, b):
        p.set_hash_code(77)
        p.set_compressor(ser)
        p.set_values([bar(1, 1.0, 1, b"x")])
    assert a.encode() == b.encode()


@pytest.mark.parametrize("name", PUSH_DATA)
def test_records_without_a_compressor_are_refused_until_one_is_set(name, ser):
    p = getattr(vederuriv, name)()
    p.set_values([one(1)])
    with pytest.raises(Exception) as e:
        p.encode()
    assert type(e.value) is Exception
    assert str(e.value) == "encode requires set_compressor before set_values with a non-empty batch"
    p.set_compressor(ser)
    after = p.encode()
    # The order of the two calls does not matter.
    q = getattr(vederuriv, name)()
    q.set_compressor(ser)
    q.set_values([one(1)])
    assert q.encode() == after
    # An empty list needs no catalogue again.
    r = getattr(vederuriv, name)()
    r.set_values([one(1)])
    r.set_values([])
    assert r.encode()[:24] == bytes(24)


def _unknown_key():
    return StructValue()  # namespace 0, meta id 0: not in the catalogue


def _one_field_too_many():
    s = one(1)
    s.resize(2)
    return s


def _wrong_kind():
    s = one(1)
    s.set_double(0, 1.0)
    return s


@pytest.mark.parametrize("make,message", [
    (_unknown_key, "compress: unknown schema: namespace=0 meta_id=0"),
    (_one_field_too_many,
     "compress: StructValue field count 2 does not match schema field count 1 for (ns=1, meta_id=6)"),
    (_wrong_kind, "compress: StructValue field 0 is Double but schema declares Int"),
])
def test_batch_failures_are_reported_as_compress_errors(make, message, ser):
    p = vederuriv.DRBinaryPushDataReq()
    p.set_compressor(ser)
    p.set_values([one(2), make()])
    with pytest.raises(Exception) as e:
        p.encode()
    assert type(e.value) is Exception
    assert str(e.value) == message


def test_the_catalogue_is_taken_when_set(ser):
    p = vederuriv.DRBinaryPushDataReq()
    p.set_compressor(ser)
    p.set_values([one(4)])
    before = p.encode()
    # A new catalogue in the serializer (without meta 6) does not reach the message.
    ser.update_schema_from_binary(compress(plain_catalog(SCHEMAS[:1])))
    assert p.encode() == before


def test_values_are_copies_both_ways(ser):
    p = vederuriv.DRBinaryPushDataReq()
    p.set_compressor(ser)
    given = one(5)
    p.set_values([given])
    before = p.encode()
    given.set_int(0, 6)  # changing what was given
    assert p.encode() == before
    got = p.values()
    assert type(got) is list and len(got) == 1 and type(got[0]) is StructValue
    got[0].set_int(0, 7)  # changing what was returned
    assert p.encode() == before
    assert p.values()[0].get_int(0) == 5


@pytest.mark.parametrize("bad,error", [
    ([StructValue(), 1], TypeError),
    ("ab", TypeError),
    (5, TypeError),
])
def test_set_values_with_a_bad_item_changes_nothing(bad, error, ser):
    p = vederuriv.DRBinaryPushDataReq()
    p.set_values([one(1)])
    with pytest.raises(error, match="^argument 'values': "):
        p.set_values(bad)
    assert len(p.values()) == 1


@pytest.mark.parametrize("setter,value,error", [
    ("set_trade_day", 2**32, OverflowError),
    ("set_trade_day", -1, OverflowError),
    ("set_session_id", 2**32, OverflowError),
    ("set_realtime", 2**31, OverflowError),
    ("set_hash_code", -1, OverflowError),
    ("set_hash_code", 1.5, TypeError),
])
def test_header_setters_check_their_range(setter, value, error):
    p = vederuriv.DRBinaryPushDataReq()
    with pytest.raises(error):
        getattr(p, setter)(value)
    assert p.encode() == bytes(24)


@pytest.mark.parametrize("value", [256, -1])
def test_save_is_one_byte(value):
    p = vederuriv.DRSamplerPushDataReq()
    with pytest.raises(OverflowError):
        p.set_save(value)
    p.set_save(255)
    assert p.encode()[-1:] == b"\xff"


def test_set_compressor_takes_only_an_index_serializer():
    p = vederuriv.DRBinaryPushDataReq()
    with pytest.raises(TypeError) as e:
        p.set_compressor(vederuriv.IndexSchema())
    assert str(e.value) == ("argument 'compressor': 'IndexSchema' object cannot be converted to "
                            "'IndexSerializer'")


@pytest.mark.parametrize("name", PUSH_DATA)
def test_push_data_signatures(name):
    cls = getattr(vederuriv, name)
    assert cls.set_values.__text_signature__ == "($self, values)"
    assert cls.set_compressor.__text_signature__ == "($self, compressor)"
    assert cls.encode.__text_signature__ == "($self)"
    assert hasattr(cls, "get_save") == (name == "DRSamplerPushDataReq")
