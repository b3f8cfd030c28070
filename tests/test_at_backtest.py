"""The universe and backtest exchanges (ATUniverseReq, ATUniverseRes,
BacktestParams, ATStartBacktestReq, ATStartBacktestRes, ATControlBacktestReq,
ATControlBacktestRes) and the platform's notifications
(TAMarketStatusNotification, ProgressRes, LogRes).

Bodies are built from their layouts as lists of the reads a decoder makes
(each a fixed-width number, a text's length, a text's bytes...), so that the
shortfall of a body cut anywhere can be told from the layout alone.
"""
import struct

import pytest

from helpers.catalog import DOUBLE, INT, STRING, Column, Meta, Row, catalog_blob, group, stream
from helpers.platform import INVALID_UTF8, cuts, eof, response, text
from helpers.snappy import compress
from vederuriv import (ATControlBacktestReq, ATControlBacktestRes, ATStartBacktestReq, ATStartBacktestRes,
                       ATUniverseReq, ATUniverseRes, BacktestParams, IndexSerializer, LogRes, ProgressRes,
                       StructValue, TAMarketStatusNotification, UniverseIn, UniverseInImport, UniverseInMap,
                       UniverseOut, control_backtest_operation_deploy, control_backtest_operation_marked)

BARS = [Column(1, b"close", DOUBLE, precision=2), Column(2, b"volume", INT), Column(3, b"code", STRING)]
ROWS = [Row([10.25, 100, b"a"], time_tag=1000, granularity=60, market=b"SH", stock_code=b"600000"),
        Row([None, -5, b""], time_tag=2000, granularity=60, market=b"SZ", stock_code=b"000001")]


def compressor():
    c = IndexSerializer()
    c.update_schema_from_binary(catalog_blob([Meta(id=7, namespace=0, name=b"global::bars", fields=BARS)]))
    return c


def i32(v):
    return [struct.pack(">i", v)]


def u32(v):
    return [struct.pack(">I", v)]


def i64(v):
    return [struct.pack(">q", v)]


def txt(b):
    return [struct.pack(">I", len(b)), b]


def counted(items, each):
    out = u32(len(items))
    for item in items:
        out += each(item)
    return out


def universe_out(holidays=(20240101, 20240501)):
    """A universe-out record with something in every part, as its reads."""
    def export(e):
        name, defs = e
        return txt(name) + i32(1) + i32(2) + txt(b"uuid") + counted(defs, definition) + i32(1)

    def definition(d):
        return txt(d) + txt(b"Display") + i32(2) + i32(3) + txt(b"double") + i32(0)

    def account(a):
        return [struct.pack(">d", 1e6)] + [b"\x01"] + txt(b"CNY") + txt(b"broker") + txt(b"") + txt(a) + \
            txt(b"strategy") + txt(b"acc-uuid")

    out = txt(b"account")
    out += counted([(b"e1", [b"f1", b"f2"]), (b"e2", [])], export)
    out += counted([b"sub1", b"sub2"], account)
    out += counted([(b"SH", [1, 2]), (b"SZ", [])], lambda kv: txt(kv[0]) + counted(kv[1], u32))
    out += counted([(b"SH", [b"600000", b"600001"])], lambda kv: txt(kv[0]) + counted(kv[1], txt))
    out += txt(b"strategy")
    out += i32(0) + counted([60, 300], u32) + counted([1], u32)
    out += i32(1) + txt(b"SH") + i32(8)
    out += counted([(b"trading_period", [(930, 1130), (1300, 1500)])],
                   lambda kv: txt(kv[0]) + counted(kv[1], lambda p: i32(p[0]) + i32(p[1])))
    out += u32(len(holidays)) + [struct.pack(f"<{len(holidays)}i", *holidays)]
    return out


def reply(seq=3, status=1, error_code=0, error_msg=b"", session_id=-1, outs=(), bt_address=b"abc", strings=()):
    """The reads of a whole body."""
    out = [response(seq, status, error_code, error_msg)]
    out += i64(session_id) + txt(b"") + txt(b"") + i32(0)
    out += counted(list(outs), lambda kv: txt(kv[0]) + kv[1])
    out += counted(list(strings), txt)
    out += txt(bt_address) + txt(b"") + txt(b"")
    return out


