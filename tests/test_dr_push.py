"""The push channel's messages: the data pushes with their record batches."""
import struct

import pytest

import vederuriv
from helpers.catalog import DOUBLE, INT, STRING, Column, Meta, Row, group, plain_catalog, stream
from helpers.snappy import compress, decompress
from helpers.tc import make_record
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
    return make_record(0, 5, [("set_double", px), ("set_int", n), ("set_string", s)], time_tag=time_tag,
                       market=market, code=code)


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


# ---- push control ----------------------------------------------------------------------

CONTROL = ["DRPushStartReq", "DRPushStopReq", "DRPushStartRes", "DRPushStopRes"]


def control_fields(p):
    return p.get_trade_day(), p.get_realtime(), p.get_session_id()


@pytest.mark.parametrize("name", ["DRPushStartReq", "DRPushStopReq"])
def test_control_request_is_the_12_byte_base(name):
    p = getattr(vederuriv, name)()
    assert p.encode() == bytes(12)
    p.set_trade_day(20240102)
    p.set_realtime(-2)
    p.set_session_id(2**32 - 1)
    # trade_day, realtime, session_id: realtime before session_id here.
    assert p.encode() == bytes.fromhex("0134D6E6 FFFFFFFE FFFFFFFF")
    assert control_fields(p) == (20240102, -2, 2**32 - 1)


def test_push_start_seq_never_travels():
    p = vederuriv.DRPushStartReq()
    p.set_seq(7)
    assert p.get_seq() == 7
    assert p.encode() == bytes(12)


@pytest.mark.parametrize("name", ["DRPushStartRes", "DRPushStopRes"])
def test_control_reply_decodes_the_base(name):
    p = getattr(vederuriv, name)()
    assert p.decode(bytes.fromhex("00000001 80000000 00000003") + b"\xee") is None
    assert control_fields(p) == (1, -2**31, 3)
    p.set_trade_day(4)
    assert p.get_trade_day() == 4


@pytest.mark.parametrize("name", ["DRPushStartRes", "DRPushStopRes"])
@pytest.mark.parametrize("size,needed", [(0, 4), (3, 1), (4, 4), (11, 1)])
def test_short_control_reply_changes_nothing(name, size, needed):
    p = getattr(vederuriv, name)()
    p.decode(bytes.fromhex("00000009 00000008 00000007"))
    with pytest.raises(Exception) as e:
        p.decode(bytes(range(1, size + 1)))
    assert type(e.value) is Exception
    assert str(e.value) == f"__PushBaseEntity decode: unexpected end of input: needed {needed} more bytes"
    assert control_fields(p) == (9, 8, 7)


@pytest.mark.parametrize("name", CONTROL)
@pytest.mark.parametrize("setter,value", [("set_trade_day", -1), ("set_trade_day", 2**32),
                                          ("set_realtime", 2**31), ("set_session_id", 2**32)])
def test_control_setters_check_their_range(name, setter, value):
    p = getattr(vederuriv, name)()
    with pytest.raises(OverflowError):
        getattr(p, setter)(value)
    assert control_fields(p) == (0, 0, 0)


def test_control_classes_have_only_their_direction():
    assert not hasattr(vederuriv.DRPushStartReq, "decode")
    assert not hasattr(vederuriv.DRPushStopRes, "encode")
    assert not hasattr(vederuriv.DRPushStopReq, "get_seq")
    assert vederuriv.DRPushStartRes.decode.__text_signature__ == "($self, buf)"


# ---- DRMarketStatus ------------------------------------------------------------------------

def status_body(runtime=1, category=1, session_id=0, status=0, error_code=0, error_msg=b"", state=0, time_tag=0,
                markets=(), trade_days=()):
    out = struct.pack(">BIQii", runtime, category, session_id, status, error_code)
    out += struct.pack(">I", len(error_msg)) + error_msg
    out += struct.pack(">iQ", state, time_tag)
    out += struct.pack(">I", len(markets)) + b"".join(struct.pack(">I", len(m)) + m for m in markets)
    out += struct.pack(">I", len(trade_days)) + struct.pack(f"<{len(trade_days)}i", *trade_days)
    return out


def status_fields(s):
    return (s.get_session_id(), s.get_status(), s.get_error_code(), s.get_error_msg(), s.get_state(),
            s.get_time_tag(), s.get_markets(), s.get_trade_days())


