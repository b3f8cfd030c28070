"""Every decoder of inbound bytes, fed damaged and random input: it may refuse
the input with an ordinary exception, but it never crashes, never escapes
`except Exception`, and a refused decode leaves its object usable.

Under the sanitizer build (`make asan`) these runs also catch out-of-bounds
reads and oversized allocations.
"""
import struct

import pytest

import vederuriv as v
from helpers.frames import envelope, frame
from helpers.snappy import compress

hypothesis = pytest.importorskip("hypothesis")
from hypothesis import given, settings, strategies as st  # noqa: E402

from helpers.damage import inputs  # noqa: E402


def _text(b):
    return struct.pack(">I", len(b)) + b


# A catalogue of one meta (ns 0, id 7) with a column of every kind, precision 2
# on the doubles, and one Other(9) column.
COLUMN_CODES = [1, 2, 3, 4, 5, 6, 7, 8, 9]


def _plain_catalogue():
    entry = struct.pack(">HIIH", 0, 7, 7, 0) + _text(b"global::all") + _text(b"all")
    entry += struct.pack(">III", 1, 60, 240) + b"\x01" + struct.pack(">I", 1) + _text(b"tag")
    entry += _text(b"kind") + struct.pack(">I", 3) + _text(b"uuid")
    entry += struct.pack(">I", len(COLUMN_CODES))
    for i, code in enumerate(COLUMN_CODES):
        entry += struct.pack(">I", i) + _text(b"c%d" % i) + bytes([code]) + struct.pack(">IiB", 2, 1, 0)
    return struct.pack(">I", 1) + entry


CATALOGUE = compress(_plain_catalogue())


def _serializer():
    ser = v.IndexSerializer()
    ser.update_schema_from_binary(CATALOGUE)
    return ser


def _rows(n):
    rows = []
    for i in range(n):
        sv = v.StructValue()
        sv.set_meta_id(7)
        sv.set_time_tag(i)
        sv.set_market(b"SH")
        sv.set_stock_code(b"6000%02d" % i)
        sv.resize(len(COLUMN_CODES))
        sv.set_int(0, i)
        sv.set_double(1, i / 3)
        sv.set_string(2, b"s")
        sv.set_int_32_vector(3, [i, -i])
        sv.set_double_vector(4, [0.5])
        if i % 2:
            sv.set_string_vector(5, [b"a", b"b"])
        sv.set_int_64(6, -i)
        sv.set_int_64_vector(7, [i])
        rows.append(sv)
    return rows


# Seeds: valid inputs of each decoder (built by the module itself: these
# tests only damage them).
GROUP = _serializer().serialize_batch(_rows(5))
FRAMES = frame(0x5001, 1, b"abc") + frame(0x6001, 2, b"") + frame(0x5006, 3, GROUP)
ENVELOPE = envelope(0x5006, 3, GROUP)
IDENTIFY = bytes.fromhex("ffff000000026162")


def _refused_or_decoded(fn, data):
    try:
        fn(data)
    except Exception:
        pass


@settings(max_examples=300)
@given(inputs(CATALOGUE))
def test_catalogue_loaders(data):
    schema, ser = v.IndexSchema(), v.IndexSerializer()
    _refused_or_decoded(schema.load, data)
    _refused_or_decoded(ser.update_schema_from_binary, data)
    for meta in schema.metas():
        meta.get_fields(), meta.get_granularities()
    schema.save()
    len(schema.index_data_map())


@settings(max_examples=300)
@given(inputs(GROUP))
def test_batch_group_reader(data):
    ser = _serializer()
    try:
        rows = ser.deserialize_batch(data)
    except Exception:
        return
    # Whatever decodes is a set of well-formed records.
    for row in rows:
        for pos in range(row.size()):
            row.is_empty(pos)


@settings(max_examples=300)
@given(inputs(ENVELOPE))
def test_envelope_decoder(data):
    p = v.NetPackage()
    _refused_or_decoded(p.decode_string, data)
    p.encode_string()