def state(r):
    return (r.get_seq(), r.get_status(), r.get_error_code(), r.get_error_msg(), r.get_session_id(),
            r.get_bt_address())


def decode_fails(r, body, message):
    before = state(r)
    with pytest.raises(Exception) as e:
        r.decode(body)
    assert type(e.value) is Exception
    assert str(e.value) == "ATStartBacktestRes decode: codec: " + message
    assert state(r) == before


def test_new_reply_is_empty():
    assert state(ATStartBacktestRes()) == (0, 0, 0, b"", 0, b"")


def test_prefix_alone_is_a_whole_reply():
    r = ATStartBacktestRes()
    assert r.decode(response(seq=2, status=1, error_code=9, error_msg=b"no")) == 0
    assert state(r) == (2, 1, 9, b"no", 0, b"")


def test_smallest_full_body():
    body = b"".join(reply())
    assert len(body) == 59
    r = ATStartBacktestRes()
    assert r.decode(body + b"\xff\xff") == 0
    assert state(r) == (3, 1, 0, b"", -1, b"abc")


def test_full_body_with_universe_out_map_and_strings():
    r = ATStartBacktestRes()
    r.decode(b"".join(reply(session_id=2**62, outs=[(b"s1", universe_out()), (b"s2", universe_out(()))],
                            strings=[b"x", b"\xe4\xb8\x8a"], bt_address=b"tcp://bt:1")))
    assert state(r) == (3, 1, 0, b"", 2**62, b"tcp://bt:1")


def test_every_cut_reports_the_shortfall_of_the_read_it_ends_in():
    reads = [chunk for chunk in reply(outs=[(b"s1", universe_out())], strings=[b"x"]) if chunk]
    reads = [b"".join(reads[:1])] + reads[1:]
    body = b"".join(reads)
    r = ATStartBacktestRes()
    r.decode(response(seq=77))
    start = 0
    for index, chunk in enumerate(reads):
        for cut in range(start, start + len(chunk)):
            if index == 0 and cut >= 16:
                continue
            if index == 1 and cut == 16:
                continue  # the prefix alone
            if index == 0:
                # inside the prefix: the number or text length it ends in
                if cut < 12:
                    needed = 4 - cut % 4
                else:
                    needed = 4 - (cut - 12)
            else:
                needed = start + len(chunk) - cut
            decode_fails(r, body[:cut], eof(needed))
        start += len(chunk)
    r.decode(body)
    assert r.get_bt_address() == b"abc"


def test_twenty_bytes_need_four_more():
    decode_fails(ATStartBacktestRes(), response() + b"\x00" * 4, eof(4))


def test_universe_out_count_without_its_entry():
    reads = reply()
    body = b"".join(reads)
    # the universe-out count stands after prefix, session id, two empty texts and a 32-bit value
    at = 16 + 8 + 4 + 4 + 4
    assert body[at:at + 4] == b"\x00\x00\x00\x00"
    r = ATStartBacktestRes()
    r.decode(body)
    cut = body[:at] + b"\x00\x00\x00\x01" + body[at + 4:]
    with pytest.raises(Exception, match="^ATStartBacktestRes decode: codec: "):
        r.decode(cut)
    assert state(r) == (3, 1, 0, b"", -1, b"abc")


def test_holidays_are_needed_whole():
    out = universe_out(holidays=(1, 2))
    out[-2] = struct.pack(">I", 3)  # 3 declared, 8 bytes follow, and the body ends
    reads = reply(outs=[(b"s", out)])
    body = b"".join(reads[:reads.index(out[-1]) + 1])
    decode_fails(ATStartBacktestRes(), body, eof(4))


@pytest.mark.parametrize("where", ["prefix", "first text", "universe key", "account name", "security",
                                   "bt_address", "last text"])
