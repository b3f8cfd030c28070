"""The universe and backtest exchanges: ATStartBacktestRes.

Bodies are built from their layouts as lists of the reads a decoder makes
(each a fixed-width number, a text's length, a text's bytes...), so that the
shortfall of a body cut anywhere can be told from the layout alone.
"""
import struct

import pytest

from helpers.platform import INVALID_UTF8, eof, response
from vederuriv import ATStartBacktestRes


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
