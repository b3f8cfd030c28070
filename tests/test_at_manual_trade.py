"""Manual-trade messages: ATManualTradeReq with its four tagged parts,
ATManualTradeEditReq and ATManualTradeRes."""
import struct

import pytest

from vederuriv import ATManualTradeEditReq, ATManualTradeReq, ATManualTradeRes


def text(b):
    return struct.pack(">I", len(b)) + b


def eof(needed):
    return f"unexpected end of input: needed {needed} more bytes"


def ints(*values):
    return b"".join(struct.pack(">i", v) for v in values)


def order_head(seq=0, token=b"", sub=b"", market=b"", code=b"", buy_sell=0, open_close=0, volume=0, price=0,
               precision=0, order_type=0, expire=0, parent=b""):
    """Fields 1 to 13 of an order."""
    return (ints(seq) + text(token) + text(sub) + text(market) + text(code)
            + ints(buy_sell, open_close, volume, price, precision, order_type) + struct.pack(">Q", expire)
            + text(parent))


PLAIN_PARTS = bytes(4)
# Each part written out from its layout.
PRICE_EXTENDED = bytes.fromhex("03 AA FFFFFFFE 0102030405060708 80000001 FFFFFFFFFFFFFFFF 7FF8000000000001")
VOLUME_2 = bytes.fromhex("02 01 00000002 0000000A FFFFFFFF 00000001 80000000 80000000 "
                         "0000000000000001 FFFFFFFFFFFFFFFF 1122334455667788 0000000000000000")
VOLUME_1 = bytes.fromhex("01 05 00000000 00000000")
CLEANUP = bytes.fromhex("01 02 FFFFFFFF 0000000000000003 00000004 0000000000000005 FFFFFFFFFFFFFFFA 07 "
                        "00000002 00000008 00000009")
PL_STOP = bytes.fromhex("02 00000064 000000C8")
CANCEL_RANGE = bytes.fromhex("01 FFFFFFFF 00000001")

FULL = order_head(seq=-7, token=b"tok", sub=b"sub", market=b"SH", code=b"600000", buy_sell=1, open_close=1,
                  volume=300, price=1234, precision=2, order_type=1, expire=2**64 - 1, parent=b"par")


def req_fields(r):
    return (r.get_seq(), r.get_token(), r.get_sub_account_id(), r.get_market(), r.get_code(), r.get_buy_sell(),
            r.get_open_close(), r.get_volume(), r.get_price(), r.get_price_precision(), r.get_order_type(),
            r.get_expire(), r.get_parent_uuid(), r.get_complex_price_type(), r.get_complex_volume_type(),
            r.get_cleanup_type(), r.get_close_price_type())


# ---- ATManualTradeReq -------------------------------------------------------------------

def test_fresh_order_is_60_zero_bytes():
    r = ATManualTradeReq()
    assert r.encode() == bytes(60)
    assert req_fields(r) == (0, b"", b"", b"", b"", 0, 0, 0, 0, 0, 0, 0, b"", 0, 0, 0, 0)


def test_order_fields_in_wire_order():
    r = ATManualTradeReq()
    for name, value in [("seq", -7), ("token", b"tok"), ("sub_account_id", b"sub"), ("market", b"SH"),
                        ("code", b"600000"), ("buy_sell", 1), ("open_close", 1), ("volume", 300), ("price", 1234),
                        ("price_precision", 2), ("order_type", 1), ("expire", 2**64 - 1), ("parent_uuid", b"par")]:
        getattr(r, "set_" + name)(value)
        assert getattr(r, "get_" + name)() == value
    assert r.encode() == FULL + PLAIN_PARTS


def test_enumerations_are_not_validated():
    r = ATManualTradeReq()
    r.set_buy_sell(7)
    r.set_open_close(-1)
    r.set_order_type(2**31 - 1)
    assert r.encode()[20:32] == bytes.fromhex("00000007 FFFFFFFF 00000000")
    assert r.encode()[40:44] == bytes.fromhex("7FFFFFFF")


@pytest.mark.parametrize("setter,args,tail,kind", [
    ("set_close_price_pl_stop", (100, 200), PL_STOP, 2),
    ("set_close_price_cancel_range", (-1, 1), CANCEL_RANGE, 1),
    ("set_close_price_none", (), b"\x00", 0),
])
def test_close_price(setter, args, tail, kind):
    r = ATManualTradeReq()
    r.set_close_price_pl_stop(5, 6)
    getattr(r, setter)(*args)
    assert r.encode() == bytes(59) + tail
    assert r.get_close_price_type() == kind


def test_close_price_setters_convert_both_prices_first():
    r = ATManualTradeReq()
    r.set_close_price_pl_stop(1, 2)
    with pytest.raises(OverflowError):
        r.set_close_price_cancel_range(3, 2**31)
    with pytest.raises(TypeError, match="^argument 'upper_price': "):
        r.set_close_price_pl_stop(lower_price=3, upper_price=1.5)
    assert r.encode()[-9:] == bytes.fromhex("02 00000001 00000002")
    assert ATManualTradeReq.set_close_price_pl_stop.__text_signature__ == "($self, lower_price, upper_price)"


