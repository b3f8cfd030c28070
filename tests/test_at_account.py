"""Account requests and replies: ATAccountAddReq, ATAccountEditReq,
ATAccountChangeCapitalReq, ATAccountAddRes, ATAccountChangeCapitalRes and
ATAccountEditRes with its baskets and positions."""
import struct

import pytest

from vederuriv import (ATAccountAddReq, ATAccountAddRes, ATAccountChangeCapitalReq, ATAccountChangeCapitalRes,
                       ATAccountEditReq, ATAccountEditRes)


def text(b):
    return struct.pack(">I", len(b)) + b


def base_response(seq=0, status=0, error_code=0, error_msg=b""):
    return struct.pack(">iii", seq, status, error_code) + text(error_msg)


def eof(needed):
    return f"unexpected end of input: needed {needed} more bytes"


EMPTY_PATTERN = bytes(24)
# reach_prob [0.5], interval 3, better-price 0.25: the interval comes first.
PATTERN = bytes.fromhex("00000000" "00000001 3FE0000000000000" "0000000000000003" "3FD0000000000000")


def fill_pattern(req):
    req.set_ep_limit_order_reach_prob([0.5])
    req.set_ep_limit_price_update_interval(3)
    req.set_ep_limit_order_better_price_prob(0.25)


# ---- ATAccountAddReq ------------------------------------------------------------------

def test_fresh_add_request_is_77_bytes_with_category_any():
    body = ATAccountAddReq().encode()
    assert body == bytes(64) + b"\x02" + bytes(12)


def test_add_request_fields_in_wire_order():
    r = ATAccountAddReq()
    r.set_seq(-1)
    r.set_token(b"t")
    r.set_uuid(b"u")
    r.set_broker_uuid(b"b")
    r.set_code(b"c")
    r.set_name(b"n\xc3\xa9")
    r.set_password(b"p")
    r.set_fix_account(b"fa")
    r.set_fix_password(b"fp")
    r.set_ep_ref_account(b"ref")
    fill_pattern(r)
    r.set_account_type(0xFFFFFFFF)
    r.set_category(1)
    r.set_initial_cash(1.0)
    r.set_currency(b"CNY")
    expected = (struct.pack(">i", -1) + text(b"t") + text(b"u") + text(b"b") + text(b"c") + text(b"n\xc3\xa9")
                + text(b"p") + text(b"fa") + text(b"fp") + text(b"ref") + PATTERN[4:]
                + bytes.fromhex("FFFFFFFF 01 3FF0000000000000") + text(b"CNY"))
    assert r.encode() == expected
    assert r.get_seq() == -1
    assert r.get_uuid() == b"u"


@pytest.mark.parametrize("value,byte", [(0, 0), (1, 1), (2, 2), (7, 2), (255, 2)])
def test_category_byte_is_the_account_category(value, byte):
    r = ATAccountAddReq()
    r.set_category(value)
    assert r.encode()[64] == byte


@pytest.mark.parametrize("value", [-1, 256, 2**31 - 1, -2**31])
def test_category_out_of_byte_range_is_refused(value):
    r = ATAccountAddReq()
    r.set_category(0)
    with pytest.raises(Exception) as e:
        r.set_category(value)
    assert type(e.value) is Exception
    assert str(e.value) == f"category {value} out of u8 range"
    assert r.encode()[64] == 0


def test_category_beyond_32_bits_is_an_overflow():
    with pytest.raises(OverflowError, match="out of range integral type conversion attempted"):
        ATAccountAddReq().set_category(2**31)


def test_pattern_setters():
    for cls, offset in ((ATAccountAddReq, 36), (ATAccountEditReq, 53)):
        r = cls()
        if cls is ATAccountEditReq:
            r.set_operation(9)
        fill_pattern(r)
        assert r.encode()[offset:offset + len(PATTERN)] == PATTERN
        r.set_ep_limit_order_reach_prob([])  # replaces the whole list
        r.set_ep_limit_order_reach_prob((1, 2.5))  # ints are floats too
        assert r.encode()[offset + 4:offset + 24] == bytes.fromhex("00000002 3FF0000000000000 4004000000000000")