def test_text_not_utf8(where):
    bad = b"\xc3"
    out = universe_out()
    kw = {}
    if where == "prefix":
        kw["error_msg"] = bad
    elif where == "universe key":
        kw["outs"] = [(bad, out)]
    elif where == "account name":
        i = out.index(b"sub2")
        out[i - 1:i + 1] = txt(bad)
        kw["outs"] = [(b"s", out)]
    elif where == "security":
        i = out.index(b"600001")
        out[i - 1:i + 1] = txt(bad)
        kw["outs"] = [(b"s", out)]
    elif where == "bt_address":
        kw["bt_address"] = bad
    reads = reply(**kw)
    if where == "first text":
        reads[3:5] = txt(bad)
    elif where == "last text":
        reads[-2:] = txt(bad)
    decode_fails(ATStartBacktestRes(), b"".join(reads), INVALID_UTF8)


def test_a_good_body_after_a_failed_one():
    r = ATStartBacktestRes()
    decode_fails(r, b"\x00" * 10, eof(2))
    r.decode(b"".join(reply(seq=8, session_id=5, bt_address=b"addr")))
    assert state(r) == (8, 1, 0, b"", 5, b"addr")


# ---- ATUniverseReq and ATUniverseRes ----------------------------------------------------------


def test_universe_request_is_the_request_prefix():
    r = ATUniverseReq()
    assert r.encode() == bytes(8)
    r.set_seq(5)
    r.set_token(b"\x74")
    assert r.get_seq() == 5
    assert r.encode() == bytes.fromhex("00000005 00000001 74")
    assert not hasattr(r, "get_token")


def universe_body(entries, count=None, seq=4, status=1):
    out = response(seq, status)
    out += struct.pack(">I", len(entries) if count is None else count)
    for ns, blob in entries:
        out += text(ns) + text(blob)
    return out


def universe_state(r):
    return r.get_seq(), r.get_status(), r.get_error_code(), r.get_error_msg()


def test_universe_reply_of_a_prefix_alone_has_no_revisions():
    r = ATUniverseRes()
    r.set_compressor(compressor())
    for tail in (b"", b"\x00\x00\x01"):
        assert r.decode(response(seq=2, status=3, error_code=4, error_msg=b"e") + tail) == 0
        assert universe_state(r) == (2, 3, 4, b"e")
        assert r.revs() == {}


def test_universe_reply_revisions_by_namespace():
    r = ATUniverseRes()
    blob = compress(stream(group(0, 7, BARS, ROWS)))
    r.decode(universe_body([(b"global", blob), (b"private", b""), (b"global", compress(stream()))]) + b"\xff")
    assert universe_state(r) == (4, 1, 0, b"")
    assert r.revs() == {b"global": [], b"private": []}  # no catalogue: no records
    r.set_compressor(compressor())
    revs = r.revs()
    assert type(revs) is dict and list(revs) == [b"global", b"private"]
    assert revs[b"global"] == []  # the later entry of a repeated namespace wins
    r.decode(universe_body([(b"global", blob)]))
    rows = r.revs()[b"global"]
    assert type(rows) is list and all(type(sv) is StructValue for sv in rows)
    assert [(sv.get_time_tag(), sv.get_market(), sv.get_int(1)) for sv in rows] == [(1000, b"SH", 100), (2000, b"SZ", -5)]
    assert r.revs()[b"global"][0] is not rows[0]


def test_universe_reply_revs_raises_for_a_blob_it_cannot_decode():
    r = ATUniverseRes()
    r.set_compressor(compressor())
    r.decode(universe_body([(b"a", b""), (b"b", compress(stream(group(0, 99, BARS, ROWS))))]))
    with pytest.raises(Exception) as e:
        r.revs()
    assert type(e.value) is Exception
    assert str(e.value) == "decompress: unknown schema: namespace=0 meta_id=99"
    r.decode(universe_body([(b"a", b"\x05zz")]))
    with pytest.raises(Exception, match="^decompress: snappy: "):
        r.revs()


