"""StructValue: the header, the field slots and their kinds."""
import os
import struct

import pytest

from vederuriv import StructValue

# The slot kinds: name in messages, kind word of the getter, setter, getter,
# a sample value as given and as read back.
KINDS = [
    ("Int", "int", "set_int", "get_int", -7, -7),
    ("Double", "double", "set_double", "get_double", 2.5, 2.5),
    ("String", "string", "set_string", "get_string", "é".encode(), "é".encode()),
    ("VInt", "int32_vector", "set_int_32_vector", "get_int_32_vector", (1, -2), [1, -2]),
    ("VDouble", "double_vector", "set_double_vector", "get_double_vector", [0.5, 1], [0.5, 1.0]),
    ("VString", "string_vector", "set_string_vector", "get_string_vector",
     [b"a", bytearray(b"b"), [99]], [b"a", b"b", b"c"]),
    ("Int64", "int64", "set_int_64", "get_int_64", -2**40, -2**40),
    ("VInt64", "int64_vector", "set_int_64_vector", "get_int_64_vector", [2**62, -1], [2**62, -1]),
]
GETTERS = [(k[1], k[3]) for k in KINDS]
SETTERS = [(k[2], k[4]) for k in KINDS]


def record(n):
    s = StructValue()
    s.resize(n)
    return s


def store(s, kind, pos):
    """Puts a sample of `kind` (a KINDS name or "Empty") at pos."""
    if kind == "Empty":
        return
    for name, _, setter, _, value, _ in KINDS:
        if name == kind:
            getattr(s, setter)(pos, value)
            return
    raise AssertionError(kind)


def test_defaults():
    s = StructValue()
    assert s.size() == 0
    for getter, expected in [("get_meta_id", 0), ("get_namespace", 0), ("get_time_tag", 0),
                             ("get_granularity", 0), ("get_market", b""), ("get_stock_code", b"")]:
        got = getattr(s, getter)()
        assert got == expected and type(got) is type(expected), getter
    with pytest.raises(Exception) as e:
        s.get_int(0)
    assert str(e.value) == "Invalid field length 0 (pos 0)"


# ---- the header ------------------------------------------------------------------------

@pytest.mark.parametrize("name,value,expected", [
    ("meta_id", 0, 0),
    ("meta_id", -1, -1),
    ("meta_id", 2**31 - 1, 2**31 - 1),
    ("meta_id", -2**31, -2**31),
    ("granularity", -1, -1),
    ("granularity", 60, 60),
    ("granularity", -2**31, -2**31),
    ("namespace", 65535, 65535),
    ("namespace", 1, 1),
    ("time_tag", 2**64 - 1, 2**64 - 1),
    ("time_tag", 1_700_000_000_000, 1_700_000_000_000),
    ("market", b"SHFE", b"SHFE"),
    ("market", "上海".encode(), "上海".encode()),
    ("stock_code", b"600000", b"600000"),
    ("stock_code", b"", b""),
])
def test_header_round_trip(name, value, expected):
    s = StructValue()
    getattr(s, "set_" + name)(value)
    got = getattr(s, "get_" + name)()
    assert got == expected
    assert type(got) is type(expected)


@pytest.mark.parametrize("name,value,own_message", [
    ("meta_id", 2**31, True),
    ("meta_id", 2**32 - 1, True),  # the stored bits of -1 cannot be set as such
    ("meta_id", -2**31 - 1, True),
    ("granularity", 2**31, True),
    ("namespace", 65536, True),
    ("namespace", -1, True),
    ("time_tag", -1, False),
    ("time_tag", 2**64, False),
])
def test_header_range(name, value, own_message):
    s = StructValue()
    getattr(s, "set_" + name)(5)
    with pytest.raises(OverflowError) as e:
        getattr(s, "set_" + name)(value)
    if own_message:
        assert str(e.value) == "out of range integral type conversion attempted"
    else:
        assert str(e.value) != "out of range integral type conversion attempted"
    assert getattr(s, "get_" + name)() == 5


@pytest.mark.parametrize("name", ["market", "stock_code"])
@pytest.mark.parametrize("value,detail", [
    (b"\xff", "invalid utf-8 sequence of 1 bytes from index 0"),
    (b"\xe4\xb8", "incomplete utf-8 byte sequence from index 0"),
    (b"ab\xe4\xb8", "incomplete utf-8 byte sequence from index 2"),
    (b"a\xc3\x28", "invalid utf-8 sequence of 1 bytes from index 1"),
])
def test_header_text_must_be_utf8(name, value, detail):
    s = StructValue()
    getattr(s, "set_" + name)(b"old")
    with pytest.raises(Exception) as e:
        getattr(s, "set_" + name)(value)
    assert type(e.value) is Exception
    assert str(e.value) == "invalid utf-8: " + detail
    assert getattr(s, "get_" + name)() == b"old"


