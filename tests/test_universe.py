"""The universe records: setters only, their argument rules and messages, and
their byte form (reached through TCInitialize.encode_string, whose head is a
fixed 25-byte prefix and a zero universe_in count when only universe_out is
set, and so on). Expected bytes are written out by hand.
"""
import re

import pytest

import vederuriv
from vederuriv import (SamplerConfiguration, SecuritySelector, UniverseIn, UniverseInImport, UniverseOut,
                       UniverseOutExport, UniverseOutExportDef, UniverseOutSampleGranularity,
                       UniverseOutSubAccount)

OUT_OF_RANGE = "out of range integral type conversion attempted"


def exact(text):
    return "^" + re.escape(text) + "$"


# The setters of each class in the order the class lists them.
METHODS = {
    UniverseIn: ["set_imports"],
    UniverseInImport: ["set_fields", "set_revision", "set_granularities", "set_market_categories",
                       "set_market_securities", "set_selectors"],
    SecuritySelector: ["set_meta_name", "set_type", "set_target_field", "set_condition_field", "set_symbol_field"],
    UniverseOut: ["set_account_uuid", "set_strategy_uuid", "set_market_categories", "set_market_securities",
                  "set_exports", "set_market_accounts", "set_sample_granularities", "set_sampler_configurations"],
    UniverseOutExport: ["set_id", "set_revision", "set_uuid", "set_is_tradable", "set_fields"],
    UniverseOutExportDef: ["set_name", "set_display_name", "set_type", "set_precision", "set_multiple",
                           "set_sample_type"],
    UniverseOutSubAccount: ["set_broker_uuid", "set_strategy_uuid", "set_category", "set_uuid", "set_name",
                            "set_currency", "set_capital"],
    UniverseOutSampleGranularity: ["set_type", "set_cycles", "set_cycle_lengths"],
    SamplerConfiguration: ["set_market", "set_type", "set_time_zone"],
}
MAP_SETTERS = {"set_imports", "set_exports", "set_market_categories", "set_market_securities"}


@pytest.mark.parametrize("cls", list(METHODS), ids=lambda c: c.__name__)
def test_setters_only_in_their_order(cls):
    own = [k for k in vars(cls) if not k.startswith("__")]
    assert own == METHODS[cls]
    for name in own:
        param = "m" if name in MAP_SETTERS else "v"
        assert getattr(cls, name).__text_signature__ == f"($self, {param})"
        assert getattr(cls(), name).__doc__.startswith(f"Sets {name[4:]}: ")


# ---- argument rules ------------------------------------------------------------------

def typeerror(param, cause):
    return TypeError, exact(f"argument '{param}': {cause}")