@pytest.mark.parametrize("setter,value,error", [
    ("set_ep_limit_order_reach_prob", "ab", TypeError),
    ("set_ep_limit_order_reach_prob", [0.5, "x"], TypeError),
    ("set_ep_limit_price_update_interval", -1, OverflowError),
    ("set_ep_limit_order_better_price_prob", b"1", TypeError),
    ("set_ep_ref_account", b"\xff", Exception),
    ("set_ep_ref_account", "a", TypeError),
    ("set_initial_cash", None, TypeError),
    ("set_account_type", -1, OverflowError),
    ("set_seq", 2**31, OverflowError),
    ("set_token", b"\xe4\xb8", Exception),
])
def test_add_request_setters_refuse_bad_values_and_keep_the_field(setter, value, error):
    r = ATAccountAddReq()
    before = r.encode()
    with pytest.raises(error):
        getattr(r, setter)(value)
    assert r.encode() == before


# ---- ATAccountEditReq -----------------------------------------------------------------

def test_fresh_edit_request_cannot_be_encoded():
    with pytest.raises(Exception) as e:
        ATAccountEditReq().encode()
    assert type(e.value) is Exception
    assert str(e.value) == "unknown AccountEdit operation 0"


def test_edit_request_with_an_operation_is_77_bytes():
    r = ATAccountEditReq()
    r.set_operation(1)
    assert r.encode() == bytes(12) + b"\x01" + bytes(64)
    assert r.get_operation() == 1


def test_edit_request_fields_in_wire_order():
    r = ATAccountEditReq()
    r.set_seq(5)
    r.set_token(b"tok")
    r.set_uuid(b"parent")
    r.set_operation(10)
    r.set_password(b"pw")
    r.set_trader_uuid(b"tr")
    r.set_sub_account_uuid(b"sub")
    r.set_capital(-2.0)
    r.set_strategy_uuid(b"st")
    r.set_strategy_account_uuid(b"sa")
    r.set_sub_account_name(b"name")
    r.set_ep_ref_account(b"r")
    fill_pattern(r)
    expected = (struct.pack(">i", 5) + text(b"tok") + text(b"parent") + b"\x0a" + text(b"pw") + text(b"tr")
                + text(b"sub") + bytes.fromhex("C000000000000000") + text(b"st") + text(b"sa") + text(b"name")
                + bytes(8) + text(b"r") + PATTERN[4:])
    assert r.encode() == expected
    assert (r.get_seq(), r.get_uuid(), r.get_operation(), r.get_sub_account_uuid(), r.get_capital()) == \
        (5, b"parent", 10, b"sub", -2.0)


@pytest.mark.parametrize("value,message", [
    (0, "unknown AccountEdit operation 0"),
    (11, "unknown AccountEdit operation 11"),
    (255, "unknown AccountEdit operation 255"),
    (256, "operation 256 out of u8 range"),
    (-1, "operation -1 out of u8 range"),
])
def test_set_operation_refuses_what_is_not_an_operation(value, message):
    r = ATAccountEditReq()
    r.set_operation(4)
    with pytest.raises(Exception) as e:
        r.set_operation(value)
    assert type(e.value) is Exception
    assert str(e.value) == message
    assert r.get_operation() == 4


@pytest.mark.parametrize("op", range(1, 11))
def test_every_operation_encodes_as_its_byte(op):
    r = ATAccountEditReq()
    r.set_operation(op)
    assert r.encode()[12] == op


# ---- ATAccountChangeCapitalReq --------------------------------------------------------

def test_change_capital_request():
    r = ATAccountChangeCapitalReq()
    assert r.encode() == bytes(20)
    r.set_seq(3)
    r.set_token(b"t")
    r.set_uuid(b"acct")
    r.set_capital(-0.5)
    assert r.encode() == struct.pack(">i", 3) + text(b"t") + text(b"acct") + bytes.fromhex("BFE0000000000000")
    assert r.get_seq() == 3


# ---- ATAccountAddRes ------------------------------------------------------------------

def add_res_body(physical=b"ph", virtual=b"vi", basket=b"ba", account_type=2, **base):
    return base_response(**base) + text(physical) + text(virtual) + text(basket) + bytes([account_type])


def add_res_fields(r):
    return (r.get_seq(), r.get_status(), r.get_error_code(), r.get_error_msg(), r.get_physical_uuid(),
            r.get_virtual_uuid(), r.get_basket_uuid(), r.get_account_type())