# ---- size, resize, reset -------------------------------------------------------------------

def test_resize_keeps_slots_below_the_new_size():
    s = record(3)
    s.set_int(1, 7)
    s.resize(2)
    s.resize(4)
    assert s.size() == 4
    assert s.get_int(1) == 7
    assert [s.is_empty(i) for i in range(4)] == [True, False, True, True]
    with pytest.raises(Exception, match=r"^field 1 is not double \(is Int\)$"):
        s.get_double(1)
    with pytest.raises(Exception, match=r"^field 3 is not int \(is Empty\)$"):
        s.get_int(3)


def test_resize_to_a_dropped_slot_brings_it_back_empty():
    s = record(2)
    s.set_string(1, b"x")
    s.resize(1)
    s.resize(2)
    assert s.is_empty(1)
    s.resize(0)
    assert s.size() == 0


def test_resize_to_the_same_size_keeps_everything():
    s = record(2)
    s.set_double(0, 1.5)
    s.resize(2)
    assert s.get_double(0) == 1.5


def test_reset_keeps_the_header():
    s = record(2)
    s.set_market(b"SZ")
    s.set_stock_code(b"000001")
    s.set_time_tag(123)
    s.set_meta_id(-5)
    s.set_namespace(1)
    s.set_granularity(300)
    s.set_int(0, 1)
    s.reset()
    assert s.size() == 0
    assert (s.get_market(), s.get_stock_code(), s.get_time_tag(), s.get_meta_id(), s.get_namespace(),
            s.get_granularity()) == (b"SZ", b"000001", 123, -5, 1, 300)
    s.resize(1)
    assert s.is_empty(0)


def test_resize_beyond_memory_fails_the_call():
    s = record(2)
    s.set_int(0, 1)
    sizes = [2**64 - 1, 2**62]
    if "libasan" not in os.environ.get("LD_PRELOAD", ""):
        sizes.append(2**50)  # below the vector's limit: a failed allocation (aborts under ASan)
    for n in sizes:
        with pytest.raises(MemoryError):
            s.resize(n)
    assert s.size() == 2 and s.get_int(0) == 1


# ---- typed slots ---------------------------------------------------------------------------

@pytest.mark.parametrize("name,word,setter,getter,value,expected", KINDS, ids=[k[0] for k in KINDS])
def test_slot_round_trip(name, word, setter, getter, value, expected):
    s = record(2)
    assert getattr(s, setter)(1, value) is None
    got = getattr(s, getter)(1)
    assert got == expected
    assert type(got) is type(expected)
    if isinstance(got, list):
        assert all(type(g) is type(e) for g, e in zip(got, expected))
    assert s.is_empty(0) and not s.is_empty(1)
    assert s.size() == 2  # setters never change the size


MISMATCHES = [(stored, word, getter) for stored in ["Empty"] + [k[0] for k in KINDS] for word, getter in GETTERS
              if (stored, word) not in {(k[0], k[1]) for k in KINDS}]


@pytest.mark.parametrize("stored,word,getter", MISMATCHES)
def test_getter_on_another_kind(stored, word, getter):
    s = record(3)
    store(s, stored, 2)
    with pytest.raises(Exception) as e:
        getattr(s, getter)(2)
    assert type(e.value) is Exception
    assert str(e.value) == f"field 2 is not {word} (is {stored})"


@pytest.mark.parametrize("call", [lambda s, p: getattr(s, g)(p) for _, g in GETTERS]
                         + [lambda s, p: getattr(s, st)(p, v) for st, v in SETTERS]
                         + [lambda s, p: s.is_empty(p)],
                         ids=[g for _, g in GETTERS] + [st for st, _ in SETTERS] + ["is_empty"])
@pytest.mark.parametrize("size,pos", [(3, 5), (3, 3), (0, 0), (1, 2**64 - 1)])
def test_position_not_below_size(call, size, pos):
    s = record(size)
    with pytest.raises(Exception) as e:
        call(s, pos)
    assert type(e.value) is Exception
    assert str(e.value) == f"Invalid field length {size} (pos {pos})"


@pytest.mark.parametrize("setter,bad", [
    ("set_string", b"\xff"),
    ("set_string_vector", [b"ok", b"\xff"]),
])
def test_position_check_comes_before_the_text_check(setter, bad):
    s = record(3)
    with pytest.raises(Exception, match=r"^Invalid field length 3 \(pos 5\)$"):
        getattr(s, setter)(5, bad)


