"""The binding conventions, seen through StructValue: argument matching,
argument conversion, the borrow rules and the error forms."""
import functools
import math
import operator
import os
import subprocess
import sys

import pytest

import vederuriv
from vederuriv import StructValue

OUT_OF_RANGE = "out of range integral type conversion attempted"


@pytest.fixture
def sv():
    s = StructValue()
    s.resize(3)
    return s


def interpreter_message(fn, *args):
    """The interpreter's own message for a conversion it refuses."""
    with pytest.raises(TypeError) as e:
        fn(*args)
    return str(e.value)


class Index:
    """An integer-like object that is not an int."""

    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


class Real:
    def __init__(self, v):
        self.v = v

    def __float__(self):
        return self.v


# ---- matching arguments --------------------------------------------------------------

@pytest.mark.parametrize("call,message", [
    (lambda s: StructValue(1),
     "StructValue.__new__() takes 0 positional arguments but 1 was given"),
    (lambda s: StructValue(1, 2),
     "StructValue.__new__() takes 0 positional arguments but 2 were given"),
    (lambda s: StructValue(x=1),
     "StructValue.__new__() got an unexpected keyword argument 'x'"),
    (lambda s: s.get_int(),
     "StructValue.get_int() missing 1 required positional argument: 'pos'"),
    (lambda s: s.set_int(),
     "StructValue.set_int() missing 2 required positional arguments: 'pos' and 'v'"),
    (lambda s: s.set_int(v=1),
     "StructValue.set_int() missing 1 required positional argument: 'pos'"),
    (lambda s: s.set_int(0),
     "StructValue.set_int() missing 1 required positional argument: 'v'"),
    (lambda s: s.get_int(0, 1),
     "StructValue.get_int() takes 1 positional arguments but 2 were given"),
    (lambda s: s.set_int(0, 1, 2),
     "StructValue.set_int() takes 2 positional arguments but 3 were given"),
    (lambda s: s.set_meta_id(1, 2),
     "StructValue.set_meta_id() takes 1 positional arguments but 2 were given"),
    (lambda s: s.set_int(0, pos=1),
     "StructValue.set_int() got multiple values for argument 'pos'"),
    (lambda s: s.set_int(0, 1, w=1),
     "StructValue.set_int() got an unexpected keyword argument 'w'"),
    (lambda s: s.get_int(Pos=0),
     "StructValue.get_int() got an unexpected keyword argument 'Pos'"),
    # Too many positional arguments is reported before any keyword.
    (lambda s: s.set_int(0, 1, 2, w=1),
     "StructValue.set_int() takes 2 positional arguments but 3 were given"),
    # Matching comes before borrowing and before converting.
    (lambda s: s.copy(s, s),
     "StructValue.copy() takes 1 positional arguments but 2 were given"),
    (lambda s: s.set_int(1.5),
     "StructValue.set_int() missing 1 required positional argument: 'v'"),
])
def test_argument_matching(sv, call, message):
    with pytest.raises(TypeError) as e:
        call(sv)
    assert type(e.value) is TypeError
    assert str(e.value) == message


@pytest.mark.skipif(not hasattr(vederuriv, "encode_raw_frame"), reason="no module function with defaults yet")
@pytest.mark.parametrize("call,message", [
    (lambda: vederuriv.encode_raw_frame(),
     "encode_raw_frame() missing 3 required positional arguments: 'cmd', 'seq', and 'body'"),
    (lambda: vederuriv.encode_raw_frame(1),
     "encode_raw_frame() missing 2 required positional arguments: 'seq' and 'body'"),
    (lambda: vederuriv.encode_raw_frame(1, 2, b"", 4, 0, 9),
     "encode_raw_frame() takes from 3 to 5 positional arguments but 6 were given"),
    (lambda: vederuriv.encode_raw_frame(1, 2, b"", cmd=1),
     "encode_raw_frame() got multiple values for argument 'cmd'"),
])
def test_argument_matching_of_a_module_function(call, message):
    with pytest.raises(TypeError) as e:
        call()
    assert str(e.value) == message