def test_add_reply_decodes_every_field():
    r = ATAccountAddRes()
    assert add_res_fields(r) == (0, 0, 0, b"", b"", b"", b"", 0)
    assert r.decode(add_res_body(seq=-3, status=1, error_code=2, error_msg=b"m") + b"trailing") == 0
    assert add_res_fields(r) == (-3, 1, 2, b"m", b"ph", b"vi", b"ba", 2)


def test_add_reply_of_only_the_prefix_clears_the_uuids():
    r = ATAccountAddRes()
    r.decode(add_res_body())
    assert r.decode(base_response(seq=9, status=1, error_code=5, error_msg=b"no")) == 0
    assert add_res_fields(r) == (9, 1, 5, b"no", b"", b"", b"", 0)


@pytest.mark.parametrize("body,message", [
    (b"", "codec: " + eof(4)),
    (base_response()[:10], "codec: " + eof(2)),
    (base_response() + b"\x00\x00", "codec: " + eof(2)),
    (base_response() + text(b"a")[:-1], "codec: " + eof(1)),
    (base_response(error_msg=b"\xff"), "codec: invalid utf-8 in string field"),
    (add_res_body(virtual=b"\xc3"), "codec: invalid utf-8 in string field"),
    (add_res_body()[:-1], "codec: " + eof(1)),
    (add_res_body(account_type=3), "invalid enum byte 3 for field account_type"),
    (add_res_body(account_type=255), "invalid enum byte 255 for field account_type"),
])
def test_failed_add_reply_keeps_everything(body, message):
    r = ATAccountAddRes()
    r.decode(add_res_body(seq=1, status=2, error_code=3, error_msg=b"old", account_type=1))
    before = add_res_fields(r)
    with pytest.raises(Exception) as e:
        r.decode(body)
    assert type(e.value) is Exception
    assert str(e.value) == "ATAccountAddRes decode: " + message
    assert add_res_fields(r) == before


# ---- ATAccountChangeCapitalRes --------------------------------------------------------

def capital_fields(r):
    return (r.get_seq(), r.get_status(), r.get_error_code(), r.get_error_msg())


def test_change_capital_reply():
    r = ATAccountChangeCapitalRes()
    assert r.decode(base_response(seq=1, status=-2, error_code=3, error_msg=b"e") + b"xyz") == 0
    assert capital_fields(r) == (1, -2, 3, b"e")


@pytest.mark.parametrize("body,message", [
    (b"\x00" * 3, eof(1)),
    (base_response(error_msg=b"abcdefghij")[:22], eof(4)),
    (base_response(error_msg=b"\xff"), "invalid utf-8 in string field"),
])
def test_failed_change_capital_reply_has_no_codec_word(body, message):
    r = ATAccountChangeCapitalRes()
    r.decode(base_response(seq=7, error_msg=b"old"))
    with pytest.raises(Exception) as e:
        r.decode(body)
    assert str(e.value) == "ATAccountChangeCapitalRes decode: " + message
    assert capital_fields(r) == (7, 0, 0, b"old")


# ---- ATAccountEditRes -----------------------------------------------------------------

def position(market, symbol, direction, volume):
    return text(market) + text(symbol) + bytes([direction]) + struct.pack(">Q", volume)


def basket(uuid, capital, cash, positions, leading=b"lead"):
    return (text(leading) + text(uuid) + struct.pack(">I", len(positions)) + b"".join(positions)
            + struct.pack(">dd", capital, cash))


def edit_res_body(baskets, count=None, code2=0, msg2=b"", **base):
    return (base_response(**base) + struct.pack(">i", code2) + text(msg2)
            + struct.pack(">I", len(baskets) if count is None else count) + b"".join(baskets))


TWO_BASKETS = [
    basket(b"b1", 1000.5, 250.25, [position(b"SH", b"600000", 0, 100), position(b"SZ", b"000001", 7, 2**64 - 1)]),
    basket(b"b2", -1.0, 0.0, [], leading=b""),
]


def edit_res_view(r):
    return [(r.basket_uuid(i), r.basket_capital(i), r.basket_cash(i),
             [r.position(i, j) for j in range(r.position_count(i))]) for i in range(r.basket_count())]