@pytest.mark.parametrize("parts", [
    PLAIN_PARTS,
    PRICE_EXTENDED + VOLUME_2 + CLEANUP + PL_STOP,
    CANCEL_RANGE + VOLUME_1 + b"\x00" + PRICE_EXTENDED,
    b"\x00" + VOLUME_2 + CLEANUP + b"\x00",
])
def test_decode_then_encode_gives_back_the_same_bytes(parts):
    body = FULL + parts
    r = ATManualTradeReq()
    assert r.decode(body + b"trailing bytes are ignored") == 0
    assert r.encode() == body
    assert req_fields(r)[:13] == (-7, b"tok", b"sub", b"SH", b"600000", 1, 1, 300, 1234, 2, 1, 2**64 - 1, b"par")
    assert (r.get_complex_price_type(), r.get_complex_volume_type(), r.get_cleanup_type(),
            r.get_close_price_type()) == tuple(parts_kinds(parts))


def parts_kinds(parts):
    return [part[0] for part in _split(parts)]


def _split(parts):
    known = [PRICE_EXTENDED, VOLUME_2, VOLUME_1, CLEANUP, PL_STOP, CANCEL_RANGE, b"\x00"]
    out = []
    while parts:
        part = next(k for k in known if parts.startswith(k))
        out.append(part)
        parts = parts[len(part):]
    return out


def test_decoded_parts_stay_when_the_close_price_changes():
    r = ATManualTradeReq()
    r.decode(FULL + PRICE_EXTENDED + VOLUME_2 + CLEANUP + PL_STOP)
    r.set_close_price_cancel_range(-1, 1)
    assert r.encode() == FULL + PRICE_EXTENDED + VOLUME_2 + CLEANUP + CANCEL_RANGE
    assert (r.get_complex_volume_type(), r.get_cleanup_type()) == (2, 1)


@pytest.mark.parametrize("body,message", [
    (b"", "codec: " + eof(4)),
    (FULL, "codec: " + eof(1)),  # the four parts must be there
    (FULL + b"\x00\x00\x00", "codec: " + eof(1)),
    (FULL + b"\x04" + bytes(3), "invalid enum byte 4 for field complex_price_type"),
    (FULL + b"\x00\x03" + bytes(2), "invalid enum byte 3 for field complex_volume_type"),
    (FULL + b"\x00\x00\x02\x00", "invalid enum byte 2 for field cleanup_leverage_type"),
    (FULL + bytes(3) + b"\x04", "invalid enum byte 4 for field complex_price_type"),
    (FULL + bytes(3) + PL_STOP[:-1], "codec: " + eof(1)),
    (FULL + b"\x00" + VOLUME_2[:9], "codec: " + eof(1)),
    (FULL + b"\x00\x01\x00\xff\xff\xff\xff" + bytes(8), "codec: " + eof(4)),  # forged list count
    (order_head(market=b"\xff") + PLAIN_PARTS, "codec: invalid utf-8 in string field"),
    (order_head(parent=b"\xe4\xb8") + PLAIN_PARTS, "codec: invalid utf-8 in string field"),
])
def test_failed_order_decode_keeps_every_field(body, message):
    r = ATManualTradeReq()
    good = FULL + PRICE_EXTENDED + VOLUME_2 + CLEANUP + PL_STOP
    r.decode(good)
    with pytest.raises(Exception) as e:
        r.decode(body)
    assert type(e.value) is Exception
    assert str(e.value) == "ATManualTradeReq decode: " + message
    assert r.encode() == good


@pytest.mark.parametrize("setter,value,error", [
    ("set_expire", -1, OverflowError),
    ("set_volume", 2**31, OverflowError),
    ("set_market", "SH", TypeError),
    ("set_code", b"\xff", Exception),
])
def test_order_setters_refuse_bad_values(setter, value, error):
    r = ATManualTradeReq()
    with pytest.raises(error):
        getattr(r, setter)(value)
    assert r.encode() == bytes(60)


# ---- ATManualTradeEditReq -----------------------------------------------------------

def edit_fields(r):
    return (r.get_seq(), r.get_token(), r.get_sub_account_id(), r.get_volume(), r.get_order_uuid(), r.get_phase())


EDIT = ints(2) + text(b"t") + text(b"sub") + ints(0) + text(b"order") + ints(-3)


def test_edit_request_round_trip():
    r = ATManualTradeEditReq()
    assert r.encode() == bytes(24)
    r.set_seq(2)
    r.set_token(b"t")
    r.set_sub_account_id(b"sub")
    r.set_volume(0)
    r.set_order_uuid(b"order")
    r.set_phase(-3)
    assert r.encode() == EDIT
    d = ATManualTradeEditReq()
    assert d.decode(EDIT + b"\x01") == 0
    assert edit_fields(d) == (2, b"t", b"sub", 0, b"order", -3)
    assert d.encode() == EDIT