@pytest.mark.parametrize("method", ["get_meta_id", "size", "reset", "get_market"])
def test_methods_without_parameters_refuse_arguments(sv, method):
    fn = getattr(sv, method)
    for args, kwargs, message in [
            ((1,), {}, "takes 0 positional arguments but 1 was given"),
            ((1, 2), {}, "takes 0 positional arguments but 2 were given"),
            ((), {"x": 1}, "got an unexpected keyword argument 'x'")]:
        with pytest.raises(TypeError) as e:
            fn(*args, **kwargs)
        assert str(e.value) == f"StructValue.{method}() {message}"


def test_keywords_fill_parameters(sv):
    sv.set_int(v=5, pos=1)
    assert sv.get_int(pos=1) == sv.get_int(1) == 5
    sv.set_int(2, v=6)
    assert sv.get_int(2) == 6


# The interpreter reaches a method by several routes (bound or through the
# class, keywords written out, unpacked from a dict or named by a string built
# at run time, through functools.partial): each passes its arguments in its own
# form, and every one must match as a plain call does.
@pytest.mark.parametrize("call", [
    lambda s: s.set_int(1, 7),
    lambda s: StructValue.set_int(s, 1, 7),
    lambda s: StructValue.set_int(s, 1, v=7),
    lambda s: s.set_int(**{"v": 7, "pos": 1}),
    lambda s: s.set_int(1, **{"".join(["v"]): 7}),
    lambda s: s.set_int(*[1, 7], **{}),
    lambda s: functools.partial(s.set_int, 1)(v=7),
    lambda s: functools.partial(StructValue.set_int, s)(*(1, 7)),
])
def test_every_calling_route_matches_alike(sv, call):
    assert call(sv) is None
    assert sv.get_int(1) == 7


@pytest.mark.parametrize("call,message", [
    (lambda s: StructValue.set_int(s, 0, pos=1),
     "StructValue.set_int() got multiple values for argument 'pos'"),
    (lambda s: s.set_int(**{"pos": 0, "".join(["w"]): 1}),
     "StructValue.set_int() got an unexpected keyword argument 'w'"),
    (lambda s: functools.partial(s.set_int, 0)(1, 2),
     "StructValue.set_int() takes 2 positional arguments but 3 were given"),
    (lambda s: StructValue.get_int(s),
     "StructValue.get_int() missing 1 required positional argument: 'pos'"),
])
def test_every_calling_route_reports_alike(sv, call, message):
    with pytest.raises(TypeError) as e:
        call(sv)
    assert str(e.value) == message


# ---- integer conversions ---------------------------------------------------------------

def _set_v(method, v):
    def call(s):
        if method in ("set_int", "set_int_64"):
            getattr(s, method)(0, v)
        else:
            getattr(s, method)(v)
    return call


@pytest.mark.parametrize("method,lo,hi", [
    ("set_meta_id", -2**31, 2**31 - 1),
    ("set_granularity", -2**31, 2**31 - 1),
    ("set_namespace", 0, 2**16 - 1),
    ("set_int", -2**31, 2**31 - 1),
])
def test_narrow_integer_range(sv, method, lo, hi):
    for v in (lo, hi):
        _set_v(method, v)(sv)
    for v in (lo - 1, hi + 1, 2**63 - 1, -2**63):
        with pytest.raises(OverflowError) as e:
            _set_v(method, v)(sv)
        assert str(e.value) == OUT_OF_RANGE  # not wrapped with the argument name
    for v in (2**63, -2**63 - 1, 2**100):
        # Beyond signed 64 bits the interpreter's own OverflowError.
        with pytest.raises(OverflowError) as e:
            _set_v(method, v)(sv)
        assert str(e.value) != OUT_OF_RANGE
        assert not str(e.value).startswith("argument")


@pytest.mark.parametrize("method,lo,hi", [
    ("set_int_64", -2**63, 2**63 - 1),
    ("set_time_tag", 0, 2**64 - 1),
    ("resize", 0, None),
])
def test_wide_integer_range(sv, method, lo, hi):
    _set_v(method, lo)(sv)
    if hi is not None:
        _set_v(method, hi)(sv)
    beyond = [lo - 1] + ([hi + 1] if hi is not None else [2**64])
    for v in beyond:
        with pytest.raises(OverflowError) as e:
            _set_v(method, v)(sv)
        assert str(e.value) != OUT_OF_RANGE
        assert not str(e.value).startswith("argument")


