"""TCHistoricalReq and TCHistoricalRes: the history request header and the
reply's record batch."""
import struct

import pytest

from helpers.catalog import INT, STRING, Column, Meta, group, plain_catalog, stream, text, Row
from helpers.snappy import compress, decompress
from helpers.tc import blob_field, make_record, prefix, record_view, texts
from vederuriv import IndexSerializer, TCHistoricalReq, TCHistoricalRes

SCHEMA = [Meta(id=7, namespace=0, name=b"global::bars", fields=[Column(0, b"v", INT), Column(1, b"s", STRING)])]


@pytest.fixture
def ser():
    s = IndexSerializer()
    s.update_schema_from_binary(compress(plain_catalog(SCHEMA)))
    return s


def header_bytes(runtime=0, category=0, session_id=0, status=0, error_code=0, error_msg=b"", type_=0,
                 request_id=0, name=b"", granularity=0, securities=(), fields=(), start=0, end=0):
    out = prefix(runtime, category, session_id, status, error_code, error_msg)
    out += struct.pack(">Bi", type_, request_id) + text(name) + struct.pack(">iI", granularity, len(securities))
    for market, codes in securities:
        out += text(market) + texts(codes)
    return out + texts(fields) + struct.pack(">QQ", start, end)


FULL = dict(runtime=1, category=0xFFFFFFFF, session_id=-2, status=-3, error_code=4, error_msg=b"err",
            type_=2, request_id=-5, name=b"n\xc3\xa9", granularity=60,
            securities=[(b"SH", [b"600000", b"600000"]), (b"SZ", [b"1"])], fields=[b"open", b"close"],
            start=2**64 - 1, end=17)


def fill(msg):
    msg.set_runtime(1)
    msg.set_category(0xFFFFFFFF)
    msg.set_session_id(-2)
    msg.set_status(-3)
    msg.set_error_code(4)
    msg.set_error_msg(b"err")
    msg.set_type(2)
    msg.set_request_id(-5)
    msg.set_name(b"n\xc3\xa9")
    msg.set_granularity(60)
    msg.set_securities({b"SZ": [b"1"], b"SH": [b"600000", b"600000"]})
    msg.set_fields([b"open", b"close"])
    msg.set_start_time(2**64 - 1)
    msg.set_end_time(17)


def state(msg):
    return (msg.get_runtime(), msg.get_category(), msg.get_session_id(), msg.get_status(), msg.get_error_code(),
            msg.get_error_msg(), msg.get_type(), msg.get_request_id(), msg.get_name(), msg.get_granularity(),
            msg.get_securities(), msg.get_fields(), msg.get_start_time(), msg.get_end_time())


NEW_STATE = (0, 0, 0, 0, 0, b"", 0, 0, b"", 0, {}, [], 0, 0)


@pytest.mark.parametrize("cls", [TCHistoricalReq, TCHistoricalRes])
def test_new_object_holds_zeros(cls):
    assert state(cls()) == NEW_STATE


def test_new_request_encodes_to_zero_header():
    data = TCHistoricalReq().encode_string()
    assert data == bytes(25) + bytes(1 + 4 + 4 + 4 + 4 + 4 + 16)
    assert data == header_bytes()


def test_request_encodes_every_field_in_order_markets_ascending():
    msg = TCHistoricalReq()
    fill(msg)
    assert msg.encode_string() == header_bytes(**FULL)
    assert list(msg.get_securities()) == [b"SH", b"SZ"]


@pytest.mark.parametrize("cls", [TCHistoricalReq, TCHistoricalRes])
def test_header_round_trip(cls, ser):
    msg = cls()
    fill(msg)
    data = msg.encode_string() if cls is TCHistoricalReq else msg.encode_string(ser)
    back = cls()
    if cls is TCHistoricalReq:
        back.decode_string(data)
    else:
        back.decode_string(data, ser)
    assert state(back) == state(msg)


def test_repeated_market_keeps_the_later_codes():
    data = header_bytes(securities=[(b"SH", [b"1"]), (b"SZ", [b"2"]), (b"SH", [b"3", b"4"])])
    msg = TCHistoricalReq()
    msg.decode_string(data + b"trailing")
    assert msg.get_securities() == {b"SH": [b"3", b"4"], b"SZ": [b"2"]}


def cut_points():
    data = header_bytes(**FULL)
    # inside runtime, a number, the error text, the name, the securities, the fields, the times
    return data, [0, 3, 27, 40, 45, 60, len(data) - 20, len(data) - 1]


@pytest.mark.parametrize("cut", cut_points()[1])
@pytest.mark.parametrize("cls", [TCHistoricalReq, TCHistoricalRes])
def test_cut_header_fails_and_changes_nothing(cls, cut, ser):
    data = cut_points()[0][:cut]
    msg = cls()
    msg.set_name(b"old")
    args = (data,) if cls is TCHistoricalReq else (data, ser)
    with pytest.raises(Exception, match="^TCHistorical header decode: unexpected end of input: needed "
                                        r"\d+ more bytes$") as info:
        msg.decode_string(*args)
    assert type(info.value) is Exception
    assert msg.get_name() == b"old"


def test_header_error_reports_missing_byte_count():
    data = header_bytes()
    msg = TCHistoricalReq()
    with pytest.raises(Exception, match="^TCHistorical header decode: unexpected end of input: needed 3 more "
                                        "bytes$"):
        msg.decode_string(data[:-3])
    bad = prefix(error_msg=b"\xff")
    with pytest.raises(Exception, match="^TCHistorical header decode: invalid utf-8 in string field$"):
        msg.decode_string(bad)


