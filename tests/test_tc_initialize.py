"""TCInitialize: the start-of-run message, its setters, its byte form with the
partial-store rules of its decoder, and its JSON rendering. Expected bytes
and texts are written out by hand."""
import json
import re
import struct
import sys

import pytest

import vederuriv
from vederuriv import (SecuritySelector, TCInitialize, UniverseIn, UniverseInImport, UniverseOut, UniverseOutExport,
                       UniverseOutExportDef, UniverseOutSubAccount)

PREFIX_FIELDS = ["runtime", "category", "session_id", "status", "error_code", "error_msg"]


def exact(text):
    return "^" + re.escape(text) + "$"


def prefix(runtime=0, category=0, session_id=0, status=0, error_code=0, error_msg=b""):
    return struct.pack(">BIqiiI", runtime, category, session_id, status, error_code, len(error_msg)) + error_msg


def u32(n):
    return struct.pack(">I", n)


def text(b):
    return u32(len(b)) + b


def build(cls, **setters):
    o = cls()
    for name, v in setters.items():
        getattr(o, "set_" + name)(v)
    return o


def universe_in(*names):
    """A UniverseIn holding empty imports of these names."""
    return build(UniverseIn, imports={n: UniverseInImport() for n in names})


def prefix_of(t):
    return {f: getattr(t, "get_" + f)() for f in PREFIX_FIELDS}


def filled():
    t = build(TCInitialize, runtime=9, category=9, session_id=9, status=9, error_code=9, error_msg=b"old",
              index=11, total=12)
    t.set_universe_in({b"old": universe_in(b"x")})
    t.set_universe_out({b"old": UniverseOut()})
    t.set_securities({b"OLD": [b"1"]})
    return t


OLD_BYTES = filled().encode_string()


def body_after_prefix(t):
    return t.encode_string()[len(prefix(error_msg=t.get_error_msg())):]


# ---- the object ------------------------------------------------------------------------

def test_methods_in_order_with_docs():
    own = [k for k in vars(TCInitialize) if not k.startswith("__")]
    assert own == [
        "get_runtime", "set_runtime", "get_category", "set_category", "get_session_id", "set_session_id",
        "get_status", "set_status", "get_error_code", "set_error_code", "get_error_msg", "set_error_msg",
        "get_index", "set_index", "get_total", "set_total", "set_securities", "set_universe_in",
        "set_universe_out", "encode_string", "decode_string", "encode_json"]
    if sys.version_info >= (3, 10):  # 3.9 strips a heap type's signature from its docstring
        assert TCInitialize.__text_signature__ == "()"
    assert "start-backtest lifecycle message" in TCInitialize.__doc__
    assert TCInitialize.set_securities.__doc__ == "Set the per-market securities map (`{bytes: [bytes,...]}`)."
    assert TCInitialize.set_securities.__text_signature__ == "($self, d)"
    assert TCInitialize.set_universe_in.__text_signature__ == "($self, m)"
    assert "UniverseInMap" in TCInitialize.set_universe_in.__doc__
    assert "CalculatorInitializeCommunication" in TCInitialize.encode_string.__doc__
    assert TCInitialize.decode_string.__text_signature__ == "($self, data)"


def test_new_object():
    t = TCInitialize()
    assert prefix_of(t) == dict(runtime=0, category=0, session_id=0, status=0, error_code=0, error_msg=b"")
    assert (t.get_index(), t.get_total()) == (0, 0)
    assert t.encode_string() == bytes(37)


@pytest.mark.parametrize("setter,value,error", [
    ("set_index", -1, OverflowError),
    ("set_total", 2**64, OverflowError),
    ("set_runtime", 256, OverflowError),
    ("set_error_msg", "x", TypeError),
])
def test_number_and_text_setters(setter, value, error):
    with pytest.raises(error):
        getattr(TCInitialize(), setter)(value)


def test_index_and_total_are_json_only():
    t = TCInitialize()
    t.set_index(2**64 - 1)
    t.set_total(7)
    assert (t.get_index(), t.get_total()) == (2**64 - 1, 7)
    assert t.encode_string() == bytes(37)


def test_securities_layout_and_order():
    t = TCInitialize()
    t.set_securities(d={b"SZ": [b"2", b"1", b"2"], b"SH": (b"6",), (72, 75): []})
    assert body_after_prefix(t) == bytes.fromhex(
        "00000000 00000000 00000003"
        "00000002 484B 00000000"
        "00000002 5348 00000001 00000001 36"
        "00000002 535A 00000003 00000001 32 00000001 31 00000001 32")