@pytest.mark.parametrize("body,message", [
    (EDIT[:-1], eof(1)),
    (EDIT[:3], eof(1)),
    (ints(2) + text(b"\xff") + bytes(16), "invalid utf-8 in string field"),
])
def test_failed_edit_decode_keeps_every_field(body, message):
    r = ATManualTradeEditReq()
    r.decode(EDIT)
    with pytest.raises(Exception) as e:
        r.decode(body)
    assert str(e.value) == "ATManualTradeEditReq decode: codec: " + message
    assert edit_fields(r) == (2, b"t", b"sub", 0, b"order", -3)


# ---- ATManualTradeRes ---------------------------------------------------------------

def res_fields(r):
    return (r.get_seq(), r.get_status(), r.get_error_code(), r.get_error_msg(), r.get_order_uuid())


def reply(seq=0, status=0, error_code=0, error_msg=b""):
    return ints(seq, status, error_code) + text(error_msg)


def test_reply_with_an_order_uuid():
    r = ATManualTradeRes()
    assert r.decode(reply(seq=5) + text(b"uuid-1") + b"\xff") == 0
    assert res_fields(r) == (5, 0, 0, b"", b"uuid-1")
    assert r.is_ok() is True


@pytest.mark.parametrize("status,code,ok", [(0, 0, True), (1, 0, False), (0, 2, False), (-1, -1, False)])
def test_error_reply_ends_after_the_prefix(status, code, ok):
    r = ATManualTradeRes()
    r.decode(reply(seq=1) + text(b"old"))
    assert r.decode(reply(seq=3, status=status, error_code=code, error_msg=b"why")) == 0
    assert res_fields(r) == (3, status, code, b"why", b"")
    assert r.is_ok() is ok


@pytest.mark.parametrize("body", [
    b"",
    reply()[:10],
    reply(error_msg=b"\xff"),
    reply(seq=4) + b"\x00\x00",
    reply(seq=4) + text(b"abc")[:-1],
    reply(seq=4) + text(b"\xc3"),
])
def test_failed_reply_is_cleared_returns_0_and_is_not_ok(body):
    r = ATManualTradeRes()
    r.decode(reply(seq=9, error_msg=b"m") + text(b"uuid"))
    assert r.is_ok() is True
    assert r.decode(body) == 0
    assert res_fields(r) == (0, 0, 0, b"", b"")
    assert r.is_ok() is False
    # A later good decode reads as success again.
    r.decode(reply() + text(b"u"))
    assert r.is_ok() is True


def test_reply_decode_refuses_only_a_wrong_argument_type():
    with pytest.raises(TypeError, match="^argument 'buf': "):
        ATManualTradeRes().decode(bytearray(16))


# ---- properties ----------------------------------------------------------------------

try:
    from hypothesis import given, strategies as st
except ImportError:  # the properties need hypothesis; the rest runs without it
    given = None

if given is not None:
    def _fields(widths):
        """Random bytes for a layout: a width in bytes, or "L" for a list."""
        parts = []
        for w in widths:
            if w == "L":
                parts.append(st.lists(st.binary(min_size=4, max_size=4), max_size=3)
                             .map(lambda items: struct.pack(">I", len(items)) + b"".join(items)))
            else:
                parts.append(st.binary(min_size=w, max_size=w))
        return st.tuples(*parts).map(b"".join)

    def _part(kinds):
        return st.one_of(*(_fields(layout).map(lambda b, k=k: bytes([k]) + b) for k, layout in kinds.items()))

    PRICE = {0: [], 1: [4, 4], 2: [4, 4], 3: [1, 4, 8, 4, 8, 8]}
    VOLUME = {0: [], 1: [1, "L", "L"], 2: [1, "L", "L", 4, 8, 8, 8, 8]}
    CLEANUP_KINDS = {0: [], 1: [1, 4, 8, 4, 8, 8, 1, "L"]}
    texts = st.text(max_size=6).map(str.encode)
    heads = st.builds(order_head, st.integers(-2**31, 2**31 - 1), texts, texts, texts, texts,
                      *[st.integers(-2**31, 2**31 - 1)] * 6, st.integers(0, 2**64 - 1), texts)
    orders = st.tuples(heads, _part(PRICE), _part(VOLUME), _part(CLEANUP_KINDS), _part(PRICE)).map(b"".join)

    @given(orders, st.binary(max_size=4))
    def test_any_order_decodes_and_encodes_to_the_same_bytes(body, trailing):
        r = ATManualTradeReq()
        assert r.decode(body + trailing) == 0
        assert r.encode() == body

    @given(st.binary(max_size=120))
    def test_any_bytes_either_raise_or_encode_back_as_read(data):
        r = ATManualTradeReq()
        body = FULL + data
        try:
            r.decode(body)
        except Exception as e:
            assert str(e).startswith("ATManualTradeReq decode: ")
            assert r.encode() == bytes(60)
        else:
            out = r.encode()
            assert body.startswith(out)