@pytest.mark.parametrize("cls,method,value,error", [
    (SecuritySelector, "set_meta_name", "s", typeerror("v", "'str' object cannot be converted to 'PyBytes'")),
    (SecuritySelector, "set_meta_name", bytearray(b"s"), typeerror("v", "'bytearray' object cannot be converted to 'PyBytes'")),
    (SecuritySelector, "set_type", 2**31, (OverflowError, exact(OUT_OF_RANGE))),
    (UniverseInImport, "set_revision", -1, (OverflowError, exact(OUT_OF_RANGE))),
    (UniverseInImport, "set_fields", "ab", typeerror("v", "Can't extract `str` to `Vec`")),
    (UniverseInImport, "set_fields", [b"a", 1], typeerror("v", "'int' object cannot be converted to 'Sequence'")),
    (UniverseInImport, "set_granularities", [1, 2**32], (OverflowError, exact(OUT_OF_RANGE))),
    (UniverseInImport, "set_granularities", 5, typeerror("v", "'int' object cannot be converted to 'Sequence'")),
    (UniverseInImport, "set_selectors", [SecuritySelector(), 1], typeerror("v", "'int' object cannot be converted to 'SecuritySelector'")),
    (UniverseInImport, "set_market_categories", [], typeerror("m", "'list' object cannot be converted to 'PyDict'")),
    (UniverseInImport, "set_market_categories", {"SZ": {1}}, typeerror("m", "Can't extract `str` to `Vec`")),
    (UniverseInImport, "set_market_categories", {b"SZ": [1]}, typeerror("m", "'list' object cannot be converted to 'PySet'")),
    (UniverseInImport, "set_market_categories", {b"SZ": {2**32}}, (OverflowError, exact(OUT_OF_RANGE))),
    (UniverseInImport, "set_market_categories", {b"SZ": {-1}}, (OverflowError, exact(OUT_OF_RANGE))),
    (UniverseInImport, "set_market_securities", {b"SZ": [b"a"]}, typeerror("m", "'list' object cannot be converted to 'PySet'")),
    (UniverseInImport, "set_market_securities", {b"SZ": {"a"}}, typeerror("m", "Can't extract `str` to `Vec`")),
    (UniverseIn, "set_imports", {b"i": UniverseIn()}, typeerror("m", "'UniverseIn' object cannot be converted to 'UniverseInImport'")),
    (UniverseIn, "set_imports", {"i": UniverseInImport()}, typeerror("m", "Can't extract `str` to `Vec`")),
    (UniverseOut, "set_exports", {b"e": 1}, typeerror("m", "'int' object cannot be converted to 'UniverseOutExport'")),
    (UniverseOut, "set_sample_granularities", [UniverseOutSampleGranularity()],
     typeerror("v", "'list' object cannot be converted to 'UniverseOutSampleGranularity'")),
    (UniverseOut, "set_sampler_configurations", UniverseOutSampleGranularity(),
     typeerror("v", "'UniverseOutSampleGranularity' object cannot be converted to 'SamplerConfiguration'")),
    (UniverseOut, "set_market_accounts", [UniverseOutExport()],
     typeerror("v", "'UniverseOutExport' object cannot be converted to 'UniverseOutSubAccount'")),
    (UniverseOutSubAccount, "set_capital", "1", typeerror("v", "must be real number, not str")),
    (UniverseOutSubAccount, "set_category", -2**31 - 1, (OverflowError, exact(OUT_OF_RANGE))),
])
def test_refused_arguments(cls, method, value, error):
    kind, pattern = error
    with pytest.raises(kind, match=pattern):
        getattr(cls(), method)(value)


INVALID = "invalid utf-8: invalid utf-8 sequence of 1 bytes from index 0"


@pytest.mark.parametrize("cls,method,value", [
    (SecuritySelector, "set_symbol_field", b"\xff"),
    (UniverseOutSubAccount, "set_uuid", b"\xff"),
    (UniverseInImport, "set_fields", [b"a", b"\xff"]),
    (UniverseInImport, "set_market_categories", {b"\xff": {1}}),
    (UniverseInImport, "set_market_securities", {b"a": {b"\xff"}}),
    (UniverseIn, "set_imports", {b"a": UniverseInImport(), b"\xff": UniverseInImport()}),
    (UniverseOut, "set_exports", {b"\xff": UniverseOutExport()}),
])
def test_text_must_be_utf8(cls, method, value):
    with pytest.raises(Exception, match=exact(INVALID)) as e:
        getattr(cls(), method)(value)
    assert type(e.value) is Exception


# Items b"a" * k + b"\xff": the one at index 20 comes first by bytes, and its
# message names index 20. Tuples of ints hash the same under every
# PYTHONHASHSEED, so the tuple set's iteration order is fixed and starts
# elsewhere; the bytes set's order changes with the seed.
BAD_ITEMS = [b"a" * k + b"\xff" for k in range(21)]


@pytest.mark.parametrize("items", [
    frozenset(tuple(b) for b in BAD_ITEMS),
    set(BAD_ITEMS),
], ids=["tuples", "bytes"])
@pytest.mark.parametrize("cls", [UniverseInImport, UniverseOut], ids=lambda c: c.__name__)
def test_securities_set_is_checked_in_byte_order(cls, items):
    if all(isinstance(x, tuple) for x in items):
        assert len(next(iter(items))) != 21  # iteration order differs from byte order
    with pytest.raises(Exception, match=exact("invalid utf-8: invalid utf-8 sequence of 1 bytes from index 20")):
        cls().set_market_securities({b"SZ": items})


def test_keyword_and_alias_arguments():
    u = UniverseIn()
    u.set_imports(m=vederuriv.ImportsMap({b"i": UniverseInImport()}))
    i = UniverseInImport()
    i.set_market_securities(m={b"SH": frozenset([b"600000", (97,)])})
    i.set_fields(v=vederuriv.StringVector([b"a", bytearray(b"b"), [99]]))
    i.set_market_categories(vederuriv.MarketCategoryMap({b"SZ": vederuriv.Uint32Set({1})}))
    i.set_market_securities(vederuriv.StringToSetOfStringMap({b"SZ": vederuriv.StringSet({b"1"})}))
    i.set_selectors(vederuriv.SecuritySelectorVector([SecuritySelector()]))
    with pytest.raises(TypeError, match="unexpected keyword argument 'v'"):
        u.set_imports(v={})