@pytest.mark.parametrize("setter,bad,error", [
    ("set_string", "text", TypeError),
    ("set_int", 2**31, OverflowError),
    ("set_int_32_vector", "ab", TypeError),
])
def test_argument_errors_come_before_the_position_check(setter, bad, error):
    s = record(3)
    with pytest.raises(error):
        getattr(s, setter)(5, bad)


def test_a_setter_replaces_the_kind():
    s = record(2)
    s.set_int(1, 7)
    s.set_string(1, b"x")
    assert s.get_string(1) == b"x"
    with pytest.raises(Exception, match=r"^field 1 is not int \(is String\)$"):
        s.get_int(1)
    s.set_int_64_vector(1, [])
    assert s.get_int_64_vector(1) == []


@pytest.mark.parametrize("value", [0.0, -0.0, float("inf"), float("-inf"), float("nan"),
                                   5e-324, 1.7976931348623157e308])
def test_double_slots_keep_the_bits(value):
    s = record(2)
    s.set_double(0, value)
    s.set_double_vector(1, [value, 1.0])
    bits = struct.pack("<d", value)
    assert struct.pack("<d", s.get_double(0)) == bits
    assert struct.pack("<d", s.get_double_vector(1)[0]) == bits


@pytest.mark.parametrize("setter,getter,old,bad,detail", [
    ("set_string", "get_string", b"old", b"\xe4\xb8", "incomplete utf-8 byte sequence from index 0"),
    ("set_string", "get_string", b"old", b"\x80", "invalid utf-8 sequence of 1 bytes from index 0"),
    ("set_string_vector", "get_string_vector", [b"old"], [b"ok", b"\xff"],
     "invalid utf-8 sequence of 1 bytes from index 0"),
    ("set_string_vector", "get_string_vector", [b"old"], [b"ok", [0x61, 0xFF]],
     "invalid utf-8 sequence of 1 bytes from index 1"),
    ("set_string_vector", "get_string_vector", [b"old"], [bytearray(b"\xf0\x9f")],
     "incomplete utf-8 byte sequence from index 0"),
])
def test_invalid_text_leaves_the_slot(setter, getter, old, bad, detail):
    s = record(1)
    getattr(s, setter)(0, old)
    with pytest.raises(Exception) as e:
        getattr(s, setter)(0, bad)
    assert type(e.value) is Exception
    assert str(e.value) == "invalid utf-8: " + detail
    assert getattr(s, getter)(0) == old


@pytest.mark.parametrize("setter,bad,error", [
    ("set_int", 2**31, OverflowError),
    ("set_int", 1.5, TypeError),
    ("set_int_32_vector", [1, 2**31], OverflowError),
    ("set_int_32_vector", [1, None], TypeError),
    ("set_double_vector", [1.0, "x"], TypeError),
    ("set_string_vector", [b"a", [256]], OverflowError),
    ("set_string", "x", TypeError),
])
def test_argument_error_leaves_the_slot(setter, bad, error):
    s = record(1)
    s.set_int_64(0, 99)
    with pytest.raises(error):
        getattr(s, setter)(0, bad)
    assert s.get_int_64(0) == 99


@pytest.mark.parametrize("setter,getter,value", [
    ("set_int_32_vector", "get_int_32_vector", [1, 2]),
    ("set_int_64_vector", "get_int_64_vector", [1, 2]),
    ("set_double_vector", "get_double_vector", [1.0, 2.0]),
    ("set_string_vector", "get_string_vector", [b"a", b"b"]),
])
def test_getters_return_fresh_lists(setter, getter, value):
    s = record(1)
    given = list(value)
    getattr(s, setter)(0, given)
    given.append(given[0])  # the record took a copy
    first = getattr(s, getter)(0)
    second = getattr(s, getter)(0)
    assert first == second == value
    assert first is not second
    first.clear()
    assert getattr(s, getter)(0) == value


# ---- copy ------------------------------------------------------------------------------------

def filled():
    b = record(4)
    b.set_meta_id(-3)
    b.set_namespace(1)
    b.set_time_tag(2**63)
    b.set_granularity(86400)
    b.set_market(b"SH")
    b.set_stock_code(b"600000")
    b.set_int(0, 1)
    b.set_string_vector(1, [b"x", b"y"])
    b.set_double_vector(2, [0.5])
    return b