@pytest.mark.parametrize("call", [
    lambda s: s.get_int(-1),
    lambda s: s.is_empty(-1),
    lambda s: s.set_int(-1, 0),
])
def test_negative_position_is_the_interpreters_overflow(sv, call):
    with pytest.raises(OverflowError) as e:
        call(sv)
    assert not str(e.value).startswith("argument")


@pytest.mark.parametrize("value", [1.0, 1.5, "1", b"1", None, [1], 1j])
@pytest.mark.parametrize("call,param", [
    (lambda s, v: s.set_int(0, v), "v"),
    (lambda s, v: s.set_int_64(0, v), "v"),
    (lambda s, v: s.set_meta_id(v), "v"),
    (lambda s, v: s.set_namespace(v), "v"),
    (lambda s, v: s.set_time_tag(v), "v"),
    (lambda s, v: s.resize(v), "sz"),
    (lambda s, v: s.get_int(v), "pos"),
    (lambda s, v: s.set_string(v, b"x"), "pos"),
])
def test_non_integer_is_wrapped_with_the_parameter_name(sv, call, param, value):
    expected = interpreter_message(operator.index, value)
    with pytest.raises(TypeError) as e:
        call(sv, value)
    assert type(e.value) is TypeError
    assert str(e.value) == f"argument '{param}': {expected}"


@pytest.mark.parametrize("call,read", [
    (lambda s, v: s.set_int(0, v), lambda s: s.get_int(0)),
    (lambda s, v: s.set_int_64(0, v), lambda s: s.get_int_64(0)),
    (lambda s, v: s.set_meta_id(v), lambda s: s.get_meta_id()),
    (lambda s, v: s.set_granularity(v), lambda s: s.get_granularity()),
    (lambda s, v: s.set_namespace(v), lambda s: s.get_namespace()),
    (lambda s, v: s.set_time_tag(v), lambda s: s.get_time_tag()),
    (lambda s, v: s.resize(v), lambda s: s.size()),
    (lambda s, v: s.set_int_32_vector(0, [v]), lambda s: s.get_int_32_vector(0)[0]),
])
@pytest.mark.parametrize("value,expected", [(Index(2), 2), (True, 1), (False, 0)])
def test_integer_like_objects_are_accepted(sv, call, read, value, expected):
    call(sv, value)
    got = read(sv)
    assert type(got) is int
    assert got == expected


def test_index_position(sv):
    sv.set_int(Index(2), 9)
    assert sv.get_int(Index(2)) == 9
    assert sv.is_empty(Index(0))


def test_index_out_of_range_is_unwrapped(sv):
    with pytest.raises(OverflowError, match=f"^{OUT_OF_RANGE}$"):
        sv.set_int(0, Index(2**31))


# ---- floats ------------------------------------------------------------------------------

@pytest.mark.parametrize("value,expected", [
    (1, 1.0), (-3, -3.0), (2**53 + 1, float(2**53 + 1)), (True, 1.0), (Real(2.5), 2.5), (Index(4), 4.0),
    (float("inf"), float("inf")),
])
def test_float_parameter_accepts(sv, value, expected):
    sv.set_double(0, value)
    got = sv.get_double(0)
    assert type(got) is float and got == expected
    sv.set_double_vector(1, [value])
    assert sv.get_double_vector(1) == [expected]


@pytest.mark.parametrize("value", ["1.0", b"1", None, [1.0], 1j])
def test_float_parameter_refuses(sv, value):
    expected = interpreter_message(math.sqrt, value)
    with pytest.raises(TypeError) as e:
        sv.set_double(0, value)
    assert str(e.value) == f"argument 'v': {expected}"


def test_float_too_large_int_is_the_interpreters_overflow(sv):
    with pytest.raises(OverflowError) as e:
        sv.set_double(0, 2**1024)
    assert not str(e.value).startswith("argument")


