"""TCDataCommunication.decode_to_json: the message decoded with the cached
catalogue and rendered as JSON text."""
import json
import struct

import pytest

from helpers.catalog import (DOUBLE, INT, INT64, STRING, VDOUBLE, VINT, VSTRING, Column, Meta, Row, group,
                             plain_catalog, stream)
from helpers.snappy import compress
from helpers.tc import blob_field, make_record, prefix, record_view
from vederuriv import IndexSerializer, TCDataCommunication

SCHEMAS = [
    Meta(id=7, namespace=0, name=b"global::bars", revision=3,
         fields=[Column(0, b"close", DOUBLE, precision=2), Column(1, b"code", STRING), Column(2, b"vol", INT64)]),
    Meta(id=2, namespace=0, name=b"plain", fields=[Column(0, b"d", DOUBLE, precision=1), Column(1, b"i", INT),
                                                    Column(2, b"v", VINT)]),
    Meta(id=1, namespace=5, name=b"a::b::priv", revision=0xFFFFFFFF,
         fields=[Column(0, b"vd", VDOUBLE, precision=1), Column(1, b"vs", VSTRING), Column(2, b"o", 9)]),
    Meta(id=4, namespace=7, name=b"private::seven", fields=[Column(0, b"n", INT)]),
]


@pytest.fixture
def ser():
    s = IndexSerializer()
    s.update_schema_from_binary(compress(plain_catalog(SCHEMAS)))
    return s


@pytest.fixture
def msg(ser):
    m = TCDataCommunication()
    m.set_compressor(ser)
    return m


def message_bytes(groups, **pre):
    blob = compress(stream(*groups)) if groups else b""
    return prefix(**pre) + blob_field(blob)


PREFIX_JSON = '{"runtime":0,"category":0,"session_id":0,"status":0,"error_code":0,"error_msg":""'


def test_requires_a_cached_catalogue(ser):
    m = TCDataCommunication()
    data = message_bytes([])
    with pytest.raises(Exception, match="^decode_to_json requires set_compressor first$"):
        m.decode_to_json(data)
    m.set_compressor(ser)
    assert m.decode_to_json(data) == (PREFIX_JSON + ',"data":{}}').encode()


def test_prefix_rendering(msg):
    data = message_bytes([], runtime=255, category=2**32 - 1, session_id=-2**63, status=-1, error_code=-7,
                         error_msg=b"a\"\\\n\x1f\xc3\xa9")
    assert msg.decode_to_json(data) == (
        '{"runtime":255,"category":4294967295,"session_id":-9223372036854775808,"status":-1,"error_code":-7,'
        '"error_msg":"a\\"\\\\\\n\\u001fé","data":{}}').encode()
    assert (msg.get_runtime(), msg.get_status()) == (255, -1)


def test_full_document(msg):
    groups = [
        group(7, 4, SCHEMAS[3].fields, [Row([1]), Row([None], market=b"M")]),
        group(0, 7, SCHEMAS[0].fields, [Row([12.34, b"alias", 2**40], time_tag=2**64 - 1, granularity=2**32 - 1,
                                            market=b"SH", stock_code=b"600000"),
                                        Row([None, None, None], market=b"SZ", stock_code=b"1")]),
        group(5, 1, SCHEMAS[2].fields, [Row([[0.1, -2.5], [b"x", b""], 3], time_tag=5, stock_code=b"c")]),
        group(0, 2, SCHEMAS[1].fields, [Row([0.5, -3, [1, 2]])]),
    ]
    text = msg.decode_to_json(message_bytes(groups))
    assert text == (
        PREFIX_JSON + ',"data":{"global":['
        '{"id":2,"name":"plain","revision":0,"values":['
        '{"market":"","code":"","_stock_code":"","time_tag":0,"granularity":0,"d":0.5,"i":-3,"v":[1,2]}]},'
        '{"id":7,"name":"bars","revision":3,"values":['
        '{"market":"SH","code":"alias","_stock_code":"600000","time_tag":18446744073709551615,'
        '"granularity":4294967295,"close":12.34,"vol":1099511627776},'
        '{"market":"SZ","code":"","_stock_code":"1","time_tag":0,"granularity":0,"close":0.0,"vol":0}]}],'
        '"private":['
        '{"id":1,"name":"priv","revision":4294967295,"values":['
        '{"market":"","code":"c","_stock_code":"c","time_tag":5,"granularity":0,"vd":[0.1,-2.5],"vs":["x",""],'
        '"o":null}]},'
        '{"id":4,"name":"seven","revision":0,"values":['
        '{"market":"","code":"","_stock_code":"","time_tag":0,"granularity":0,"n":1},'
        '{"market":"M","code":"","_stock_code":"","time_tag":0,"granularity":0,"n":0}]}]}}').encode()
    doc = json.loads(text)
    assert list(doc) == ["runtime", "category", "session_id", "status", "error_code", "error_msg", "data"]
    # the records are stored as decode_string would store them
    assert msg.keys() == [(0, 2), (0, 7), (5, 1), (7, 4)]
    assert len(msg.all()) == 6