def snapshot(s):
    slots = []
    for i in range(s.size()):
        if s.is_empty(i):
            slots.append(None)
            continue
        for _, _, _, getter, _, _ in KINDS:
            try:
                slots.append((getter, getattr(s, getter)(i)))
                break
            except Exception:
                pass
    return (s.get_meta_id(), s.get_namespace(), s.get_time_tag(), s.get_granularity(), s.get_market(),
            s.get_stock_code(), slots)


def test_copy_replaces_everything():
    a = record(9)
    a.set_market(b"old")
    a.set_int(8, 5)
    b = filled()
    assert a.copy(b) is None
    assert a.size() == b.size() == 4
    assert snapshot(a) == snapshot(b)


def test_copy_is_deep_and_independent():
    a, b = StructValue(), filled()
    a.copy(b)
    expected = snapshot(a)
    b.set_string_vector(1, [b"changed"])
    b.set_double_vector(2, [9.0])
    b.set_market(b"SZ")
    b.set_meta_id(1)
    b.resize(1)
    assert snapshot(a) == expected
    a.set_int(0, 2)
    assert b.get_int(0) == 1


def test_copy_of_an_empty_record():
    a = filled()
    a.copy(StructValue())
    assert snapshot(a) == snapshot(StructValue())


def test_methods_and_their_docs():
    names = [n for n in vars(StructValue) if not n.startswith("__")]
    assert names == [
        "get_meta_id", "set_meta_id", "get_namespace", "set_namespace", "get_time_tag", "set_time_tag",
        "get_granularity", "set_granularity", "get_market", "set_market", "get_stock_code", "set_stock_code",
        "size", "reset", "resize", "copy", "is_empty", "get_int", "set_int", "get_double", "set_double",
        "get_string", "set_string", "get_int_64", "set_int_64", "get_int_32_vector", "set_int_32_vector",
        "get_double_vector", "set_double_vector", "get_string_vector", "set_string_vector",
        "get_int_64_vector", "set_int_64_vector"]
    for name in names:
        doc = getattr(StructValue, name).__doc__
        if name in ("size", "reset", "resize", "copy", "is_empty"):
            assert doc and len(doc.strip().splitlines()) == 1, name
        else:  # the accessors: what the slot or header field holds
            assert doc.startswith(("Returns ", "Sets ", "Stores ")), name


# ---- a round-trip property ----------------------------------------------------------------------

try:
    from hypothesis import given, strategies as st
except ImportError:  # the property needs hypothesis; the tables above still run
    given = None

if given is not None:
    i32 = st.integers(-2**31, 2**31 - 1)
    i64 = st.integers(-2**63, 2**63 - 1)
    f64 = st.floats(allow_nan=False)
    text = st.text().map(lambda t: t.encode())
    SLOT = st.one_of(
        st.none(),
        st.tuples(st.just("int"), i32),
        st.tuples(st.just("double"), f64),
        st.tuples(st.just("string"), text),
        st.tuples(st.just("int32_vector"), st.lists(i32, max_size=5)),
        st.tuples(st.just("double_vector"), st.lists(f64, max_size=5)),
        st.tuples(st.just("string_vector"), st.lists(text, max_size=5)),
        st.tuples(st.just("int64"), i64),
        st.tuples(st.just("int64_vector"), st.lists(i64, max_size=5)),
    )
    ACCESSOR = {"int": "int", "double": "double", "string": "string", "int64": "int_64",
                "int32_vector": "int_32_vector", "double_vector": "double_vector",
                "string_vector": "string_vector", "int64_vector": "int_64_vector"}

    @given(slots=st.lists(SLOT, max_size=12), meta_id=i32, time_tag=st.integers(0, 2**64 - 1),
           market=text, extra=st.integers(0, 3))
    def test_slots_round_trip(slots, meta_id, time_tag, market, extra):
        s = StructValue()
        s.resize(len(slots) + extra)
        s.set_meta_id(meta_id)
        s.set_time_tag(time_tag)
        s.set_market(market)
        for pos, slot in enumerate(slots):
            if slot is not None:
                getattr(s, "set_" + ACCESSOR[slot[0]])(pos, slot[1])
        c = StructValue()
        c.copy(s)
        for r in (s, c):
            assert r.size() == len(slots) + extra
            assert (r.get_meta_id(), r.get_time_tag(), r.get_market()) == (meta_id, time_tag, market)
            for pos, slot in enumerate(slots + [None] * extra):
                assert r.is_empty(pos) == (slot is None)
                if slot is not None:
                    assert getattr(r, "get_" + ACCESSOR[slot[0]])(pos) == slot[1]
else:
    def test_slots_round_trip():
        pytest.skip("hypothesis is not installed")