def test_record_being_written_is_refused():
    # A value whose integer conversion writes into the record that is being
    # set is refused by the borrow rules, not crashed into.
    s = SecuritySelector()

    class Sneaky:
        def __index__(self):
            s.set_type(1)
            return 1

    with pytest.raises(RuntimeError, match=exact("Already borrowed")):
        s.set_type(Sneaky())


# ---- byte form, through TCInitialize ---------------------------------------------------

from vederuriv import TCInitialize  # noqa: E402

HEAD = bytes(25)  # an empty prefix


def in_bytes(u):
    """The byte form of one UniverseIn: TCInitialize holding it under the name a."""
    t = TCInitialize()
    t.set_universe_in({b"a": u})
    data = t.encode_string()
    assert data[:34] == HEAD + bytes.fromhex("00000001 00000001 61") and data[-8:] == bytes(8)
    return data[34:-8]


def out_bytes(u):
    t = TCInitialize()
    t.set_universe_out({b"o": u})
    data = t.encode_string()
    assert data[:38] == HEAD + bytes.fromhex("00000000 00000001 00000001 6F") and data[-4:] == bytes(4)
    return data[38:-4]


def reread_out(body):
    """Decodes a UniverseOut byte form (under the name o) and encodes it again."""
    t = TCInitialize()
    t.decode_string(HEAD + bytes.fromhex("00000000 00000001 00000001 6F") + body + bytes(4))
    return out_bytes_of(t)


def out_bytes_of(t):
    return t.encode_string()[38:-4]


def imp(**setters):
    i = UniverseInImport()
    for name, v in setters.items():
        getattr(i, "set_" + name)(v)
    return i


def build(cls, **setters):
    o = cls()
    for name, v in setters.items():
        getattr(o, "set_" + name)(v)
    return o


def test_empty_records():
    assert in_bytes(UniverseIn()) == bytes(4)
    assert out_bytes(UniverseOut()) == bytes(56)


def test_one_import():
    u = UniverseIn()
    u.set_imports({b"i": imp(fields=[b"f"], revision=7)})
    assert in_bytes(u) == bytes.fromhex(
        "00000001 00000001 69 00000001 00000001 66 00000007 00000000 00000000 00000000 00000000")


def test_import_in_wire_order():
    sel = build(SecuritySelector, meta_name=b"m", type=-2, target_field=b"t", condition_field=b"c",
                symbol_field=b"s")
    u = UniverseIn()
    u.set_imports({b"b": imp(selectors=[sel], market_securities={b"SH": {b"600000"}}, granularities=[60, 2**32 - 1],
                             market_categories={b"SZ": {3, 1, 2, 2**32 - 1}}, revision=1, fields=[b"x", b"y"]),
                   b"a": UniverseInImport()})
    assert in_bytes(u) == bytes.fromhex(
        "00000002"
        "00000001 61 00000000 00000000 00000000 00000000 00000000 00000000"
        "00000001 62"
        "00000002 00000001 78 00000001 79"  # fields
        "00000001"  # revision
        "00000002 0000003C FFFFFFFF"  # granularities
        "00000001 00000002 535A 00000004 00000001 00000002 00000003 FFFFFFFF"  # categories ascending, unsigned
        "00000001 00000002 5348 00000001 00000006 363030303030"  # securities
        "00000001 00000001 6D FFFFFFFE 00000001 74 00000001 63 00000001 73")  # selector