@pytest.mark.parametrize("setter, arg, exc, message", [
    ("set_runtime", 256, OverflowError, "out of range integral type conversion attempted"),
    ("set_type", -1, OverflowError, "out of range integral type conversion attempted"),
    ("set_category", 2**32, OverflowError, "out of range integral type conversion attempted"),
    ("set_request_id", 2**31, OverflowError, "out of range integral type conversion attempted"),
    ("set_name", "s", TypeError, "argument 'v': 'str' object cannot be converted to 'PyBytes'"),
    ("set_name", b"\xff", Exception, "invalid utf-8: invalid utf-8 sequence of 1 bytes from index 0"),
    ("set_fields", "ab", TypeError, "argument 'v': Can't extract `str` to `Vec`"),
    ("set_fields", [b"a", b"\xe4\xb8"], Exception, "invalid utf-8: incomplete utf-8 byte sequence from index 0"),
    ("set_securities", [], TypeError, "argument 'd': 'list' object cannot be converted to 'PyDict'"),
    ("set_securities", {b"SH": "ab"}, TypeError, "argument 'd': Can't extract `str` to `Vec`"),
    ("set_securities", {b"SH": [b"1"], b"\xff": []}, Exception,
     "invalid utf-8: invalid utf-8 sequence of 1 bytes from index 0"),
    ("set_securities", {b"SH": [b"\xff"]}, Exception, "invalid utf-8: invalid utf-8 sequence of 1 bytes from index 0"),
])
def test_setter_refusals_keep_the_old_value(setter, arg, exc, message):
    msg = TCHistoricalReq()
    fill(msg)
    before = state(msg)
    with pytest.raises(exc) as info:
        getattr(msg, setter)(arg)
    assert str(info.value) == message
    assert state(msg) == before


def test_securities_take_any_dict_and_byte_string_items():
    msg = TCHistoricalRes()
    msg.set_securities({b"SH": (bytearray(b"1"), [50]), b"": []})
    assert msg.get_securities() == {b"": [], b"SH": [b"1", b"2"]}
    got = msg.get_securities()
    got[b"SH"].append(b"x")
    assert msg.get_securities()[b"SH"] == [b"1", b"2"]


# ---- the reply's batch -------------------------------------------------------------------

def rows():
    return [make_record(0, 7, [("set_int", i), ("set_string", b"r%d" % i)], time_tag=i, market=b"SH",
                        code=b"60000%d" % i) for i in range(3)]


def test_reply_without_values_encodes_header_then_zero_length(ser):
    msg = TCHistoricalRes()
    assert msg.encode_string(ser) == header_bytes() + bytes(4)
    back = TCHistoricalRes()
    back.set_values(rows())
    back.decode_string(header_bytes() + bytes(4), ser)
    assert back.data() == []


def test_reply_batch_is_the_compressed_group_stream(ser):
    msg = TCHistoricalRes()
    fill(msg)
    msg.set_values(rows())
    data = msg.encode_string(ser)
    head = header_bytes(**FULL)
    assert data.startswith(head)
    (length,) = struct.unpack(">I", data[len(head):len(head) + 4])
    blob = data[len(head) + 4:]
    assert len(blob) == length
    expected = stream(group(0, 7, SCHEMA[0].fields,
                            [Row([i, b"r%d" % i], time_tag=i, market=b"SH", stock_code=b"60000%d" % i)
                             for i in range(3)]))
    assert decompress(blob) == expected
    back = TCHistoricalRes()
    back.decode_string(data + b"more", ser)
    assert [record_view(r) for r in back.data()] == [record_view(r) for r in rows()]
    # the request reads the reply's header and ignores the batch
    req = TCHistoricalReq()
    req.decode_string(data)
    assert state(req) == state(msg)


def test_reply_compress_failure(ser):
    msg = TCHistoricalRes()
    msg.set_values([make_record(3, 9)])
    with pytest.raises(Exception, match=r"^compress: unknown schema: namespace=3 meta_id=9$"):
        msg.encode_string(ser)


def test_reply_cut_batch_keeps_new_header_and_old_values(ser):
    msg = TCHistoricalRes()
    msg.set_values(rows())
    data = header_bytes(name=b"new") + struct.pack(">I", 10) + b"abc"
    with pytest.raises(Exception, match="^TCHistoricalRes batch: unexpected end of input: needed 7 more bytes$"):
        msg.decode_string(data, ser)
    assert msg.get_name() == b"new"
    assert len(msg.data()) == 3


def test_reply_bad_batch_keeps_new_header_and_old_values(ser):
    msg = TCHistoricalRes()
    msg.set_values(rows())
    unknown = compress(stream(group(1, 99, [], [Row([])])))
    with pytest.raises(Exception, match="^decompress: unknown schema: namespace=1 meta_id=99$"):
        msg.decode_string(header_bytes(name=b"new") + blob_field(unknown), ser)
    assert msg.get_name() == b"new"
    assert len(msg.data()) == 3
    with pytest.raises(Exception, match="^decompress: snappy: "):
        msg.decode_string(header_bytes() + blob_field(b"\xff\xff\xff"), ser)


def test_reply_values_are_copies(ser):
    msg = TCHistoricalRes()
    rs = rows()
    msg.set_values(rs)
    rs[0].set_market(b"XX")
    msg.data()[1].set_market(b"YY")
    assert [r.get_market() for r in msg.data()] == [b"SH"] * 3
    with pytest.raises(TypeError, match="^argument 'values': Can't extract `str` to `Vec`$"):
        msg.set_values("ab")
    with pytest.raises(TypeError, match="^argument 'compressor': 'int' object cannot be converted to "
                                        "'IndexSerializer'$"):
        msg.encode_string(1)