# ---- byte strings ------------------------------------------------------------------------

@pytest.mark.parametrize("value,type_name", [
    ("ab", "str"), (bytearray(b"ab"), "bytearray"), (memoryview(b"ab"), "memoryview"),
    ([97, 98], "list"), (None, "NoneType"), (1, "int"),
])
@pytest.mark.parametrize("call", [
    lambda s, v: s.set_market(v),
    lambda s, v: s.set_stock_code(v),
    lambda s, v: s.set_string(0, v),
])
def test_bytes_parameter_refuses(sv, call, value, type_name):
    with pytest.raises(TypeError) as e:
        call(sv, value)
    assert str(e.value) == f"argument 'v': '{type_name}' object cannot be converted to 'PyBytes'"


def test_bytes_subclass_is_accepted(sv):
    class B(bytes):
        pass

    sv.set_market(B(b"SH"))
    sv.set_string(0, B(b"x"))
    assert sv.get_market() == b"SH"
    assert type(sv.get_market()) is bytes
    assert sv.get_string(0) == b"x"


# ---- lists ------------------------------------------------------------------------------

class Seq:
    """A sequence that is neither list nor tuple."""

    def __init__(self, items):
        self.items = list(items)

    def __len__(self):
        return len(self.items)

    def __getitem__(self, i):
        return self.items[i]


LIST_SETTERS = [
    ("set_int_32_vector", "get_int_32_vector", [1, -2, 3]),
    ("set_int_64_vector", "get_int_64_vector", [1, -2, 2**40]),
    ("set_double_vector", "get_double_vector", [1.5, -2.0, 3.25]),
    ("set_string_vector", "get_string_vector", [b"a", b"", b"bc"]),
]


@pytest.mark.parametrize("setter,getter,items", LIST_SETTERS)
@pytest.mark.parametrize("wrap", [
    list, tuple, Seq, lambda xs: vederuriv.StructValueVector(xs), lambda xs: vederuriv.Int32Vector(xs),
], ids=["list", "tuple", "sequence", "StructValueVector", "Int32Vector"])
def test_list_parameter_accepts_sequences(sv, setter, getter, items, wrap):
    getattr(sv, setter)(0, wrap(items))
    got = getattr(sv, getter)(0)
    assert type(got) is list
    assert got == items


def test_list_parameter_accepts_range_and_bytes(sv):
    sv.set_int_32_vector(0, range(3))
    assert sv.get_int_32_vector(0) == [0, 1, 2]
    sv.set_int_64_vector(0, b"\x01\x02")  # bytes is a sequence of ints
    assert sv.get_int_64_vector(0) == [1, 2]
    sv.set_int_32_vector(0, [])
    assert sv.get_int_32_vector(0) == []


@pytest.mark.parametrize("setter", [s for s, _, _ in LIST_SETTERS])
@pytest.mark.parametrize("value,message", [
    ("ab", "Can't extract `str` to `Vec`"),
    ("", "Can't extract `str` to `Vec`"),
    ({1}, "'set' object cannot be converted to 'Sequence'"),
    (frozenset(), "'frozenset' object cannot be converted to 'Sequence'"),
    ({1: 2}, "'dict' object cannot be converted to 'Sequence'"),
    (1, "'int' object cannot be converted to 'Sequence'"),
    (None, "'NoneType' object cannot be converted to 'Sequence'"),
    (iter([1]), "'list_iterator' object cannot be converted to 'Sequence'"),
])
def test_list_parameter_refuses(sv, setter, value, message):
    with pytest.raises(TypeError) as e:
        getattr(sv, setter)(0, value)
    assert str(e.value) == f"argument 'v': {message}"