@settings(max_examples=300)
@given(inputs(FRAMES), st.integers(1, 40))
def test_frame_stream_readers(data, chunk):
    reader = v.RawFrameReader()
    try:
        for i in range(0, len(data), chunk):
            reader.feed(data[i:i + chunk])
    except Exception:
        pass
    reader.pending()
    p = v.NetPackage()
    _refused_or_decoded(p.decode_raw, data)
    h = v.NetHeader()
    _refused_or_decoded(h.decode_string, data)


@settings(max_examples=200)
@given(inputs(IDENTIFY))
def test_identity_and_keepalive_decoders(data):
    _refused_or_decoded(v.ZeltCompassCategory().decode, data)
    _refused_or_decoded(v.Keepalive().decode, data)


# ---- account, manual-trade and push replies ------------------------------------------------

def _reply_prefix(seq=1, status=0, error_code=0, error_msg=b"m"):
    return struct.pack(">iii", seq, status, error_code) + _text(error_msg)


ACCOUNT_ADD_REPLY = _reply_prefix() + _text(b"ph") + _text(b"vi") + _text(b"ba") + b"\x02"
ACCOUNT_EDIT_REPLY = (_reply_prefix() + struct.pack(">i", 0) + _text(b"") + struct.pack(">I", 2)
                      + (_text(b"lead") + _text(b"b") + struct.pack(">I", 2)
                         + (_text(b"SH") + _text(b"600000") + struct.pack(">BQ", 1, 100)) * 2
                         + struct.pack(">dd", 1.5, 2.5)) * 2)
_order = v.ATManualTradeReq()
_order.set_market(b"SH")
_order.set_close_price_pl_stop(1, 2)
ORDER = (_order.encode()[:-12] + bytes.fromhex("03 AA FFFFFFFE 0102030405060708 80000001 0000000000000001 "
                                               "0000000000000002")
         + bytes.fromhex("02 01 00000001 0000000A 00000000 FFFFFFF6 8000000000000000 0000000000000001 "
                         "FFFFFFFFFFFFFFFF 1122334455667788")
         + bytes.fromhex("01 02 FFFFFFFF 0000000000000003 00000004 0000000000000005 FFFFFFFFFFFFFFFA 07 "
                         "00000001 00000009")
         + _order.encode()[-9:])
_status = v.DRMarketStatus()
_status.set_markets([b"SH", b"SZ"])
_status.set_trade_days([20240102, 20240103])
MARKET_STATUS = _status.encode()


@settings(max_examples=300)
@given(inputs(ACCOUNT_ADD_REPLY), inputs(ACCOUNT_EDIT_REPLY))
def test_account_replies(add, edit):
    for cls, data in ((v.ATAccountAddRes, add), (v.ATAccountChangeCapitalRes, add), (v.ATAccountEditRes, edit)):
        r = cls()
        _refused_or_decoded(r.decode, data)
        r.get_seq(), r.get_error_msg()
    r = v.ATAccountEditRes()
    _refused_or_decoded(r.decode, edit)
    for i in range(r.basket_count()):
        for j in range(r.position_count(i)):
            r.position(i, j)


@settings(max_examples=300)
@given(inputs(ORDER))
def test_manual_trade_decoders(data):
    order = v.ATManualTradeReq()
    try:
        order.decode(data)
    except Exception:
        assert order.encode() == bytes(60)
    else:
        assert data.startswith(order.encode())
    _refused_or_decoded(v.ATManualTradeEditReq().decode, data)
    reply = v.ATManualTradeRes()
    assert reply.decode(data) == 0  # never raises on bytes
    reply.is_ok(), reply.get_order_uuid()


@settings(max_examples=300)
@given(inputs(MARKET_STATUS))
def test_push_decoders(data):
    s = v.DRMarketStatus()
    _refused_or_decoded(s.decode, data)
    s.encode(), s.get_markets(), s.get_trade_days()
    for cls in (v.DRPushStartRes, v.DRPushStopRes):
        _refused_or_decoded(cls().decode, data)
