"""TCComplete: the calculator prefix and next_action, their byte form and decoder."""
import struct

import pytest
from hypothesis import given, strategies as st

from vederuriv import TCComplete

PREFIX_FIELDS = ["runtime", "category", "session_id", "status", "error_code", "error_msg"]
FIELDS = PREFIX_FIELDS + ["next_action"]


def prefix(runtime=0, category=0, session_id=0, status=0, error_code=0, error_msg=b""):
    return struct.pack(">BIqiiI", runtime, category, session_id, status, error_code, len(error_msg)) + error_msg


def message(**values):
    m = TCComplete()
    for name, v in values.items():
        getattr(m, "set_" + name)(v)
    return m


def read(m):
    return {name: getattr(m, "get_" + name)() for name in FIELDS}


OLD = dict(runtime=9, category=9, session_id=9, status=9, error_code=9, error_msg=b"old", next_action=9)


def test_new_message():
    m = TCComplete()
    assert read(m) == dict(runtime=0, category=0, session_id=0, status=0, error_code=0, error_msg=b"",
                           next_action=0)
    assert m.encode_string() == bytes(29)


def test_layout():
    m = message(runtime=1, category=1, session_id=2, status=0, error_code=0, error_msg=b"ok", next_action=3)
    assert m.encode_string() == bytes.fromhex(
        "01 00000001 0000000000000002 00000000 00000000 00000002 6F6B 00000003")


EXTREMES = dict(runtime=255, category=4294967295, session_id=-2**63, status=-2**31, error_code=2**31 - 1,
                error_msg="é€😀\n".encode(), next_action=-1)


def test_extremes_round_trip():
    m = message(**EXTREMES)
    data = m.encode_string()
    assert data == prefix(255, 4294967295, -2**63, -2**31, 2**31 - 1, "é€😀\n".encode()) + struct.pack(">i", -1)
    back = TCComplete()
    assert back.decode_string(data) is None
    assert read(back) == EXTREMES


@given(st.integers(0, 255), st.integers(0, 2**32 - 1), st.integers(-2**63, 2**63 - 1),
       st.integers(-2**31, 2**31 - 1), st.integers(-2**31, 2**31 - 1),
       st.text(st.characters(blacklist_categories=("Cs",)), max_size=20),
       st.integers(-2**31, 2**31 - 1))
def test_any_message_round_trips(runtime, category, session_id, status, error_code, text, next_action):
    values = dict(runtime=runtime, category=category, session_id=session_id, status=status,
                  error_code=error_code, error_msg=text.encode(), next_action=next_action)
    back = TCComplete()
    back.decode_string(message(**values).encode_string())
    assert read(back) == values


def test_unsigned_and_signed_reads():
    m = TCComplete()
    m.decode_string(b"\x00" + b"\xff" * 4 + b"\xff" * 8 + bytes(12) + b"\xff\xff\xff\xff")
    assert m.get_category() == 4294967295
    assert m.get_session_id() == -1
    assert m.get_next_action() == -1


def test_trailing_bytes_are_ignored():
    m = TCComplete()
    m.decode_string(prefix(runtime=1, error_msg=b"x") + struct.pack(">i", 5) + b"more bytes")
    assert read(m) == dict(runtime=1, category=0, session_id=0, status=0, error_code=0, error_msg=b"x",
                           next_action=5)


@pytest.mark.parametrize("data, text", [
    (b"", "scalar decode: unexpected end of input: needed 1 more bytes"),
    (prefix()[:3], "scalar decode: unexpected end of input: needed 2 more bytes"),
    (prefix()[:9], "scalar decode: unexpected end of input: needed 4 more bytes"),
    (prefix()[:21], "string decode: unexpected end of input: needed 4 more bytes"),
    (prefix()[:21] + struct.pack(">I", 10) + b"abc", "string decode: unexpected end of input: needed 7 more bytes"),
    (prefix()[:21] + struct.pack(">I", 2) + b"\xe4\xb8", "string decode: invalid utf-8 in string field"),
])
def test_failure_inside_the_prefix_changes_nothing(data, text):
    m = message(**OLD)
    with pytest.raises(Exception) as e:
        m.decode_string(data)
    assert type(e.value) is Exception
    assert str(e.value) == text
    assert read(m) == OLD


@pytest.mark.parametrize("tail, missing", [(b"", 4), (b"\x00\x00\x01", 1)])
def test_failure_inside_next_action_keeps_the_new_prefix(tail, missing):
    m = message(**OLD)
    with pytest.raises(Exception) as e:
        m.decode_string(prefix(1, 2, 3, 4, 5, b"new") + tail)
    assert type(e.value) is Exception
    assert str(e.value) == f"scalar decode: unexpected end of input: needed {missing} more bytes"
    assert read(m) == dict(runtime=1, category=2, session_id=3, status=4, error_code=5, error_msg=b"new",
                           next_action=9)


@pytest.mark.parametrize("name, value", [
    ("runtime", 256), ("runtime", -1), ("category", 2**32), ("category", -1),
    ("status", 2**31), ("error_code", -2**31 - 1), ("next_action", 2**31)])
def test_setter_out_of_range(name, value):
    m = message(**OLD)
    with pytest.raises(OverflowError, match="^out of range integral type conversion attempted$"):
        getattr(m, "set_" + name)(value)
    assert read(m) == OLD


def test_session_id_beyond_64_bits():
    m = message(**OLD)
    with pytest.raises(OverflowError):
        m.set_session_id(2**63)
    assert read(m) == OLD


@pytest.mark.parametrize("value, detail", [
    (b"\xff", "invalid utf-8 sequence of 1 bytes from index 0"),
    (b"ok\xe4\xb8", "incomplete utf-8 byte sequence from index 2")])
def test_error_msg_must_be_utf8(value, detail):
    m = message(**OLD)
    with pytest.raises(Exception) as e:
        m.set_error_msg(value)
    assert type(e.value) is Exception and str(e.value) == f"invalid utf-8: {detail}"
    assert m.get_error_msg() == b"old"


@pytest.mark.parametrize("value, type_name", [("ok", "str"), (bytearray(b"ok"), "bytearray")])
def test_text_and_data_take_only_bytes(value, type_name):
    m = TCComplete()
    with pytest.raises(TypeError) as e:
        m.set_error_msg(value)
    assert str(e.value) == f"argument 'v': '{type_name}' object cannot be converted to 'PyBytes'"
    with pytest.raises(TypeError) as e:
        m.decode_string(value)
    assert str(e.value) == f"argument 'data': '{type_name}' object cannot be converted to 'PyBytes'"


def test_text_signatures():
    assert TCComplete.set_next_action.__text_signature__ == "($self, v)"
    assert TCComplete.get_error_msg.__text_signature__ == "($self)"
    assert TCComplete.encode_string.__text_signature__ == "($self)"
    assert TCComplete.decode_string.__text_signature__ == "($self, data)"
    assert "next_action (i32)" in TCComplete.__doc__