@pytest.mark.parametrize("setter,items,error,message", [
    ("set_int_32_vector", [1, 1.5], TypeError,
     "argument 'v': 'float' object cannot be interpreted as an integer"),
    ("set_int_32_vector", [1, "2"], TypeError,
     "argument 'v': 'str' object cannot be interpreted as an integer"),
    ("set_int_32_vector", [1, 2**31], OverflowError, OUT_OF_RANGE),
    ("set_int_32_vector", [-2**31 - 1], OverflowError, OUT_OF_RANGE),
    ("set_int_64_vector", [2**63], OverflowError, None),
    ("set_double_vector", [1.0, "x"], TypeError, None),
    ("set_string_vector", [b"a", "b"], TypeError, "argument 'v': Can't extract `str` to `Vec`"),
    ("set_string_vector", [b"a", 5], TypeError, "argument 'v': 'int' object cannot be converted to 'Sequence'"),
    ("set_string_vector", [b"a", {1}], TypeError, "argument 'v': 'set' object cannot be converted to 'Sequence'"),
    ("set_string_vector", [[256]], OverflowError, OUT_OF_RANGE),
    ("set_string_vector", [[-1]], OverflowError, OUT_OF_RANGE),
    ("set_string_vector", [[1.0]], TypeError,
     "argument 'v': 'float' object cannot be interpreted as an integer"),
])
def test_list_item_errors(sv, setter, items, error, message):
    with pytest.raises(error) as e:
        getattr(sv, setter)(0, items)
    assert type(e.value) is error
    if message is not None:
        assert str(e.value) == message
    elif error is TypeError:
        assert str(e.value).startswith("argument 'v': ")
    else:
        assert not str(e.value).startswith("argument")


@pytest.mark.parametrize("item,expected", [
    (b"hi", b"hi"),
    (bytearray(b"hi"), b"hi"),
    ([104, 105], b"hi"),
    ((104, 105), b"hi"),
    ([], b""),
    ([0, 0x7F], b"\x00\x7f"),
    (Seq([0xE4, 0xB8, 0xAD]), "中".encode()),
    ([Index(104)], b"h"),
])
def test_byte_string_list_items(sv, item, expected):
    sv.set_string_vector(0, [item])
    got = sv.get_string_vector(0)
    assert got == [expected]
    assert type(got[0]) is bytes


# ---- module-class arguments ------------------------------------------------------------------

@pytest.mark.parametrize("value,type_name", [(1, "int"), (None, "NoneType"), ([], "list"),
                                             (vederuriv.StructValueVector(), "StructValueVector")])
def test_module_class_parameter_refuses(sv, value, type_name):
    with pytest.raises(TypeError) as e:
        sv.copy(value)
    assert str(e.value) == f"argument 's': '{type_name}' object cannot be converted to 'StructValue'"


# ---- the wrapped TypeError's cause ---------------------------------------------------------

class RaisingIndex:
    def __init__(self, exc):
        self.exc = exc

    def __index__(self):
        raise self.exc


def test_wrapped_type_error_carries_the_first_errors_cause(sv):
    root = ValueError("root")
    first = TypeError("first")
    first.__cause__ = root
    with pytest.raises(TypeError) as e:
        sv.set_int(0, RaisingIndex(first))
    assert str(e.value) == "argument 'v': first"
    assert e.value is not first
    assert e.value.__cause__ is root


def test_wrapped_type_error_without_cause(sv):
    with pytest.raises(TypeError) as e:
        sv.set_int(0, RaisingIndex(TypeError("plain")))
    assert str(e.value) == "argument 'v': plain"
    assert e.value.__cause__ is None


@pytest.mark.parametrize("exc", [ValueError("v"), OverflowError("o"), RuntimeError("r"), KeyError("k")])
def test_other_conversion_errors_pass_unchanged(sv, exc):
    with pytest.raises(type(exc)) as e:
        sv.set_int(0, RaisingIndex(exc))
    assert e.value is exc


# ---- borrowing ---------------------------------------------------------------------------------

class Reentrant:
    """An integer-like object whose conversion runs `action` first."""

    def __init__(self, action, value=0):
        self.action = action
        self.value = value

    def __index__(self):
        self.action()
        return self.value


class ReentrantSeq(Seq):
    def __init__(self, items, action):
        super().__init__(items)
        self.action = action

    def __getitem__(self, i):
        self.action()
        return super().__getitem__(i)


def test_copy_into_itself_is_refused(sv):
    sv.set_int(0, 4)
    with pytest.raises(RuntimeError) as e:
        sv.copy(sv)
    assert str(e.value) == "Already mutably borrowed"
    assert sv.size() == 3 and sv.get_int(0) == 4