def test_same_records_as_decode_string(msg, ser):
    rows = [make_record(0, 7, [("set_double", 1.5), ("set_string", b"s"), ("set_int_64", 3)], market=b"SH"),
            make_record(7, 4, [("set_int", 9)], code=b"X")]
    src = TCDataCommunication()
    src.set_sva(0, 0, rows)
    data = src.encode_string(ser)
    plain = TCDataCommunication()
    plain.decode_string(data, ser)
    msg.set_sva(9, 9, rows)
    msg.decode_to_json(data)
    assert msg.keys() == plain.keys()
    assert [record_view(r) for r in msg.all()] == [record_view(r) for r in plain.all()]
    # and the routing takes them
    msg.setup_workers({k: [3] for k in msg.wild_task_keys()})
    out = msg.worker_svm()
    assert list(out) == [3]
    back = TCDataCommunication()
    back.decode_string(out[3], ser)
    assert [record_view(r) for r in back.all()] == [record_view(r) for r in plain.all()]


def stored(msg):
    return msg.get_status(), [record_view(r) for r in msg.all()]


@pytest.fixture
def filled(msg):
    msg.set_status(9)
    msg.set_sva(0, 2, [make_record(0, 2, [("set_double", 1.0), ("set_int", 1), ("set_int_32_vector", [])])])
    return msg


def test_prefix_failure_changes_nothing(filled):
    before = stored(filled)
    with pytest.raises(Exception, match="^BaseCommunication decode: unexpected end of input: needed 1 more bytes$"):
        filled.decode_to_json(b"")
    assert stored(filled) == before


def test_blob_failure_keeps_new_prefix_and_old_records(filled):
    before = stored(filled)
    with pytest.raises(Exception, match="^decode_to_json blob: unexpected end of input: needed 2 more bytes$"):
        filled.decode_to_json(prefix(status=4) + struct.pack(">I", 3) + b"x")
    assert stored(filled) == (4, before[1])


def test_decompress_failure_empties_the_record_sets(filled):
    with pytest.raises(Exception, match="^decode_to_json decompress: unknown schema: namespace=3 meta_id=3$"):
        filled.decode_to_json(message_bytes([group(3, 3, [], [Row([])])], status=5))
    assert stored(filled) == (5, [])
    with pytest.raises(Exception, match="^decode_to_json decompress: snappy: "):
        filled.decode_to_json(prefix() + blob_field(b"\x09abc"))


def test_other_state_is_untouched(filled, ser):
    filled.setup_workers({})
    filled.set_lb_key_mask(True, True, True, True, True)
    filled.disable_load_balance = True
    filled.decode_to_json(message_bytes([]))
    assert filled.disable_load_balance is True
    assert filled.keys() == []


def test_data_must_be_bytes(msg):
    with pytest.raises(TypeError, match="^argument 'data': 'bytearray' object cannot be converted to 'PyBytes'$"):
        msg.decode_to_json(bytearray(message_bytes([])))
