"""StructValueKey: properties, text form, the process-independent hash, equality."""
import os
import random
import subprocess
import sys

import pytest

from vederuriv import StructValueKey
from helpers.siphash import key_hash, siphash

FIELDS = ["ns", "meta_id", "market", "code", "granularity"]


def key(ns=0xFFFF, meta_id=0, market=b"", code=b"", granularity=0):
    k = StructValueKey()
    k.ns, k.meta_id, k.market, k.code, k.granularity = ns, meta_id, market, code, granularity
    return k


def fields(k):
    return tuple(getattr(k, f) for f in FIELDS)


def test_new_key():
    k = StructValueKey()
    assert fields(k) == (65535, 0, b"", b"", 0)
    assert type(k.market) is bytes and type(k.code) is bytes
    assert repr(k) == "StructValueKey(ns=65535, meta_id=0, market=, code=, granularity=0)"


def test_properties_round_trip_and_repr():
    k = key(0, 4294967295, "上海".encode(), b"600000", 4294967295)
    assert fields(k) == (0, 4294967295, "上海".encode(), b"600000", 4294967295)
    assert repr(k) == "StructValueKey(ns=0, meta_id=4294967295, market=上海, code=600000, granularity=4294967295)"
    assert k.market is not k.market  # a fresh bytes object each time


@pytest.mark.parametrize("market, code", [
    (b"\xff", b"SZ"), (b"\xe4\xb8", b"\xe4\xb8"), (b"a\x80b", b"\xf0\x90\x80"), (b"\xed\xa0\x80", b"")])
def test_repr_shows_invalid_utf8_as_replacement(market, code):
    k = key(1, 2, market, code, 3)
    want = (f"StructValueKey(ns=1, meta_id=2, market={market.decode('utf-8', 'replace')}, "
            f"code={code.decode('utf-8', 'replace')}, granularity=3)")
    assert repr(k) == want
    assert "\ufffd" in repr(k)


@pytest.mark.parametrize("name, value", [
    ("ns", 65536), ("ns", -1), ("meta_id", 2**32), ("meta_id", -1),
    ("granularity", 2**32), ("granularity", -1)])
def test_integer_out_of_range(name, value):
    k = key(7, 8, b"m", b"c", 9)
    with pytest.raises(OverflowError, match="^out of range integral type conversion attempted$"):
        setattr(k, name, value)
    assert fields(k) == (7, 8, b"m", b"c", 9)


@pytest.mark.parametrize("name", ["ns", "meta_id", "granularity"])
@pytest.mark.parametrize("value", [1.0, "1", None])
def test_integer_of_wrong_type_names_the_property(name, value):
    k = StructValueKey()
    with pytest.raises(TypeError, match=f"^argument '{name}': "):
        setattr(k, name, value)


@pytest.mark.parametrize("name", ["market", "code"])
@pytest.mark.parametrize("value, type_name", [("SH", "str"), (bytearray(b"SH"), "bytearray"),
                                               ([83], "list"), (None, "NoneType")])
def test_bytes_properties_take_only_bytes(name, value, type_name):
    k = key(market=b"old", code=b"old")
    with pytest.raises(TypeError) as e:
        setattr(k, name, value)
    assert str(e.value) == f"argument 'v': '{type_name}' object cannot be converted to 'PyBytes'"
    assert getattr(k, name) == b"old"


@pytest.mark.parametrize("name", FIELDS)
def test_delete_property(name):
    k = StructValueKey()
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        delattr(k, name)


def test_no_instance_dict():
    with pytest.raises(AttributeError):
        StructValueKey().other = 1


def test_constructor_takes_no_arguments():
    with pytest.raises(TypeError):
        StructValueKey(1)


# ---- hash --------------------------------------------------------------------------

def random_keys(n, seed=3):
    rng = random.Random(seed)
    out = []
    for _ in range(n):
        out.append((rng.choice([0, 1, 0xFFFF, rng.randrange(1 << 16)]),
                    rng.choice([0, 0xFFFFFFFF, rng.randrange(1 << 32)]),
                    bytes(rng.randrange(256) for _ in range(rng.randrange(0, 20))),
                    bytes(rng.randrange(256) for _ in range(rng.choice([0, 6, rng.randrange(0, 40)]))),
                    rng.choice([0, 60, 86400, rng.randrange(1 << 32)])))
    return out