@pytest.mark.parametrize("outer,inner,message", [
    # A write holds the record: reading it from the conversion fails ...
    (lambda s, x: s.set_int(0, x), lambda s: s.size(), "Already mutably borrowed"),
    (lambda s, x: s.set_int(x, 1), lambda s: s.get_int(0), "Already mutably borrowed"),
    (lambda s, x: s.resize(x), lambda s: s.get_market(), "Already mutably borrowed"),
    # ... and so does writing it.
    (lambda s, x: s.set_int(0, x), lambda s: s.set_int(1, 1), "Already borrowed"),
    # A read holds the record: writing it from the conversion fails.
    (lambda s, x: s.get_int(x), lambda s: s.set_int(1, 1), "Already borrowed"),
    (lambda s, x: s.is_empty(x), lambda s: s.reset(), "Already borrowed"),
    # Another record copying from the one being written.
    (lambda s, x: s.set_int(0, x), lambda s: StructValue().copy(s), "Already mutably borrowed"),
])
def test_reentry_during_conversion(sv, outer, inner, message):
    sv.set_int(0, 8)
    with pytest.raises(RuntimeError) as e:
        outer(sv, Reentrant(lambda: inner(sv)))
    assert str(e.value) == message
    # The borrow is released: the record reads and writes again.
    assert sv.get_int(0) == 8
    sv.set_int(1, 2)
    assert sv.get_int(1) == 2


def test_reading_during_a_read_is_allowed(sv):
    sv.set_int(1, 5)
    seen = []
    assert sv.get_int(Reentrant(lambda: seen.append(sv.get_int(1)), 1)) == 5
    assert seen == [5]


def test_a_nested_read_ending_keeps_the_outer_read(sv):
    def read_then_write():
        sv.get_int(1)  # a second reader comes and goes
        sv.set_int(1, 6)  # the first reader still holds the record

    sv.set_int(1, 5)
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        sv.get_int(Reentrant(read_then_write, 1))
    assert sv.get_int(1) == 5


def test_reentry_through_sequence_item_access(sv):
    with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
        sv.set_int_32_vector(0, ReentrantSeq([1, 2], lambda: sv.size()))
    assert sv.is_empty(0)
    sv.set_int_32_vector(0, [1])
    assert sv.get_int_32_vector(0) == [1]


def test_list_emptied_during_its_conversion(sv):
    # An item's conversion clears the list being read: no crash, a prefix is taken.
    items = []
    items.extend([Reentrant(items.clear, 1), 2, 3])
    sv.set_int_32_vector(0, items)
    assert sv.get_int_32_vector(0) in ([1], [1, 2, 3])


def test_copy_from_another_record_while_it_is_read(sv):
    # The source is borrowed for reading; a read of it meanwhile is fine.
    other = StructValue()
    other.resize(1)
    other.set_int(0, 3)
    sv.copy(other)
    assert sv.size() == 1 and sv.get_int(0) == 3


# ---- own failures ---------------------------------------------------------------------------------

@pytest.mark.parametrize("call", [
    lambda s: s.get_int(3),
    lambda s: s.get_double(0),
    lambda s: s.set_market(b"\xff"),
])
def test_own_failures_are_plain_exception(sv, call):
    with pytest.raises(Exception) as e:
        call(sv)
    assert type(e.value) is Exception
    assert len(e.value.args) == 1 and isinstance(e.value.args[0], str)


def test_instances_have_no_dict_and_no_weakref(sv):
    import weakref

    with pytest.raises(AttributeError):
        sv.anything = 1
    with pytest.raises(TypeError):
        weakref.ref(sv)


# ---- a thread ended by the interpreter's shutdown ----------------------------------------------