def test_full_out_in_wire_order():
    d = build(UniverseOutExportDef, name=b"n", display_name=b"D", type=b"t", precision=3, multiple=2, sample_type=4)
    e = build(UniverseOutExport, id=1, revision=2, uuid=b"U", is_tradable=1, fields=[d])
    s = build(UniverseOutSubAccount, broker_uuid=b"B", strategy_uuid=b"S", category=300, uuid=b"u", name=b"N",
              currency=b"C", capital=1.5)
    g = build(UniverseOutSampleGranularity, type=1, cycles=[5], cycle_lengths=[6, 7])
    c = build(SamplerConfiguration, market=b"M", type=2, time_zone=-8)
    u = build(UniverseOut, account_uuid=b"A", strategy_uuid=b"s", market_categories={b"SZ": {2, 1}},
              market_securities={b"SH": {b"b", b"a"}}, exports={b"e": e}, market_accounts=[s],
              sample_granularities=g, sampler_configurations=c)
    expected = bytes.fromhex(
        "00000001 41"
        "00000001 00000001 65 00000001 00000002 00000001 55"  # export e: id, revision, uuid
        "00000001 00000001 6E 00000001 44 00000002 00000003 00000001 74 00000004"  # multiple before precision
        "00000001"  # is_tradable
        "00000001 3FF8000000000000 2C 00000001 43 00000001 42 00000000 00000001 4E 00000001 53 00000001 75"
        "00000001 00000002 535A 00000002 00000001 00000002"
        "00000001 00000002 5348 00000002 00000001 61 00000001 62"
        "00000001 73"
        "00000001 00000001 00000005 00000002 00000006 00000007"
        "00000002 00000001 4D FFFFFFF8 00000000 00000000")
    assert out_bytes(u) == expected
    # the category byte reads back as 44; the rest comes back unchanged
    assert reread_out(expected) == expected


def test_sampler_periods_and_holidays_are_carried_through():
    body = bytes(24) + bytes.fromhex(
        "00000000 00000000 00000000"  # sample granularity
        "00000000 00000000 00000000"  # sampler type, market, time zone
        "00000002 00000001 62 00000001 00000003 00000004 00000001 61 00000002 00000001 00000002 FFFFFFFF 80000000"
        "00000002 01000000 E5D63401")  # holidays: little-endian items
    assert reread_out(body) == body[:36 + 12] + bytes.fromhex(
        "00000002 00000001 61 00000002 00000001 00000002 FFFFFFFF 80000000 00000001 62 00000001 00000003 00000004"
        "00000002 01000000 E5D63401")


@pytest.mark.parametrize("keys,order", [
    ([b"b", b"a"], [b"a", b"b"]),
    ([b"z", "é".encode(), b"Z"], [b"Z", b"z", "é".encode()]),  # unsigned bytes: 0xC3 after z
    ([b"ab", b"a"], [b"a", b"ab"]),
])
def test_map_keys_in_byte_order(keys, order):
    u = UniverseIn()
    u.set_imports({k: UniverseInImport() for k in keys})
    body = in_bytes(u)
    names = []
    pos = 4
    for _ in keys:
        n = int.from_bytes(body[pos:pos + 4], "big")
        names.append(body[pos + 4:pos + 4 + n])
        pos += 4 + n + 24
    assert names == order


def test_later_equal_key_wins():
    # b"a" and the tuple (97,) are the same key bytes: the later value stays
    u = UniverseOut()
    u.set_market_categories({b"a": {1}, (97,): {2}})
    assert out_bytes(u)[12:33] == bytes.fromhex("00000001 00000001 61 00000001 00000002 00000000")


def test_held_records_are_copies():
    sel = build(SecuritySelector, meta_name=b"m")
    i = imp(selectors=[sel])
    u = UniverseIn()
    u.set_imports({b"i": i})
    before = in_bytes(u)
    sel.set_meta_name(b"changed")
    i.set_revision(5)
    assert in_bytes(u) == before


@pytest.mark.parametrize("setter,good,bad", [
    ("set_fields", [b"a"], [b"b", b"\xff"]),
    ("set_granularities", [1], [2, -1]),
    ("set_market_categories", {b"a": {1}}, {b"b": {1}, b"c": {2**32}}),
    ("set_market_securities", {b"a": {b"x"}}, {b"b": {b"x"}, b"c": {b"\xff"}}),
    ("set_selectors", [SecuritySelector()], [SecuritySelector(), 0]),
])
def test_failed_setter_keeps_the_field(setter, good, bad):
    i = UniverseInImport()
    getattr(i, setter)(good)
    u = UniverseIn()
    u.set_imports({b"i": i})
    before = in_bytes(u)
    with pytest.raises((Exception, TypeError, OverflowError)):
        getattr(i, setter)(bad)
    u.set_imports({b"i": i})
    assert in_bytes(u) == before
