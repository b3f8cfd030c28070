"""TCDataCommunication as a message: prefix accessors, record sets, the
cached catalogue, the wire form and the instance __dict__."""
import struct

import pytest

from helpers.catalog import DOUBLE, INT, INT64, STRING, Column, Meta, Row, group, plain_catalog, stream
from helpers.snappy import compress, decompress
from helpers.tc import blob_field, make_record, prefix, record_view
from vederuriv import IndexSerializer, StructValue, TCDataCommunication

SCHEMAS = [
    Meta(id=7, namespace=0, name=b"global::bars", revision=2,
         fields=[Column(0, b"close", DOUBLE, precision=2), Column(1, b"vol", INT64), Column(2, b"tag", STRING)]),
    Meta(id=1, namespace=5, name=b"private::x", fields=[Column(0, b"n", INT)]),
    Meta(id=3, namespace=2, name=b"two", fields=[Column(0, b"n", INT)]),
]


@pytest.fixture
def ser():
    s = IndexSerializer()
    s.update_schema_from_binary(compress(plain_catalog(SCHEMAS)))
    return s


def bar(i, market=b"SH", code=b"600000"):
    return make_record(0, 7, [("set_double", i + 0.25), ("set_int_64", i), ("set_string", b"t%d" % i)],
                       time_tag=1000 + i, granularity=60, market=market, code=code)


def bar_row(i, market=b"SH", code=b"600000"):
    return Row([i + 0.25, i, b"t%d" % i], time_tag=1000 + i, granularity=60, market=market, stock_code=code)


def views(records):
    return [record_view(r) for r in records]


def test_new_object_encodes_to_zero_prefix_and_empty_blob(ser):
    msg = TCDataCommunication()
    data = msg.encode_string(ser)
    assert data == prefix() + bytes(4)
    back = TCDataCommunication()
    back.decode_string(data, ser)
    assert back.keys() == []
    assert back.decode_to_json(data).endswith(b'"data":{}}')  # the catalogue was cached


def test_prefix_accessors():
    msg = TCDataCommunication()
    assert (msg.get_runtime(), msg.get_category(), msg.get_session_id(), msg.get_status()) == (0, 0, 0, 0)
    msg.set_runtime(255)
    msg.set_category(2**32 - 1)
    msg.set_session_id(-2**63)
    msg.set_status(-1)
    assert (msg.get_runtime(), msg.get_category(), msg.get_session_id(), msg.get_status()) == (255, 2**32 - 1,
                                                                                             -2**63, -1)
    assert not hasattr(msg, "get_error_code") and not hasattr(msg, "set_error_msg")
    with pytest.raises(OverflowError, match="^out of range integral type conversion attempted$"):
        msg.set_runtime(256)


def test_record_sets_keys_all_and_copies():
    msg = TCDataCommunication()
    msg.set_sva(1, 7, [])
    assert msg.keys() == [(1, 7)]
    assert msg.get_sva(1, 7) == [] and msg.all() == []
    assert msg.get_sva(9, 9) == []
    rows = [bar(0), bar(1)]
    msg.set_sva(0, 0xFFFFFFFF, rows)
    msg.set_sva(0, 0xFFFFFFFF, [bar(2)])  # replaces
    rows[0].set_market(b"XX")
    msg.get_sva(0, 0xFFFFFFFF)[0].set_market(b"YY")
    assert msg.keys() == [(0, 0xFFFFFFFF), (1, 7)]
    assert views(msg.all()) == views([bar(2)])
    msg.reset()
    assert msg.keys() == [] and msg.all() == []
    with pytest.raises(TypeError, match="^argument 'data': 'int' object cannot be converted to 'StructValue'$"):
        msg.set_sva(0, 0, [1])
    with pytest.raises(OverflowError):
        msg.set_sva(65536, 0, [])


def test_encode_groups_rows_by_their_own_key(ser):
    msg = TCDataCommunication()
    msg.set_runtime(1)
    msg.set_category(2)
    msg.set_session_id(3)
    msg.set_status(4)
    two = make_record(2, 3, [("set_int", 5)], market=b"M")
    msg.set_sva(1, 7, [bar(0), two, bar(1)])
    data = msg.encode_string(ser)
    head = prefix(1, 2, 3, 4)
    assert data[:len(head)] == head
    (n,) = struct.unpack(">I", data[len(head):len(head) + 4])
    blob = data[len(head) + 4:]
    assert n == len(blob)
    assert decompress(blob) == stream(group(0, 7, SCHEMAS[0].fields, [bar_row(0), bar_row(1)]),
                                      group(2, 3, SCHEMAS[2].fields, [Row([5], market=b"M")]))
    back = TCDataCommunication()
    back.decode_string(data + b"trailing", ser)
    assert back.keys() == [(0, 7), (2, 3)]
    assert views(back.get_sva(0, 7)) == views([bar(0), bar(1)])
    assert (back.get_runtime(), back.get_category(), back.get_session_id(), back.get_status()) == (1, 2, 3, 4)