# Run in another process: a daemon thread is inside a call of ours that runs
# Python code (a conversion, an item access, an iteration, a finaliser of a
# converted item being dropped), which asks for the interpreter lock again only
# once the main thread has returned and the interpreter is finalising (a
# __del__ that sleeps in its last collection keeps it there). The interpreter
# then ends the thread where it stands; the call must neither crash nor touch
# Python on the way, and leave the exit to the interpreter.
ENDED_IN_A_CONVERSION = """
import gc, os, sys, threading, time
import vederuriv as v


class SlowFinalisation:
    # Its own references: the module's globals may be gone by then.
    def __del__(self, sleep=time.sleep, write=os.write):
        sleep(2)
        write(1, b"finalised\\n")


class SlowIndex:
    def __index__(self):
        time.sleep(1)
        return 0


class SlowSequence:
    # A sequence without __iter__: iteration goes through __getitem__.
    def __init__(self, item, n=2):
        self.item, self.n = item, n

    def __len__(self):
        return self.n

    def __getitem__(self, i, sleep=time.sleep):
        if i >= self.n:
            raise IndexError
        sleep(1)
        return self.item()


def slow_generator(item, sleep=time.sleep):
    yield item()
    sleep(1)
    yield item()


class SlowlyDropped(bytes):
    def __del__(self, sleep=time.sleep):
        sleep(1)


gc.disable()
slow = SlowFinalisation()
slow.cycle = slow
del slow
sv = v.StructValue()
sv.resize(1)
key = v.VossertStructValueKey()
calls = {
    "method": lambda: sv.get_int(SlowIndex()),
    "property": lambda: setattr(key, "revision", SlowIndex()),
    "function": lambda: v.read_meta(SlowIndex()),
    "sequence item": lambda: v.read_sv(0, 0, SlowSequence(lambda: b"SH"), [b"1"], b"g::x", [], 0, 0, 0, 0),
    "records of a sequence": lambda: v.write_sv(0, SlowSequence(v.StructValue)),
    "iteration": lambda: v.TCDataCommunication().assign_task_keys(
        {v.StructValueKey(): slow_generator(int)}),
    "finaliser of a dropped item": lambda: v.read_sv(
        0, 0, SlowSequence(lambda: SlowlyDropped(b"SH")), [b"1"], b"g::x", [], 0, 0, 0, 0),
}
threading.Thread(target=calls[sys.argv[1]], daemon=True).start()
time.sleep(0.3)
"""


@pytest.mark.parametrize("call", ["method", "property", "function", "sequence item", "records of a sequence",
                                  "iteration", "finaliser of a dropped item"])
def test_a_thread_ended_inside_a_conversion_leaves_the_exit_to_the_interpreter(call):
    from conftest import BUILD_DIR
    done = subprocess.run([sys.executable, "-c", ENDED_IN_A_CONVERSION, call],
                          env=dict(os.environ, PYTHONPATH=str(BUILD_DIR)), capture_output=True, timeout=60)
    assert (done.returncode, done.stdout, done.stderr.decode()) == (0, b"finalised\n", "")


# The calls that park an ended thread pass the interpreter's own errors
# through untouched: each Python error below reaches the caller as it was raised.
class Boom(Exception):
    pass


class FailingSequence:
    def __init__(self, fail_at):
        self.fail_at = fail_at

    def __len__(self):
        return 3

    def __getitem__(self, i):
        if i == self.fail_at:
            raise Boom(f"item {i}")
        if i >= 3:
            raise IndexError
        return b"SH"


def failing_generator():
    yield 1
    raise Boom("generator")


@pytest.mark.parametrize("call,message", [
    (lambda: vederuriv.read_sv(0, 0, FailingSequence(1), [b"1"], b"g::x", [], 0, 0, 0, 0), "item 1"),
    (lambda: vederuriv.write_sv(0, FailingSequence(0)), "item 0"),
    (lambda: vederuriv.TCDataCommunication().assign_task_keys({vederuriv.StructValueKey(): failing_generator()}),
     "generator"),
    (lambda: vederuriv.ATFetchByCodeReq().set_fields(FailingSequence(2)), "item 2"),
], ids=["read_sv markets", "write_sv records", "iteration", "setter"])
def test_python_errors_raised_inside_a_conversion_pass_through(call, message):
    with pytest.raises(Boom) as e:
        call()
    assert str(e.value) == message and e.value.__cause__ is None