def test_universe_reply_decode_failures_change_nothing():
    r = ATUniverseRes()
    good = [(b"ns", b"blob")]
    r.decode(universe_body(good, seq=9))
    with pytest.raises(Exception) as e:
        r.decode(universe_body([(b"a", b"x"), (b"b", b"y")], count=3))
    assert type(e.value) is Exception
    assert str(e.value) == "ATUniverseRes decode: codec: " + eof(4)
    reads = i32(1) + i32(0) + i32(0) + txt(b"") + [struct.pack(">I", 2)] + txt(b"n1") + txt(b"b1") + txt(b"n2") + txt(b"")
    body = b"".join(reads)
    for cut, missing in cuts(reads):
        if 16 <= cut < 20:
            continue  # fewer than 4 bytes after the prefix: no revision list
        with pytest.raises(Exception, match="^ATUniverseRes decode: codec: " + eof(missing) + "$"):
            r.decode(body[:cut])
    with pytest.raises(Exception, match=f"^ATUniverseRes decode: codec: {INVALID_UTF8}$"):
        r.decode(universe_body([(b"\xff", b"")]))
    assert universe_state(r) == (9, 1, 0, b"")
    assert list(r.revs()) == [b"ns"]


def test_universe_reply_seq_setter():
    r = ATUniverseRes()
    r.set_seq(-3)
    assert r.get_seq() == -3


# ---- BacktestParams and ATStartBacktestReq -------------------------------------------------------

UNIVERSE_IN_I = bytes.fromhex("00000001 00000001 69 00000001 00000001 66 00000007") + bytes(16)


def universe_in():
    imp = UniverseInImport()
    imp.set_fields([b"f"])
    imp.set_revision(7)
    u = UniverseIn()
    u.set_imports({b"i": imp})
    return u


def test_new_start_request_is_69_zero_bytes():
    assert ATStartBacktestReq().encode() == bytes(69)


def test_start_request_layout():
    p = BacktestParams()
    assert p.set_runtime(257) is None  # only the low byte travels
    p.set_start_time(2**64 - 1)
    p.set_end_time(2)
    p.set_restore_length(3)
    p.set_graunlarity(-60)
    p.set_universe_in(UniverseInMap({b"b": UniverseIn(), b"a": universe_in()}))
    p.set_universe_out({b"o": UniverseOut()})
    r = ATStartBacktestReq()
    r.set_seq(1)
    r.set_token(b"tk")
    r.set_category(-2)
    r.set_target_id(3)
    r.set_revision(4)
    r.set_is_managed(2**31 - 1)
    r.set_parameters(p)
    r.set_original_content(b"{}")
    assert r.get_seq() == 1
    expected = (struct.pack(">i", 1) + text(b"tk") + struct.pack(">iiii", -2, 3, 4, 2**31 - 1)
                + b"\x01" + struct.pack(">QQQi", 2**64 - 1, 2, 3, -60)
                + struct.pack(">I", 2) + text(b"a") + UNIVERSE_IN_I + text(b"b") + bytes(4)
                + struct.pack(">I", 1) + text(b"o") + bytes(56)
                + text(b"") + text(b"{}"))
    assert r.encode() == expected


def test_start_request_keeps_a_copy_of_the_parameters():
    p = BacktestParams()
    u = universe_in()
    p.set_universe_in({b"a": u})
    r = ATStartBacktestReq()
    r.set_parameters(p)
    before = r.encode()
    u.set_imports({})
    p.set_universe_in({})
    p.set_runtime(1)
    assert r.encode() == before
    with pytest.raises(TypeError, match=r"^argument 'p': 'UniverseIn' object cannot be converted to "
                                        r"'BacktestParams'$"):
        r.set_parameters(u)
    assert r.encode() == before