def test_hash_is_siphash13_of_the_stated_layout():
    assert hash(StructValueKey()) == key_hash()
    for f in random_keys(500):
        assert hash(key(*f)) == key_hash(*f), f


def test_hash_follows_the_current_fields():
    k = key(1, 2, b"SH", b"600000", 60)
    h = hash(k)
    for name, value in [("ns", 2), ("meta_id", 3), ("market", b"SZ"), ("code", b"600001"), ("granularity", 61)]:
        old = getattr(k, name)
        setattr(k, name, value)
        assert hash(k) != h, name
        setattr(k, name, old)
    assert hash(k) == h


def test_hash_is_the_same_in_another_process():
    code = ("import vederuriv as v; k = v.StructValueKey(); k.ns = 1; k.meta_id = 2; k.market = b'SH'; "
            "k.code = b'600000'; k.granularity = 60; print(hash(k))")
    env = dict(os.environ, PYTHONHASHSEED="12345", PYTHONPATH=os.pathsep.join(sys.path))
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, check=True)
    assert int(out.stdout) == hash(key(1, 2, b"SH", b"600000", 60)) == key_hash(1, 2, b"SH", b"600000", 60)


@pytest.mark.skipif(sys.hash_info.algorithm != "siphash13", reason="this interpreter's bytes hash is not SipHash-1-3")
def test_reference_siphash_agrees_with_the_interpreters_own():
    # With PYTHONHASHSEED=0 the interpreter hashes bytes with SipHash-1-3 under
    # the zero key: an independent check of the pure-Python reference.
    rng = random.Random(5)
    samples = [bytes(rng.randrange(256) for _ in range(n)) for n in list(range(1, 40)) + [100, 1000]]
    code = "import sys; [print(hash(bytes.fromhex(l))) for l in sys.stdin.read().split()]"
    out = subprocess.run([sys.executable, "-c", code], input="\n".join(s.hex() for s in samples),
                         env=dict(os.environ, PYTHONHASHSEED="0"), capture_output=True, text=True, check=True)
    for s, got in zip(samples, out.stdout.split()):
        h = siphash(s)
        h = h - (1 << 64) if h >= 1 << 63 else h
        assert int(got) == (-2 if h == -1 else h)


# ---- equality ------------------------------------------------------------------------

def test_equal_keys_are_one_dict_entry():
    a, b = key(1, 2, b"SH", b"600000", 60), key(1, 2, b"SH", b"600000", 60)
    assert a is not b
    assert a == b and not a != b
    assert hash(a) == hash(b)
    d = {a: "x"}
    d[b] = "y"
    assert d == {a: "y"}


@pytest.mark.parametrize("name, value", [("ns", 0), ("meta_id", 1), ("market", b"SH\x00"),
                                         ("code", b"60000"), ("granularity", 1)])
def test_any_field_breaks_equality(name, value):
    a, b = key(1, 2, b"SH", b"600000", 60), key(1, 2, b"SH", b"600000", 60)
    setattr(b, name, value)
    assert a != b and not a == b


def test_market_and_code_are_not_interchangeable():
    assert key(market=b"AB", code=b"C") != key(market=b"A", code=b"BC")


@pytest.mark.parametrize("other", [5, None, "k", (65535, 0, b"", b"", 0)])
def test_against_other_types(other):
    k = StructValueKey()
    assert (k == other) is False
    assert (k != other) is True


def test_keys_with_invalid_utf8_still_work():
    a, b = key(market=b"\xff"), key(market=b"\xff")
    assert a == b and hash(a) == hash(b) == key_hash(market=b"\xff")


@pytest.mark.parametrize("op", ["<", "<=", ">", ">="])
def test_keys_cannot_be_ordered_from_python(op):
    k = StructValueKey()
    with pytest.raises(TypeError):
        eval(f"k {op} k")
    with pytest.raises(TypeError):
        sorted([StructValueKey(), StructValueKey()])