def test_encode_failure(ser):
    msg = TCDataCommunication()
    msg.set_sva(0, 7, [make_record(0, 7, [("set_int", 1)])])
    with pytest.raises(Exception, match=r"^compress: StructValue field count 1 does not match schema field count 3 "
                                        r"for \(ns=0, meta_id=7\)$"):
        msg.encode_string(ser)


def loaded(ser):
    msg = TCDataCommunication()
    msg.set_sva(0, 7, [bar(0)])
    msg.set_status(9)
    return msg


def test_decode_prefix_failure_changes_nothing(ser):
    msg = loaded(ser)
    with pytest.raises(Exception, match="^BaseCommunication decode: unexpected end of input: needed 4 more bytes$"):
        msg.decode_string(prefix(status=1)[:17], ser)
    assert msg.get_status() == 9 and len(msg.all()) == 1
    with pytest.raises(Exception, match="^BaseCommunication decode: invalid utf-8 in string field$"):
        msg.decode_string(prefix(status=1, error_msg=b"\xff"), ser)
    assert msg.get_status() == 9


def test_decode_blob_failure_keeps_new_prefix(ser):
    msg = loaded(ser)
    with pytest.raises(Exception, match="^TCDataCommunication blob: unexpected end of input: needed 7 more bytes$"):
        msg.decode_string(prefix(status=1) + struct.pack(">I", 10) + b"abc", ser)
    assert msg.get_status() == 1 and len(msg.all()) == 1


def test_decode_decompress_failure_keeps_sets_and_catalogue(ser):
    msg = loaded(ser)
    with pytest.raises(Exception, match="^decompress: snappy: "):
        msg.decode_string(prefix(status=2) + blob_field(b"\x05junk"), ser)
    assert msg.get_status() == 2 and len(msg.all()) == 1
    # no catalogue was cached by the failed call
    with pytest.raises(Exception, match="^decode_to_json requires set_compressor first$"):
        msg.decode_to_json(prefix() + bytes(4))
    empty = IndexSerializer()
    with pytest.raises(Exception, match="^decompress: unknown schema: namespace=0 meta_id=7$"):
        msg.decode_string(loaded(ser).encode_string(ser), empty)


def test_decode_caches_a_copy_of_the_catalogue(ser):
    msg = TCDataCommunication()
    data = loaded(ser).encode_string(ser)
    msg.decode_string(data, ser)
    ser.update_schema_from_binary(b"")  # later changes do not reach the message
    assert b'"name":"bars"' in msg.decode_to_json(data)


def test_reset_keeps_the_cached_catalogue(ser):
    msg = loaded(ser)
    msg.set_compressor(ser)
    msg.reset()
    assert msg.decode_to_json(prefix() + bytes(4)).endswith(b'"data":{}}')


def test_instance_dict_and_properties():
    msg = TCDataCommunication()
    msg.tag = 3
    msg.reset()
    msg.set_status(1)
    assert msg.tag == 3 and msg.__dict__ == {"tag": 3}
    assert msg.disable_load_balance is False and msg.dynamic_load_balance is False
    msg.disable_load_balance = True
    msg.dynamic_load_balance = True
    assert msg.disable_load_balance is True and msg.dynamic_load_balance is True
    with pytest.raises(TypeError, match="^argument 'disable_load_balance': 'int' object cannot be converted to "
                                        "'PyBool'$"):
        msg.disable_load_balance = 1
    with pytest.raises(TypeError, match="^argument 'dynamic_load_balance': "):
        msg.dynamic_load_balance = None
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        del msg.disable_load_balance
    with pytest.raises(AttributeError, match="^attribute 'workers' of 'builtins.TCDataCommunication' objects is "
                                             "not writable$"):
        msg.workers = {}
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        del msg.workers
    assert msg.disable_load_balance is True


def test_reentrant_use_is_refused(ser):
    msg = TCDataCommunication()

    class Sneaky:
        def __index__(self):
            msg.reset()
            return 1

    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        msg.set_sva(Sneaky(), 0, [])