@pytest.mark.parametrize("value,kind,message", [
    ({"SZ": [b"1"]}, TypeError, "argument 'd': Can't extract `str` to `Vec`"),
    ({b"SZ": "1"}, TypeError, "argument 'd': Can't extract `str` to `Vec`"),
    ({b"SZ": 1}, TypeError, "argument 'd': 'int' object cannot be converted to 'Sequence'"),
    ([], TypeError, "argument 'd': 'list' object cannot be converted to 'PyDict'"),
    ({b"SZ": [b"1"], b"SH": [b"\xff"]}, Exception, "invalid utf-8: invalid utf-8 sequence of 1 bytes from index 0"),
    ({b"\xe4\xb8": [b"1"]}, Exception, "invalid utf-8: incomplete utf-8 byte sequence from index 0"),
])
def test_bad_securities_keep_the_old_map(value, kind, message):
    t = filled()
    with pytest.raises(kind, match=exact(message)):
        t.set_securities(value)
    assert t.encode_string() == OLD_BYTES


@pytest.mark.parametrize("setter,value,kind,message", [
    ("set_universe_in", {b"a": universe_in(), b"b": universe_in(), b"\xff": universe_in()}, Exception,
     "invalid utf-8: invalid utf-8 sequence of 1 bytes from index 0"),
    ("set_universe_in", {b"a": UniverseOut()}, TypeError,
     "argument 'm': 'UniverseOut' object cannot be converted to 'UniverseIn'"),
    ("set_universe_in", {"a": UniverseIn()}, TypeError, "argument 'm': Can't extract `str` to `Vec`"),
    ("set_universe_in", None, TypeError, "argument 'm': 'NoneType' object cannot be converted to 'PyDict'"),
    ("set_universe_out", {b"a": UniverseOut(), b"\xc3": UniverseOut()}, Exception,
     "invalid utf-8: incomplete utf-8 byte sequence from index 0"),
    ("set_universe_out", {b"a": UniverseIn()}, TypeError,
     "argument 'm': 'UniverseIn' object cannot be converted to 'UniverseOut'"),
])
def test_bad_universe_maps_keep_the_old_map(setter, value, kind, message):
    # A key that is not UTF-8 leaves the whole old map, not the entries that
    # sort before it: the new map is built aside and swapped in on success.
    t = filled()
    with pytest.raises(kind, match=exact(message)):
        getattr(t, setter)(value)
    assert t.encode_string() == OLD_BYTES


def test_universe_maps_replace_and_copy():
    t = filled()
    u = universe_in(b"i")
    t.set_universe_in(vederuriv.UniverseInMap({b"b": u, b"a": UniverseIn()}))
    u.set_imports({})
    assert body_after_prefix(t)[:4 + 5 + 4 + 5] == bytes.fromhex("00000002 00000001 61 00000000 00000001 62")
    assert body_after_prefix(t)[18:22] == u32(1)  # b still holds its import


# ---- byte form -------------------------------------------------------------------------

def full():
    d = build(UniverseOutExportDef, name=b"f", display_name=b"F", type=b"double", precision=4, multiple=100,
              sample_type=1)
    sub = build(UniverseOutSubAccount, currency=b"CNY", category=300, strategy_uuid=b"S1", uuid=b"u",
                broker_uuid=b"b", name=b"n", capital=1e6)
    out = build(UniverseOut, market_categories={b"SZ": {2, 1}, b"SH": set()}, strategy_uuid=b"st",
                market_accounts=[sub], account_uuid=b"acc", market_securities={b"SZ": {b"000001"}},
                exports={b"e2": build(UniverseOutExport, id=7, revision=-1, fields=[d], uuid=b"x", is_tradable=1),
                         b"e1": UniverseOutExport()})
    i2 = build(UniverseInImport, fields=[b"close", b"open"], granularities=[60, 86400], revision=3,
               market_categories={b"SZ": {1}}, market_securities={b"SH": {b"600000"}},
               selectors=[build(SecuritySelector, meta_name=b"m", type=1)])
    i1 = build(UniverseInImport, market_securities={b"SH": {b"x"}, b"HK": frozenset()}, revision=2**32 - 1)
    t = build(TCInitialize, runtime=1, category=2**32 - 1, session_id=-1, status=2, error_code=-3,
              error_msg='a"b\nc é\x01'.encode(), index=5, total=9)
    t.set_universe_in({b"calc": build(UniverseIn, imports={b"i2": i2, b"i1": i1})})
    t.set_universe_out({b"w": out, b"empty": UniverseOut()})
    t.set_securities({b"SZ": [b"000001", b"000002", b"000001"], b"SH": [b"600000"]})
    return t