@pytest.mark.parametrize("setter,value,error,message", [
    ("set_universe_in", {"a": UniverseIn()}, TypeError, "argument 'm': Can't extract `str` to `Vec`"),
    ("set_universe_in", {b"\xff": UniverseIn()}, Exception,
     "invalid utf-8: invalid utf-8 sequence of 1 bytes from index 0"),
    ("set_universe_in", {b"a": UniverseOut()}, TypeError,
     "argument 'm': 'UniverseOut' object cannot be converted to 'UniverseIn'"),
    ("set_universe_out", {b"a": UniverseIn()}, TypeError,
     "argument 'm': 'UniverseIn' object cannot be converted to 'UniverseOut'"),
    ("set_universe_out", [(b"a", UniverseOut())], TypeError,
     "argument 'm': 'list' object cannot be converted to 'PyDict'"),
    ("set_runtime", 2**31, OverflowError, "out of range integral type conversion attempted"),
    ("set_start_time", -1, OverflowError, None),
    ("set_graunlarity", 1.5, TypeError, None),
])
def test_backtest_params_setters_refuse_and_keep(setter, value, error, message):
    p = BacktestParams()
    p.set_universe_in({b"keep": universe_in()})
    p.set_universe_out({b"keep": UniverseOut()})
    r = ATStartBacktestReq()
    r.set_parameters(p)
    before = r.encode()
    with pytest.raises(error) as e:
        getattr(p, setter)(value)
    if message is not None:
        assert str(e.value) == message
    r.set_parameters(p)
    assert r.encode() == before


def test_backtest_params_keys_of_equal_bytes_keep_the_later_value():
    p = BacktestParams()
    p.set_universe_in({b"a": UniverseIn(), (97,): universe_in()})
    r = ATStartBacktestReq()
    r.set_parameters(p)
    at = 4 + 4 + 16 + 1 + 24 + 4  # after seq, token, the four numbers, runtime, the times, granularity
    assert r.encode()[at:at + 4 + 5 + 38] == struct.pack(">I", 1) + text(b"a") + UNIVERSE_IN_I


def test_backtest_params_has_setters_only():
    assert sorted(n for n in dir(BacktestParams) if not n.startswith("_")) == [
        "set_end_time", "set_graunlarity", "set_restore_length", "set_runtime", "set_start_time",
        "set_universe_in", "set_universe_out"]


# ---- ATControlBacktestReq and ATControlBacktestRes ------------------------------------------------


def test_new_control_request_is_37_bytes():
    r = ATControlBacktestReq()
    assert r.encode() == bytes(37)
    assert (r.get_seq(), r.get_session_id(), r.get_operation()) == (0, 0, control_backtest_operation_deploy)


def test_control_request_layout():
    r = ATControlBacktestReq()
    r.set_seq(-1)
    r.set_token(b"ab")
    r.set_session_id(-5)
    r.set_operation(control_backtest_operation_marked)
    r.set_rebuild(7)
    r.set_from(2**64 - 1)
    r.set_to(1)
    assert (r.get_seq(), r.get_session_id(), r.get_operation()) == (-1, -5, 6)
    assert r.encode() == bytes.fromhex("FFFFFFFF 00000002 6162 FFFFFFFFFFFFFFFB 06 00000007"
                                       "FFFFFFFFFFFFFFFF 0000000000000001")


def test_control_operation_byte_is_the_seventeenth():
    r = ATControlBacktestReq()
    r.set_operation(6)
    assert r.encode()[16] == 6


@pytest.mark.parametrize("value,error,message", [
    (7, Exception, "unknown ControlBackTest operation 7"),
    (255, Exception, "unknown ControlBackTest operation 255"),
    (256, Exception, "operation 256 out of u8 range"),
    (-1, Exception, "operation -1 out of u8 range"),
    (-2**31, Exception, "operation -2147483648 out of u8 range"),
    (2**31, OverflowError, "out of range integral type conversion attempted"),
])
def test_control_operation_refused(value, error, message):
    r = ATControlBacktestReq()
    r.set_operation(3)
    with pytest.raises(error) as e:
        r.set_operation(value)
    assert type(e.value) is error
    assert str(e.value) == message
    assert r.get_operation() == 3


def test_control_reply():
    r = ATControlBacktestRes()
    assert r.decode(response(seq=1, status=2, error_code=3, error_msg=b"m") + b"garbage") == 0
    assert universe_state(r) == (1, 2, 3, b"m")
    for body, message in [(bytes(12), eof(4)), (bytes(3), eof(1)),
                          (response(error_msg=b"\xc3\xa9")[:-1], eof(1)),
                          (response(error_msg=b"\xff"), INVALID_UTF8)]:
        with pytest.raises(Exception) as e:
            r.decode(body)
        assert type(e.value) is Exception
        assert str(e.value) == "ATControlBacktestRes decode: " + message
        assert universe_state(r) == (1, 2, 3, b"m")