def test_edit_reply_with_baskets_and_positions():
    r = ATAccountEditRes()
    assert r.decode(edit_res_body(TWO_BASKETS, seq=4, code2=99, msg2=b"second") + b"\x00") == 0
    assert (r.get_seq(), r.get_status(), r.get_error_code(), r.get_error_msg()) == (4, 0, 0, b"")
    assert edit_res_view(r) == [
        (b"b1", 1000.5, 250.25, [(b"SH", b"600000", 0, 100), (b"SZ", b"000001", 7, 18446744073709551615)]),
        (b"b2", -1.0, 0.0, []),
    ]


def test_edit_reply_shows_the_first_copy_of_the_error():
    r = ATAccountEditRes()
    r.decode(edit_res_body([], status=1, error_code=2, error_msg=b"first", code2=3, msg2=b"second"))
    assert (r.get_status(), r.get_error_code(), r.get_error_msg()) == (1, 2, b"first")


def test_edit_reply_of_only_the_prefix_has_no_baskets():
    r = ATAccountEditRes()
    r.decode(edit_res_body(TWO_BASKETS))
    r.decode(base_response(status=1, error_code=8, error_msg=b"err"))
    assert r.basket_count() == 0
    assert r.get_error_code() == 8
    with pytest.raises(Exception) as e:
        r.basket_uuid(0)
    assert type(e.value) is Exception and str(e.value) == "basket index out of range"


@pytest.mark.parametrize("body,message", [
    (b"", eof(4)),
    (base_response() + b"\x00", eof(3)),
    (edit_res_body(TWO_BASKETS, count=1000000), eof(4)),  # a forged count ends at the end of the input
    (edit_res_body(TWO_BASKETS)[:-1], eof(1)),
    (edit_res_body([basket(b"b", 0, 0, [position(b"SH", b"x", 0, 1)])])[:-20], eof(4)),
    (edit_res_body([basket(b"\xff", 0, 0, [])]), "invalid utf-8 in string field"),
    (edit_res_body([], msg2=b"\xff"), "invalid utf-8 in string field"),
    (edit_res_body([basket(b"b", 0, 0, [position(b"SH", b"\xc3", 0, 1)])]), "invalid utf-8 in string field"),
])
def test_failed_edit_reply_keeps_the_previous_contents(body, message):
    r = ATAccountEditRes()
    r.decode(edit_res_body(TWO_BASKETS, seq=2))
    before = edit_res_view(r)
    with pytest.raises(Exception) as e:
        r.decode(body)
    assert type(e.value) is Exception
    assert str(e.value) == "ATAccountEditRes decode: codec: " + message
    assert r.get_seq() == 2
    assert edit_res_view(r) == before


def test_forged_position_count_fails_at_the_end_of_the_input():
    body = edit_res_body([text(b"") + text(b"b") + struct.pack(">I", 0xFFFFFFFF) + position(b"", b"", 0, 0)])
    with pytest.raises(Exception, match="^ATAccountEditRes decode: codec: unexpected end of input"):
        ATAccountEditRes().decode(body)


@pytest.mark.parametrize("call", [
    lambda r: r.basket_uuid(2), lambda r: r.basket_capital(2), lambda r: r.basket_cash(5),
    lambda r: r.position_count(2), lambda r: r.position(2, 0),
])
def test_basket_index_out_of_range(call):
    r = ATAccountEditRes()
    r.decode(edit_res_body(TWO_BASKETS))
    with pytest.raises(Exception) as e:
        call(r)
    assert type(e.value) is Exception and str(e.value) == "basket index out of range"


@pytest.mark.parametrize("i,j", [(0, 2), (1, 0)])
def test_position_index_out_of_range(i, j):
    r = ATAccountEditRes()
    r.decode(edit_res_body(TWO_BASKETS))
    with pytest.raises(Exception) as e:
        r.position(i, j)
    assert type(e.value) is Exception and str(e.value) == "position index out of range"


def test_negative_index_is_an_overflow():
    r = ATAccountEditRes()
    with pytest.raises(OverflowError):
        r.basket_uuid(-1)


def test_signatures():
    assert ATAccountEditRes.basket_uuid.__text_signature__ == "($self, i)"
    assert ATAccountEditRes.position.__text_signature__ == "($self, i, j)"
    assert ATAccountAddReq.set_category.__text_signature__ == "($self, v)"
    assert ATAccountAddRes.decode.__text_signature__ == "($self, buf)"