def test_layout_of_the_parts():
    t = TCInitialize()
    t.set_runtime(1)
    t.set_universe_in({b"a": UniverseIn()})
    t.set_universe_out({b"o": UniverseOut()})
    t.set_securities({b"S": [b"c"]})
    assert t.encode_string() == (prefix(runtime=1) + bytes.fromhex("00000001 00000001 61 00000000")
                                 + bytes.fromhex("00000001 00000001 6F") + bytes(56)
                                 + bytes.fromhex("00000001 00000001 53 00000001 00000001 63"))


def test_round_trip_gives_the_same_bytes():
    data = full().encode_string()
    t = TCInitialize()
    t.set_index(3)
    t.decode_string(data)
    assert t.encode_string() == data
    assert prefix_of(t) == prefix_of(full())
    assert t.get_index() == 3
    t.decode_string(data + b"trailing")
    assert t.encode_string() == data


def test_decoding_an_empty_message_clears_the_maps():
    t = filled()
    t.decode_string(bytes(37))
    assert t.encode_string() == bytes(37)
    assert (t.get_index(), t.get_total()) == (11, 12)


def test_decoding_fills_maps_afresh_and_later_entries_win():
    data = (prefix() + u32(3) + text(b"b") + u32(0) + text(b"a") + u32(0) + text(b"b") + u32(1) + text(b"i")
            + bytes(24) + u32(0) + u32(2) + text(b"S") + u32(1) + text(b"1") + text(b"S") + u32(1) + text(b"2"))
    t = filled()
    t.decode_string(data)
    assert body_after_prefix(t) == (u32(2) + text(b"a") + u32(0) + text(b"b") + u32(1) + text(b"i") + bytes(24)
                                    + u32(0) + u32(1) + text(b"S") + u32(1) + text(b"2"))


EOF_4 = "unexpected end of input: needed 4 more bytes"


def entry_in(name):
    return text(name) + u32(0)


@pytest.mark.parametrize("data,message,kept", [
    # nothing is read: nothing changes
    (b"", "scalar decode: unexpected end of input: needed 1 more bytes", "all"),
    (prefix()[:-1], "string decode: unexpected end of input: needed 1 more bytes", "all"),
    # the prefix is stored; universe_in keeps its entries while its count is missing
    (prefix(status=5), "scalar decode: " + EOF_4, "maps"),
    # universe_in is emptied once its count is read
    (prefix(status=5) + u32(0), "scalar decode: " + EOF_4, "out+securities"),
    (prefix(status=5) + u32(1) + u32(5) + b"ab", "string decode: unexpected end of input: needed 3 more bytes",
     "out+securities"),
    (prefix(status=5) + u32(0) + u32(0) + u32(1) + text(b"S") + u32(3) + text(b"1"), "vec<str>: " + EOF_4,
     "securities"),
    (prefix(status=5) + u32(0) + u32(0) + u32(1) + text(b"S") + u32(1) + text(b"\xff"),
     "vec<str>: invalid utf-8 in string field", "securities"),
])
def test_what_a_failed_decode_keeps(data, message, kept):
    t = filled()
    with pytest.raises(Exception, match=exact(message)) as e:
        t.decode_string(data)
    assert type(e.value) is Exception
    old = filled()
    if kept == "all":
        assert t.encode_string() == OLD_BYTES
        return
    assert t.get_status() == 5 and t.get_error_msg() == b""
    parts = {"maps": [], "out+securities": ["in"], "securities": ["in", "out"]}[kept]
    probe = TCInitialize()
    probe.set_universe_in({} if "in" in parts else {b"old": universe_in(b"x")})
    probe.set_universe_out({} if "out" in parts else {b"old": UniverseOut()})
    probe.set_securities({b"OLD": [b"1"]})
    probe.set_status(5)
    assert t.encode_string() == probe.encode_string()
    assert (t.get_index(), t.get_total()) == (old.get_index(), old.get_total())