def test_fresh_market_status_is_45_bytes():
    s = vederuriv.DRMarketStatus()
    assert s.encode() == b"\x01" + bytes.fromhex("00000001") + bytes(40)
    assert status_fields(s) == (0, 0, 0, b"", 0, 0, [], [])


def test_market_status_fields_in_wire_order():
    s = vederuriv.DRMarketStatus()
    s.set_session_id(2**32 - 1)
    s.set_status(-1)
    s.set_error_code(2)
    s.set_error_msg(b"e")
    s.set_state(4)
    s.set_time_tag(2**64 - 1)
    s.set_markets([b"SH", bytearray(b"SZ")])
    s.set_trade_days([1, 258, -1])
    assert s.encode() == status_body(session_id=2**32 - 1, status=-1, error_code=2, error_msg=b"e", state=4,
                                     time_tag=2**64 - 1, markets=[b"SH", b"SZ"], trade_days=[1, 258, -1])
    assert s.encode()[-12:] == bytes.fromhex("01000000 02010000 FFFFFFFF")
    assert status_fields(s) == (2**32 - 1, -1, 2, b"e", 4, 2**64 - 1, [b"SH", b"SZ"], [1, 258, -1])


def test_market_status_decode_then_encode_keeps_the_hidden_and_wide_fields():
    body = status_body(runtime=0, category=0xABCDEF01, session_id=2**40 + 5, state=-3, markets=[b"HK"],
                       trade_days=[20240102])
    s = vederuriv.DRMarketStatus()
    assert s.decode(body + b"trailing") is None
    # The session id accessors see its low 32 bits; encode writes all 64.
    assert s.get_session_id() == 5
    assert s.get_state() == -3
    assert s.encode() == body


def test_session_id_setter_is_32_bits():
    s = vederuriv.DRMarketStatus()
    s.set_session_id(4294967295)
    assert s.encode()[5:13] == bytes.fromhex("00000000 FFFFFFFF")
    with pytest.raises(OverflowError):
        s.set_session_id(4294967296)
    assert s.get_session_id() == 4294967295


def test_market_status_cut_inside_markets_keeps_what_was_read():
    s = vederuriv.DRMarketStatus()
    s.set_markets([b"OLD"])
    s.set_trade_days([1])
    body = status_body(session_id=9, status=1, error_code=2, error_msg=b"m", state=3, time_tag=77,
                       markets=[b"SH", b"SZ"])
    cut = body[:-4 - 1]  # inside the second market
    with pytest.raises(Exception) as e:
        s.decode(cut)
    assert type(e.value) is Exception
    assert str(e.value) == "DRMarketStatus decode: unexpected end of input: needed 1 more bytes"
    assert status_fields(s) == (9, 1, 2, b"m", 3, 77, [b"OLD"], [1])


@pytest.mark.parametrize("body,message", [
    (b"", "unexpected end of input: needed 1 more bytes"),
    (status_body()[:3], "unexpected end of input: needed 2 more bytes"),
    (status_body(error_msg=b"\xff"), "invalid utf-8 in string field"),
    (status_body(markets=[b"\xc3"]), "invalid utf-8 in string field"),
    (status_body()[:-4] + bytes.fromhex("00000003") + bytes(8), "unexpected end of input: needed 4 more bytes"),
])
def test_market_status_decode_failures(body, message):
    with pytest.raises(Exception) as e:
        vederuriv.DRMarketStatus().decode(body)
    assert str(e.value) == "DRMarketStatus decode: " + message


@pytest.mark.parametrize("setter,value,error", [
    ("set_error_msg", b"\xff", Exception),
    ("set_markets", [b"a", b"\xff"], Exception),
    ("set_markets", "SH", TypeError),
    ("set_trade_days", [2**31], OverflowError),
    ("set_trade_days", "1", TypeError),
    ("set_state", 2**31, OverflowError),
    ("set_time_tag", -1, OverflowError),
])
def test_market_status_setters_keep_the_field_on_failure(setter, value, error):
    s = vederuriv.DRMarketStatus()
    before = s.encode()
    with pytest.raises(error):
        getattr(s, setter)(value)
    assert s.encode() == before
