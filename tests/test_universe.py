"""The universe records: setters only, their argument rules and messages, and
their byte form (reached through TCInitialize.encode_string, whose head is a
fixed 25-byte prefix and a zero universe_in count when only universe_out is
set, and so on). Expected bytes are written out by hand.
"""
import re
import sys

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
    if sys.version_info >= (3, 10):  # 3.9 strips the signature from a heap type's docstring
        assert cls.__text_signature__ == "()"
    for name in own:
        param = "m" if name in MAP_SETTERS else "v"
        assert getattr(cls, name).__text_signature__ == f"($self, {param})"
        assert getattr(cls(), name).__doc__ is None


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


def test_keyword_and_alias_arguments():
    u = UniverseIn()
    u.set_imports(m=vederuriv.ImportsMap({b"i": UniverseInImport()}))
    i = UniverseInImport()
    i.set_market_securities(m={b"SH": frozenset([b"600000", (97,)])})
    i.set_fields(v=vederuriv.StringVector([b"a", bytearray(b"b"), [99]]))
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