def test_input_ending_inside_the_third_universe_in_entry():
    data = prefix(runtime=4) + u32(3) + entry_in(b"a") + entry_in(b"b") + text(b"c") + u32(1)
    t = filled()
    with pytest.raises(Exception, match=exact("string decode: " + EOF_4)):
        t.decode_string(data)
    probe = build(TCInitialize, runtime=4)
    probe.set_universe_in({b"a": UniverseIn(), b"b": UniverseIn()})
    probe.set_universe_out({b"old": UniverseOut()})
    probe.set_securities({b"OLD": [b"1"]})
    assert t.encode_string() == probe.encode_string()


@pytest.mark.parametrize("universe,message", [
    (u32(1) + text(b"i") + u32(2) + text(b"f"), "fields: " + EOF_4),
    (u32(1) + text(b"i") + u32(0) + u32(0) + u32(1) + b"\x00", "granularities: unexpected end of input: needed 3 more bytes"),
    (u32(1) + text(b"i") + u32(0) + u32(0) + u32(0) + u32(1) + text(b"SZ") + u32(1), "scalar decode: " + EOF_4),
])
def test_universe_errors_are_not_nested(universe, message):
    with pytest.raises(Exception, match=exact(message)):
        TCInitialize().decode_string(prefix() + u32(1) + text(b"n") + universe)


def test_holidays_forged_count():
    out = bytes(24) + bytes(12) + bytes(12) + u32(0) + u32(0xFFFFFFFF) + bytes(3)
    with pytest.raises(Exception, match=exact(
            f"holidays: unexpected end of input: needed {4 * 0xFFFFFFFF - 3} more bytes")):
        TCInitialize().decode_string(prefix() + u32(0) + u32(1) + text(b"o") + out)


def test_every_cut_and_forged_count_fails_cleanly():
    data = full().encode_string()
    for n in range(len(data)):
        t = TCInitialize()
        with pytest.raises(Exception):
            t.decode_string(data[:n])
        t.encode_string()
    # every 4-byte window forged to a huge count
    for at in range(25, len(data) - 4):
        forged = data[:at] + b"\xff\xff\xff\xf0" + data[at + 4:]
        try:
            TCInitialize().decode_string(forged)
        except Exception:
            pass


# ---- JSON ------------------------------------------------------------------------------

def test_json_of_a_new_object():
    assert TCInitialize().encode_json() == (
        b'{"runtime":0,"category":0,"session_id":0,"status":0,"error_code":0,"error_msg":"","index":0,"total":0,'
        b'"universe":{"universe_in":{},"universe_out":{}}}')


FULL_JSON = (
    '{"runtime":1,"category":4294967295,"session_id":-1,"status":2,"error_code":-3,'
    '"error_msg":"a\\"b\\nc é\\u0001","index":5,"total":9,"universe":{'
    '"universe_in":{"calc":{"imports":{'
    '"i1":{"fields":[],"granularities":[],"revision":4294967295,"markets":["HK","SH"],"securities":[[],["600000"]]},'
    '"i2":{"fields":["close","open"],"granularities":[60,86400],"revision":3,"markets":["SZ"],'
    '"securities":[["000001","000002","000001"]]}}}},'
    '"universe_out":{"empty":{"export":{}},'
    '"w":{"markets":["SH","SZ"],"security_categories":[[],[1,2]],"strategy_uuid":"st",'
    '"sub_accounts":[{"currency":"CNY","category":300,"strategy_uuid":"S1"}],'
    '"export":{"e1":{"fields":[],"defs":[],"id":0,"revision":0},'
    '"e2":{"fields":["f"],"defs":[{"field_type":"double","precision":4,"multiple":100,"sample_type":1,'
    '"display_name":"F"}],"id":7,"revision":-1}}}}}}')


def test_json_of_a_full_message():
    t = full()
    assert t.encode_json() == FULL_JSON.encode()
    # the same document as Python writes it
    assert t.encode_json() == json.dumps(json.loads(FULL_JSON), ensure_ascii=False,
                                         separators=(",", ":")).encode()


def test_json_after_a_decode_shows_the_wire_category_byte():
    t = TCInitialize()
    t.decode_string(full().encode_string())
    assert b'"category":44,' in t.encode_json()


def test_json_leaves_out_empty_strategy_and_accounts():
    t = TCInitialize()
    t.set_universe_out({b"o": build(UniverseOut, strategy_uuid=b"", market_securities={b"SH": {b"1"}})})
    assert t.encode_json().endswith(b'"universe_out":{"o":{"export":{}}}}}')