# ---- notifications ------------------------------------------------------------------------------

OLD = (-9, -8, -7)


def notified(cls):
    n = cls()
    old = response(*OLD, error_msg=b"old")
    if cls is ProgressRes:
        old += struct.pack(">i", -6)
    elif cls is LogRes:
        old += text(b"old log")
    assert n.decode(old) == 0
    return n


def tail_of(n):
    if isinstance(n, ProgressRes):
        return n.get_rate()
    if isinstance(n, LogRes):
        return n.get_log()
    return None


def notification_state(n):
    return n.get_seq(), n.get_status(), n.get_error_code(), tail_of(n)


PREFIX_CASES = [  # body, the prefix numbers it leaves (starting from OLD)
    (b"", OLD),
    (b"\x00\x00\x01", OLD),
    (bytes.fromhex("00000001 000000"), (1, -8, -7)),
    (bytes.fromhex("00000001 00000002 0000"), (1, 2, -7)),
    (bytes.fromhex("00000001 00000002 00000003"), (1, 2, 3)),
    (response(1, 2, 3), (1, 2, 3)),
]


@pytest.mark.parametrize("cls", [TAMarketStatusNotification, ProgressRes, LogRes])
@pytest.mark.parametrize("body,numbers", PREFIX_CASES)
def test_notification_prefix_is_read_as_far_as_it_goes(cls, body, numbers):
    n = notified(cls)
    old_tail = tail_of(n)
    assert n.decode(body) == 0
    assert notification_state(n) == numbers + (old_tail,)


@pytest.mark.parametrize("cls,tail,value", [(ProgressRes, struct.pack(">i", 42), 42),
                                            (ProgressRes, struct.pack(">i", -1) + b"\xff", -1),
                                            (LogRes, text(b"line \xe4\xb8\x8a"), b"line \xe4\xb8\x8a")])
def test_notification_tail_after_a_whole_prefix(cls, tail, value):
    n = notified(cls)
    n.decode(response(1, 2, 3, b"msg") + tail)
    assert notification_state(n) == (1, 2, 3, value)
    # after an error_msg that is not UTF-8 the tail still reads
    n = notified(cls)
    n.decode(response(1, 2, 3, b"\xff\xfe") + tail)
    assert notification_state(n) == (1, 2, 3, value)


@pytest.mark.parametrize("cls", [ProgressRes, LogRes])
def test_notification_tail_is_never_read_from_inside_a_cut_error_msg(cls):
    n = notified(cls)
    old_tail = tail_of(n)
    # error_msg says 10 bytes, 8 follow: they would read as a rate of 42 or a
    # log of "ab", but they belong to the cut text
    body = struct.pack(">iiiI", 1, 2, 3, 10) + (struct.pack(">i", 42) if cls is ProgressRes else text(b"ab"))
    assert n.decode(body) == 0
    assert notification_state(n) == (1, 2, 3, old_tail)


@pytest.mark.parametrize("cls,tail", [(ProgressRes, b"\x00\x00\x00"), (LogRes, text(b"abc")[:-1]),
                                      (LogRes, text(b"\xff")), (LogRes, b"\x00")])
def test_notification_short_or_bad_tail_keeps_the_old_value(cls, tail):
    n = notified(cls)
    old_tail = tail_of(n)
    n.decode(response(1, 2, 3) + tail)
    assert notification_state(n) == (1, 2, 3, old_tail)


def test_notifications_have_getters_only():
    for cls, extra in [(TAMarketStatusNotification, []), (ProgressRes, ["get_rate"]), (LogRes, ["get_log"])]:
        assert sorted(n for n in dir(cls) if not n.startswith("_")) == sorted(
            ["decode", "get_seq", "get_status", "get_error_code"] + extra)
