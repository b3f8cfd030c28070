"""The storage-master client against a test master in another process: the
pool (initialize, start, stop), the handshake, read_meta, the history fetch
and its reply decoding, push and copy, and how each fault leaves the pool."""
import os
import re
import signal
import struct
import subprocess
import sys
import threading
import time

import pytest

import vederuriv
from helpers.catalog import (DOUBLE, INT, INT64, STRING, VDOUBLE, VINT, VINT64, VSTRING, Column, Meta, Row,
                             catalog_blob, group, stream, unscale)
from helpers.frames import frame
from helpers.slices import (block, market_entry, raw_value, request_body, request_id_of, symbol_slice,
                            time_slice)
from helpers.snappy import compress, decompress
from helpers.tc import make_record
from helpers.storage_master import (CMD_ACK, CMD_CATALOG, CMD_CLIENT_ID, CMD_ERROR, CMD_HISTORY, CMD_KEEPALIVE,
                                    CMD_PUSH, MasterProcess, refused_port)
from vederuriv import VossertConfig, VossertStructValueKey

NO_SLAVES = "no slaves connected \u2014 call initialize()+start() first"
NO_MASTERS = "start(): no masters configured \u2014 call initialize(config) first"


def out_of_range(i):
    return f"slave_index {i} out of range (call start() first)"


# Every column type, an unknown type, and scaled Doubles.
ALL = [Column(0, b"i", INT), Column(1, b"d", DOUBLE, precision=2), Column(2, b"s", STRING),
       Column(3, b"vi", VINT), Column(4, b"vd", VDOUBLE, precision=1), Column(5, b"vs", VSTRING),
       Column(6, b"l", INT64), Column(7, b"vl", VINT64), Column(8, b"o", 9), Column(9, b"d12", DOUBLE, precision=12)]
TICKS = [Column(0, b"n", INT), Column(1, b"px", DOUBLE, precision=2)]
SCHEMAS = [
    Meta(id=7, namespace=0, name=b"global::all", revision=1, fields=ALL),
    Meta(id=8, namespace=0, name=b"global::ticks", revision=2, fields=TICKS),
    Meta(id=20, namespace=0, name=b"global::rev", revision=3, fields=TICKS),
    Meta(id=21, namespace=0, name=b"global::rev", revision=5, fields=TICKS),
    Meta(id=23, namespace=0, name=b"global::rev", revision=5, fields=TICKS),
    Meta(id=2, namespace=1, name=b"global::rev", revision=5, fields=TICKS),
    Meta(id=30, namespace=1, name=b"private::ticks", revision=0, fields=TICKS),
    Meta(id=9, namespace=0, name=b"global::bare", revision=0, fields=[]),
]
CATALOG = catalog_blob(SCHEMAS)


# ---- fixtures -----------------------------------------------------------------------------

@pytest.fixture(scope="session")
def master_process():
    p = MasterProcess()
    yield p
    p.close()


@pytest.fixture
def open_master(master_process):
    """Opens masters (a catalogue each, CATALOG by default); every
    connection is dropped and every master closed afterwards."""
    opened = []

    def open_(catalog=CATALOG):
        m = master_process.open(catalog)
        opened.append(m)
        return m

    yield open_
    vederuriv.stop()
    vederuriv.initialize(VossertConfig())
    for m in opened:
        m.close()


def configure(*addresses):
    c = VossertConfig()
    c.masters = list(addresses)
    vederuriv.initialize(c)


@pytest.fixture
def master(open_master):
    """One started master."""
    m = open_master()
    configure(m.address)
    vederuriv.start()
    return m


def read(**kw):
    args = dict(slave_index=0, ns=0, markets=[], symbols=[], meta_name=b"ticks", fields=[],
                revision=0xFFFFFFFF, granularity=0, fromtm=0, totm=0)
    args.update(kw)
    return vederuriv.read_sv(**args)


GETTERS = {INT: "get_int", DOUBLE: "get_double", STRING: "get_string", VINT: "get_int_32_vector",
           VDOUBLE: "get_double_vector", VSTRING: "get_string_vector", INT64: "get_int_64",
           VINT64: "get_int_64_vector"}


def cells(sv, columns):
    return [None if sv.is_empty(i) else getattr(sv, GETTERS[c.type])(i) for i, c in enumerate(columns)]


def head(sv):
    return (sv.get_namespace(), sv.get_meta_id(), sv.get_time_tag(), sv.get_granularity(), sv.get_market(),
            sv.get_stock_code())


def tick(n, px, time_tag=0, market=b"M", code=b"C", meta=8, ns=0):
    return make_record(ns, meta, [("set_int", n), ("set_double", px)], time_tag=time_tag, market=market, code=code)


def ticks_slice(rows, time_tag=5):
    """A time slice of the ticks schema: one market, (code, n, px wire) rows."""
    entry = market_entry(b"M", [r[0] for r in rows],
                         [block(1, INT, [r[1] for r in rows]), block(2, DOUBLE, [r[2] for r in rows])])
    return raw_value(time_slice(0, 8, 60, [(time_tag, [entry])]))


# ---- VossertConfig -------------------------------------------------------------------------

def test_config_properties():
    c = VossertConfig()
    assert (c.log_path, c.masters, c.trellith_alike_markets) == (b"", [], [])
    c.log_path = b"/var/log/x"
    c.masters = [(b"127.0.0.1", 3100), (bytearray(b"::1"), 0), ([104, 111], 65535)]
    c.trellith_alike_markets = [b"SHFE", bytearray(b"DCE")]
    assert c.log_path == b"/var/log/x"
    assert c.masters == [(b"127.0.0.1", 3100), (b"::1", 0), (b"ho", 65535)]
    assert c.trellith_alike_markets == [b"SHFE", b"DCE"]
    c.masters = ((b"h", 1),)
    assert c.masters == [(b"h", 1)]


@pytest.mark.parametrize("value, error, message", [
    ([(b"h", 70000)], OverflowError, "out of range integral type conversion attempted"),
    ([(b"h", -1)], OverflowError, "out of range integral type conversion attempted"),
    ([(b"h", 1, 2)], ValueError, "expected tuple of length 2, but got tuple of length 3"),
    ([b"h"], TypeError, "argument 'v': 'bytes' object cannot be converted to 'PyTuple'"),
    ([[b"h", 1]], TypeError, "argument 'v': 'list' object cannot be converted to 'PyTuple'"),
    ([("h", 1)], TypeError, "argument 'v': Can't extract `str` to `Vec`"),
    ("hosts", TypeError, "argument 'v': Can't extract `str` to `Vec`"),
    (5, TypeError, "argument 'v': 'int' object cannot be converted to 'Sequence'"),
    ([(b"ok", 1), (b"\xff", 2)], Exception, "invalid utf-8: invalid utf-8 sequence of 1 bytes from index 0"),
])
def test_masters_setter_refuses_and_keeps_the_old_list(value, error, message):
    c = VossertConfig()
    c.masters = [(b"old", 1)]
    with pytest.raises(error) as e:
        c.masters = value
    assert str(e.value) == message
    assert c.masters == [(b"old", 1)]


@pytest.mark.parametrize("attr, value, error, message", [
    ("log_path", "x", TypeError, "argument 'v': 'str' object cannot be converted to 'PyBytes'"),
    ("log_path", bytearray(b"x"), TypeError, "argument 'v': 'bytearray' object cannot be converted to 'PyBytes'"),
    ("log_path", b"\xe4\xb8", Exception, "invalid utf-8: incomplete utf-8 byte sequence from index 0"),
    ("trellith_alike_markets", [b"a", "b"], TypeError, "argument 'v': Can't extract `str` to `Vec`"),
    ("trellith_alike_markets", [b"a", b"\xff"], Exception,
     "invalid utf-8: invalid utf-8 sequence of 1 bytes from index 0"),
])
def test_config_setters_refuse(attr, value, error, message):
    c = VossertConfig()
    with pytest.raises(error) as e:
        setattr(c, attr, value)
    assert type(e.value) is error and str(e.value) == message
    assert getattr(c, attr) in (b"", [])


@pytest.mark.parametrize("cls, attr", [(VossertConfig, "masters"), (VossertConfig, "log_path"),
                                       (VossertStructValueKey, "revision")])
def test_properties_cannot_be_deleted(cls, attr):
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        delattr(cls(), attr)


# ---- load_from_json ------------------------------------------------------------------------

OLD = (b"old.log", [(b"old", 1)], [b"OLD"])


@pytest.fixture
def config():
    c = VossertConfig()
    c.log_path, c.masters, c.trellith_alike_markets = OLD
    return c


def state(c):
    return c.log_path, c.masters, c.trellith_alike_markets


@pytest.mark.parametrize("text, expected", [
    ('{"log_path": "/tmp/a.log", "masters": [["10.0.0.1", 3100], ["db", 3101]], "trellith_markets": ["A", "B"]}',
     (b"/tmp/a.log", [(b"10.0.0.1", 3100), (b"db", 3101)], [b"A", b"B"])),
    ("", OLD),
    ('{"masters": [["h", 1]', OLD),
    ('{"a": 1} x', OLD),
    ("\ufeff{}", OLD),
    ("{}", (b"old.log", [], [])),
    ("[1, 2]", (b"old.log", [], [])),
    ("42", (b"old.log", [], [])),
    ('{"log_path": 5, "masters": {"h": 1}, "trellith_markets": "A"}', (b"old.log", [], [])),
    ('{"masters": [["h", 1, "extra", null]]}', (b"old.log", [(b"h", 1)], [])),
    ('{"masters": [["h", 0], ["h", 65535]]}', (b"old.log", [(b"h", 0), (b"h", 65535)], [])),
    ('{"trellith_markets": ["A", 1, null, "B", ["C"]]}', (b"old.log", [], [b"A", b"B"])),
    ('{"log_path": "\\u4e0a"}\n\t ', ("\u4e0a".encode(), [], [])),
    # a NUL is never JSON: the file is read by its full length, not up to the NUL
    ('{"log_path": "new"}\x00 x', OLD),
    ('{"log_path": "new"}\x00', OLD),
    ('{"log_path": "new"}\n\x00\n', OLD),
    # the nesting limit of every JSON reader: 512 levels
    ('{"log_path": "new", "x": ' + "[" * 511 + "]" * 511 + "}", (b"new", [], [])),
    ('{"log_path": "new", "x": ' + "[" * 512 + "]" * 512 + "}", OLD),
    ('{"log_path": "new", "x": ' + "[" * 600 + "]" * 600 + "}", OLD),
    # a number beyond the double range is a number like any other
    ('{"log_path": "new", "x": [1e400, -1e99999, 1%s]}' % ("0" * 400), (b"new", [], [])),
], ids=lambda x: x if len(x) <= 40 else f"{x[:30]}...({len(x)} chars)")
def test_load_from_json(tmp_path, config, text, expected):
    path = tmp_path / "c.json"
    path.write_text(text, encoding="utf-8")
    assert config.load_from_json(bytes(path)) is None
    assert state(config) == expected


@pytest.mark.parametrize("masters, message", [
    ('[["a", 1], "h"]', "load_from_json: master entry not an array"),
    ('[["a", 1], []]', "load_from_json: master[0] not a string"),
    ('[["a", 1], [1, 2]]', "load_from_json: master[0] not a string"),
    ('[["a", 1], ["h"]]', "load_from_json: master[1] not a uint"),
    ('[["a", 1], ["h", 3100.0]]', "load_from_json: master[1] not a uint"),
    ('[["a", 1], ["h", -1]]', "load_from_json: master[1] not a uint"),
    ('[["a", 1], ["h", "3100"]]', "load_from_json: master[1] not a uint"),
    ('[["a", 1], ["h", 18446744073709551616]]', "load_from_json: master[1] not a uint"),
    # Stored truncated, 65537 would have named port 1.
    ('[["a", 1], ["h", 65537]]', "load_from_json: master[1] not a port (0 to 65535)"),
])
def test_a_bad_master_entry_raises_midway(tmp_path, config, masters, message):
    path = tmp_path / "c.json"
    path.write_text('{"log_path": "new.log", "masters": %s, "trellith_markets": ["N"]}' % masters)
    with pytest.raises(Exception) as e:
        config.load_from_json(bytes(path))
    assert type(e.value) is Exception and str(e.value) == message
    # log_path was replaced, the entries before the bad one kept, the markets untouched.
    assert state(config) == (b"new.log", [(b"a", 1)], [b"OLD"])


def test_unreadable_files_raise_and_change_nothing(tmp_path, config):
    missing = tmp_path / "missing.json"
    not_utf8 = tmp_path / "latin1.json"
    not_utf8.write_bytes(b'{"log_path": "\xe9"}')
    cases = [
        (bytes(missing), f"load_from_json read {missing}: No such file or directory (os error 2)"),
        (bytes(tmp_path), f"load_from_json read {tmp_path}: Is a directory (os error 21)"),
        (bytes(not_utf8), f"load_from_json read {not_utf8}: stream did not contain valid UTF-8"),
        # A zero byte is refused before anything is opened: the path up to it exists.
        (bytes(not_utf8) + b"\0.json",
         f"load_from_json read {not_utf8}\0.json: file name contained an unexpected NUL byte"),
    ]
    for path, message in cases:
        with pytest.raises(Exception) as e:
            config.load_from_json(path)
        assert type(e.value) is Exception and str(e.value) == message
        assert state(config) == OLD


def test_load_from_json_arguments(config):
    with pytest.raises(TypeError, match="^argument 'file_path': 'str' object cannot be converted to 'PyBytes'$"):
        config.load_from_json("c.json")
    with pytest.raises(Exception, match="^invalid utf-8: invalid utf-8 sequence of 1 bytes from index 2$"):
        config.load_from_json(b"/t\xff")


# ---- VossertStructValueKey -----------------------------------------------------------------

def test_key_defaults_and_properties():
    k = VossertStructValueKey()
    assert (k.markets, k.symbols, k.meta_name, k.from_tm, k.to_tm, k.revision, k.granularity, k.ns, k.mask,
            k.wait_io_completion) == ([], [], b"", 0, 0, 4294967295, 0, 0, 0, False)
    k.markets, k.symbols, k.meta_name = [b"A", bytearray(b"B")], [[120]], b"ticks"
    k.from_tm, k.to_tm, k.revision, k.granularity = 2**64 - 1, 1, 0, 2**32 - 1
    k.ns, k.mask, k.wait_io_completion = 65535, -32768, True
    assert (k.markets, k.symbols, k.meta_name, k.from_tm, k.to_tm, k.revision, k.granularity, k.ns, k.mask,
            k.wait_io_completion) == ([b"A", b"B"], [b"x"], b"ticks", 2**64 - 1, 1, 0, 2**32 - 1, 65535,
                                      -32768, True)


@pytest.mark.parametrize("attr, value, error, message", [
    ("ns", 65536, OverflowError, "out of range integral type conversion attempted"),
    ("mask", 32768, OverflowError, "out of range integral type conversion attempted"),
    ("revision", -1, OverflowError, "out of range integral type conversion attempted"),
    ("from_tm", -1, OverflowError, None),
    ("granularity", 1.0, TypeError, "argument 'v': "),
    ("wait_io_completion", 1, TypeError, "argument 'v': 'int' object cannot be converted to 'PyBool'"),
    ("meta_name", "ticks", TypeError, "argument 'v': 'str' object cannot be converted to 'PyBytes'"),
    ("meta_name", b"\xff", Exception, "invalid utf-8: invalid utf-8 sequence of 1 bytes from index 0"),
    ("markets", "AB", TypeError, "argument 'v': Can't extract `str` to `Vec`"),
])
def test_key_setters_refuse(attr, value, error, message):
    k = VossertStructValueKey()
    before = getattr(k, attr)
    with pytest.raises(error) as e:
        setattr(k, attr, value)
    if message is not None:
        assert str(e.value).startswith(message)
    assert getattr(k, attr) == before


# ---- pool and handshake --------------------------------------------------------------------

def test_start_needs_configured_masters():
    vederuriv.initialize(VossertConfig())
    with pytest.raises(Exception) as e:
        vederuriv.start()
    assert type(e.value) is Exception and str(e.value) == NO_MASTERS


def test_pool_functions_arguments():
    with pytest.raises(TypeError, match="^argument 'config': 'int' object cannot be converted to 'VossertConfig'$"):
        vederuriv.initialize(1)
    with pytest.raises(TypeError):
        vederuriv.start(1)
    with pytest.raises(TypeError):
        vederuriv.stop(None)
    assert vederuriv.read_sv.__text_signature__ == (
        "(slave_index, ns, markets, symbols, meta_name, fields, revision, granularity, fromtm, totm)")
    assert vederuriv.write_sv.__text_signature__ == "(slave_index, sv, wait_io_completion=False)"


def test_handshake_frames(master, open_master):
    before = int(time.time())
    second = open_master()
    configure(master.address, second.address)
    vederuriv.start()
    after = int(time.time())
    ids = []
    for m in (master, second):
        got = m.frames()
        assert [f.cmd for f in got if f.conn == got[-1].conn] == [CMD_KEEPALIVE, CMD_CLIENT_ID]
        for f in got:
            assert (f.version, f.seq, f.flag) == (4, 0, 0)
            assert f.raw == frame(f.cmd, 0, f.body)
        keepalive, client = got[-2], got[-1]
        assert before <= struct.unpack("<I", keepalive.body)[0] <= after
        assert len(client.body) == 42 and client.body[:6] == b"\x00\x02\x00\x00\x00\x24"
        ident = client.body[6:].decode("ascii")
        assert re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}", ident)
        ids += [f.body for f in got if f.cmd == CMD_CLIENT_ID]
    assert len(set(ids)) == len(ids) == 3


def test_read_meta(master):
    metas = vederuriv.read_meta(0)
    assert type(metas) is list
    keys = sorted((m.namespace, m.id) for m in SCHEMAS)
    assert [(m.get_namespace(), m.get_id()) for m in metas] == keys
    by_key = {(m.namespace, m.id): m for m in SCHEMAS}
    for got in metas:
        want = by_key[(got.get_namespace(), got.get_id())]
        assert (got.get_name(), got.get_revision(), [f.get_name() for f in got.get_fields()]) == (
            want.name, want.revision, [c.name for c in want.fields])
    for index, shown in [(1, 1), (-1, 4294967295)]:
        with pytest.raises(Exception) as e:
            vederuriv.read_meta(index)
        assert str(e.value) == out_of_range(shown)


def test_read_meta_without_slaves_reports_the_index():
    vederuriv.stop()
    for index, shown in [(0, 0), (-1, 4294967295)]:
        with pytest.raises(Exception) as e:
            vederuriv.read_meta(index)
        assert type(e.value) is Exception and str(e.value) == out_of_range(shown)


def test_stop_drops_connections_and_keeps_masters(master):
    vederuriv.stop()
    with pytest.raises(Exception, match=f"^{re.escape(NO_SLAVES)}$"):
        read()
    vederuriv.start()  # the masters are still configured
    assert read() == []


def test_failed_start_keeps_the_old_slaves(open_master):
    first, second = open_master(), open_master()
    refused = (b"127.0.0.1", refused_port())
    configure(first.address, refused)
    with pytest.raises(Exception) as e:
        vederuriv.start()
    assert type(e.value) is Exception
    assert re.fullmatch(r"io error: Connection refused \(os error 111\)", str(e.value))
    with pytest.raises(Exception, match=re.escape(out_of_range(0))):
        vederuriv.read_meta(0)
    configure(first.address, second.address)
    vederuriv.start()
    second.close()  # now refuses
    with pytest.raises(Exception, match="^io error: "):
        vederuriv.start()
    # Both old connections are still in place: slave 1 answers, and slave 0
    # is the first connection to `first`, not the one the failed start made.
    assert len(vederuriv.read_meta(1)) == len(SCHEMAS)
    read()
    assert first.connections() == 3
    assert [f.conn for f in first.frames(CMD_HISTORY)] == [1]


@pytest.mark.parametrize("steps, message", [
    ([("close",)], "connection closed by master (EOF)"),
    ([("send", frame(CMD_CATALOG, 0, b"\x05garbage"))],
     "decode error: DataDef catalog load: snappy: "),
    ([("send", frame(CMD_CATALOG, 0, compress(b"\x00\x00\x00\x01\x00")))],
     "decode error: DataDef catalog load: codec: unexpected end of input: needed "),
    ([("send", frame(0x1234, 0, b"x") + frame(CMD_KEEPALIVE, 0, b"abcd")), ("catalog",)], None),
    ([("bytewise", frame(0x1234, 0, b"x")), ("catalog",)], None),
    ([("send", b"\x00" * 16)], "frame error: BadMagic(0)"),
])
def test_handshake_replies(open_master, steps, message):
    m = open_master()
    m.script(CMD_CLIENT_ID, *steps)
    configure(m.address)
    if message is None:
        vederuriv.start()
        assert len(vederuriv.read_meta(0)) == len(SCHEMAS)
        return
    with pytest.raises(Exception) as e:
        vederuriv.start()
    assert type(e.value) is Exception and str(e.value).startswith(message)


@pytest.mark.parametrize("host, message", [
    (b"", "io error: failed to lookup address information: "),
    (b"127.0.0.1\0x", "io error: file name contained an unexpected NUL byte"),
])
def test_unusable_hosts(host, message):
    configure((host, 1))
    try:
        with pytest.raises(Exception) as e:
            vederuriv.start()
        assert str(e.value).startswith(message)
    finally:
        vederuriv.initialize(VossertConfig())


def test_connects_over_ipv6(open_master):
    # The test master listens on IPv4 only: the address is used as given and
    # the refusal comes from the IPv6 loopback.
    configure((b"::1", refused_port()))
    with pytest.raises(Exception, match=r"^io error: .*\(os error \d+\)$"):
        vederuriv.start()


# ---- the history fetch ---------------------------------------------------------------------

def test_request_bytes(master):
    assert read(markets=[b"A", b"A", b"B"], symbols=[b"x", b"y"], fields=[b"nope", b"px", b"n", b"px"],
                granularity=60, fromtm=2**64 - 1, totm=7) == []
    assert read(meta_name=bytearray(b"all"), revision=1) == []
    assert read(meta_name=[98, 97, 114, 101]) == []  # "bare": no columns
    got = master.frames(CMD_HISTORY)
    assert [(f.version, f.seq, f.flag) for f in got] == [(4, 0, 0)] * 3
    assert got[0].body == request_body(request_id=1, type=1, meta_id=8, namespace=0, granularity=60,
                                       symbols=[(b"A", [b"x", b"y"]), (b"B", [])], begin=2**64 - 1, end=7,
                                       field_ids=[2, 1, 2])
    assert got[1].body == request_body(request_id=2, type=1, meta_id=7, field_ids=list(range(1, 11)))
    assert got[2].body == request_body(request_id=3, type=1, meta_id=9)
    assert got[0].raw == frame(CMD_HISTORY, 0, got[0].body)


@pytest.mark.parametrize("ns, name, revision, meta", [
    (0, b"rev", 0xFFFFFFFF, (0, 21)),  # highest revision, lowest key among equals
    (0, b"rev", 3, (0, 20)),
    (0, b"rev", 5, (0, 21)),
    (7, b"ticks", 0xFFFFFFFF, (1, 30)),  # any non-zero ns means "private"
    (1, b"ticks", 0, (1, 30)),
])
def test_catalogue_pick(master, ns, name, revision, meta):
    read(ns=ns, meta_name=name, revision=revision)
    body = master.frames(CMD_HISTORY)[-1].body
    assert struct.unpack_from(">IH", body, 13) == (meta[1], meta[0])


@pytest.mark.parametrize("ns, name, revision", [(0, b"rev", 4), (0, b"nothing", 0xFFFFFFFF),
                                                (1, b"all", 0xFFFFFFFF), (0, b"global::all", 1)])
def test_a_name_miss_sends_nothing(master, ns, name, revision):
    assert read(ns=ns, meta_name=name, revision=revision) == []
    read()
    got = master.frames(CMD_HISTORY)
    assert len(got) == 1 and request_id_of(got[0].body) == 1


def test_time_slice_reply_decodes_every_column_type(master):
    entry = market_entry(b"SHFE", [b"rb", b"cu"], [
        block(1, INT, [-5, 2**31 - 1, 99]),  # the third value has no row
        block(2, DOUBLE, [12345, -1]),
        block(3, STRING, [b"\xe4\xb8\x8a", b""]),
        block(4, VINT, [[1, -2], []]),
        block(5, VDOUBLE, [[15, -3]]),  # the second row keeps an empty cell
        block(6, VSTRING, [[b"a"], [b"b", b"c"]]),
        block(9, 9),  # an unknown type: only its field id
        block(7, INT64, [-2**63, 2**63 - 1]),
        block(8, VINT64, [[2**40], [-1]]),
        block(10, DOUBLE, [12345, 7]),
        block(1, INT, [6]),  # a later block replaces the cells it covers
    ])
    blob = time_slice(0, 7, 60, [(100, [entry, market_entry(b"DCE")]), (200, [])])
    master.script(CMD_HISTORY, ("reply", [raw_value(blob)], {"type": 2}))
    rows = read(meta_name=b"all", revision=1)
    assert [head(r) for r in rows] == [(0, 7, 100, 60, b"SHFE", b"rb"), (0, 7, 100, 60, b"SHFE", b"cu")]
    assert cells(rows[0], ALL) == [6, 123.45, b"\xe4\xb8\x8a", [1, -2], [1.5, -0.30000000000000004], [b"a"],
                                   -2**63, [2**40], None, 12345.0]
    assert cells(rows[1], ALL) == [2**31 - 1, -0.01, b"", [], None, [b"b", b"c"], 2**63 - 1, [-1], None, 7.0]
    assert rows[0].size() == len(ALL)


def test_symbol_slice_reply(master):
    blob = symbol_slice(0, 8, 60, b"M", b"C", [30, 10, 20], [block(2, DOUBLE, [1, 2, 3])])
    master.script(CMD_HISTORY, ("reply", [raw_value(blob), b"", raw_value(symbol_slice(0, 99, 1))], {"type": 0}))
    rows = read()
    assert [head(r) for r in rows] == [(0, 8, t, 60, b"M", b"C") for t in (30, 10, 20)]
    assert [cells(r, TICKS) for r in rows] == [[None, 0.01], [None, 0.02], [None, 0.03]]


def test_records_come_in_wire_order_across_raw_values(master):
    master.script(CMD_HISTORY, ("reply", [b"", ticks_slice([(b"a", 1, 100)]), ticks_slice([(b"b", 2, 200)], 1)]))
    rows = read()
    assert [(r.get_stock_code(), r.get_time_tag(), cells(r, TICKS)) for r in rows] == [
        (b"a", 5, [1, 1.0]), (b"b", 1, [2, 2.0])]


def test_replies_split_coalesced_and_interleaved(master):
    own = ticks_slice([(b"a", 1, 100)])
    other = frame(0x1234, 9, b"noise")
    # Byte by byte.
    master.script(CMD_HISTORY, ("reply", [own], {"bytewise": True}))
    assert len(read()) == 1
    # Other commands, a stale reply and the own reply coalesced in one send;
    # the stale reply names request 1, the own one request 3.
    stale = frame(0x6773, 0, request_body(request_id=1, type=1) + b"\x00\x00\x00\x01\x00\x00\x00\x01x")
    master.script(CMD_HISTORY, ("send", other + stale), ("reply", [own]))
    assert len(read()) == 1
    # A reply to a later request id is dropped too; the own reply follows.
    master.script(CMD_HISTORY, ("reply", [own], {"request_id": 99}), ("send", other), ("reply", [own]))
    assert len(read()) == 1
    assert [request_id_of(f.body) for f in master.frames(CMD_HISTORY)] == [1, 2, 3]


def test_error_replies_end_the_call_empty(master):
    master.script(CMD_HISTORY, ("error",))
    assert read() == []
    # An error reply to any request ends the call, even before the own reply.
    master.script(CMD_HISTORY, ("send", frame(CMD_ERROR, 0, b"")), ("reply", [ticks_slice([(b"a", 1, 1)])]))
    assert read() == []
    # The own reply that followed is dropped by the next call, which waits for its own.
    assert len(read()) == 0
    master.script(CMD_HISTORY, ("reply", [ticks_slice([(b"a", 1, 1)])]))
    assert len(read()) == 1


def echo_of(request_id):
    return request_body(request_id=request_id, type=1, meta_id=8, field_ids=[1, 2])


@pytest.mark.parametrize("body, message", [
    (echo_of(1)[:-3], "decode error: echo decode: UnexpectedEof { needed: 3 }"),
    (echo_of(1) + b"\x00\x00", "decode error: unexpected end of input: needed 2 more bytes"),
    (echo_of(1) + b"\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00", "decode error: unexpected end of input: needed 2 more bytes"),
    (echo_of(1) + b"\x00\x00\x00\x01\x00\x00\x00\x0aabc", "decode error: unexpected end of input: needed 7 more bytes"),
    (echo_of(1) + b"\x00\x00\x00\x01\x00\x00\x00\x02\x05\x00", "decode error: time-slice snappy decompress failed: "),
    (echo_of(1) + struct.pack(">II", 1, 14) + b"\xff" * 14, "decode error: time-slice snappy decompress failed: "),
])
def test_bad_replies_fail_and_leave_the_connection_usable(master, body, message):
    master.script(CMD_HISTORY, ("send", frame(0x6773, 0, body)))
    with pytest.raises(Exception) as e:
        read()
    assert type(e.value) is Exception and str(e.value).startswith(message)
    master.script(CMD_HISTORY, ("reply", [ticks_slice([(b"a", 1, 1)])]))
    assert len(read()) == 1


@pytest.mark.parametrize("type, blob, message", [
    (1, time_slice(0, 55, 1, []), "time-slice meta (ns=0, meta_id=55) not in catalog"),
    (0, symbol_slice(1, 8, 1, b"M", b"C", [1]), "time-slice meta (ns=1, meta_id=8) not in catalog"),
    # Cut inside the time tags: the codec error comes before the lookup.
    (0, symbol_slice(1, 8, 1, b"M", b"C", [1])[:-7], "unexpected end of input: needed 3 more bytes"),
    (1, time_slice(0, 8, 1, [(1, [market_entry(b"M", [b"a"], [block(0, INT, [1])])])]),
     "time-slice field_id 0 out of range for meta 8 (2 fields)"),
    (1, time_slice(0, 8, 1, [(1, [market_entry(b"M", [b"a"], [block(3, INT, [1])])])]),
     "time-slice field_id 3 out of range for meta 8 (2 fields)"),
    (1, time_slice(0, 8, 1, [(1, [market_entry(b"\xff", [b"a"], [block(1, INT, [1])])])]),
     "invalid utf-8 in string field"),
    (7, time_slice(0, 8, 1, [(1, [market_entry(b"M", [b"a"], [block(1, INT, [1])])])])[:-1],
     "unexpected end of input: needed 1 more bytes"),
])
def test_slice_errors(master, type, blob, message):
    master.script(CMD_HISTORY, ("reply", [raw_value(blob)], {"type": type}))
    with pytest.raises(Exception) as e:
        read()
    assert str(e.value) == "decode error: " + message


@pytest.mark.parametrize("junk, message", [
    (b"\x12\x34\x56\x78" + b"\x00" * 12, "frame error: BadMagic(305419896)"),
    (struct.pack(">II", 0x75F4C465, 3) + b"\x00" * 8, "frame error: TotalLenTooSmall(3)"),
])
def test_frame_errors_stick_until_the_next_start(master, junk, message):
    master.script(CMD_HISTORY, ("send", junk))
    for _ in range(2):
        with pytest.raises(Exception) as e:
            read()
        assert str(e.value) == message
    vederuriv.start()
    assert read() == []


def test_a_master_closing_mid_frame(master):
    master.script(CMD_HISTORY, ("send", frame(0x6773, 0, echo_of(1))[:20]), ("close",))
    for _ in range(2):
        with pytest.raises(Exception) as e:
            read()
        # The second call may already fail to send to the closed socket.
        assert str(e.value) in ("connection closed by master (EOF)", ) or str(e.value).startswith("io error: ")
    vederuriv.start()
    assert read() == []


def test_a_reset_connection_never_raises_sigpipe(master):
    # Python ignores SIGPIPE; with the default action a send on a reset
    # connection that raised it would end this process.
    master.script(CMD_HISTORY, ("close",))
    previous = signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    try:
        with pytest.raises(Exception, match=r"^connection closed by master \(EOF\)$"):
            read()
        errors = set()
        for _ in range(5):  # the first send may still be taken before the reset comes back
            try:
                vederuriv.write_sv(0, [])
            except Exception as e:
                errors.add(str(e))
            time.sleep(0.02)
    finally:
        signal.signal(signal.SIGPIPE, previous)
    assert errors and errors <= {"io error: Broken pipe (os error 32)",
                                 "io error: Connection reset by peer (os error 104)"}


def test_read_sv_arguments(master):
    with pytest.raises(TypeError, match="^argument 'meta_name': Can't extract `str` to `Vec`$"):
        read(meta_name="ticks")
    with pytest.raises(TypeError, match="^argument 'markets': Can't extract `str` to `Vec`$"):
        read(markets=[b"a", "b"])
    with pytest.raises(OverflowError):
        read(ns=65536)
    with pytest.raises(OverflowError):
        read(fromtm=-1)
    # The texts are checked in the order markets, symbols, meta_name, fields.
    with pytest.raises(Exception, match="from index 1$"):
        read(symbols=[b"a\xff"], meta_name=b"\xff", fields=[b"\xff"])
    with pytest.raises(Exception, match="from index 0$"):
        read(meta_name=b"\xff", fields=[b"a\xff"])
    for index, shown in [(1, 1), (-1, 4294967295)]:
        with pytest.raises(Exception) as e:
            read(slave_index=index)
        assert str(e.value) == out_of_range(shown)
    assert master.frames(CMD_HISTORY) == []


def test_read_sv_without_slaves():
    vederuriv.stop()
    for index in (0, -1, 5):
        with pytest.raises(Exception) as e:
            read(slave_index=index)
        assert type(e.value) is Exception and str(e.value) == NO_SLAVES


# Run in another process while this one waits out its own time-out: a push
# of incompressible records into a master that has stopped reading.
PUSH_INTO_A_FULL_SOCKET = """
import os, sys
import vederuriv as v
c = v.VossertConfig()
c.masters = [(b"127.0.0.1", int(sys.argv[1]))]
v.initialize(c)
v.start()
printable = bytes(33 + b % 94 for b in range(256))
records = []
for i in range(48):
    s = v.StructValue()
    s.set_meta_id(8)
    s.resize(2)
    s.set_string(0, os.urandom(1 << 19).translate(printable))
    records.append(s)
try:
    v.write_sv(0, records)
    print("no error")
except Exception as e:
    print(e)
"""


# The same for a handshake that is never answered.
START_AGAINST_SILENCE = """
import sys
import vederuriv as v
c = v.VossertConfig()
c.masters = [(b"127.0.0.1", int(sys.argv[1]))]
v.initialize(c)
try:
    v.start()
    print("no error")
except Exception as e:
    print(e)
"""


@pytest.mark.slow
def test_time_outs_after_30_seconds(master, open_master):
    """A silent master fails a fetch with an I/O error after 30 s, and the
    late reply is dropped by the next call; a handshake that is never
    answered fails start() the same way; a master that stops reading fails a
    push instead of blocking it (and the pool) for ever. The last two run in
    processes of their own meanwhile."""
    from conftest import BUILD_DIR
    # String columns, so that the pushed records are accepted.
    stuck = open_master(catalog_blob([Meta(id=8, namespace=0, name=b"global::blob",
                                           fields=[Column(0, b"s", STRING), Column(1, b"t", STRING)])]))
    stuck.script(CMD_CLIENT_ID, ("catalog",), ("hold",))
    silent = open_master()
    silent.script(CMD_CLIENT_ID)
    others = [subprocess.Popen([sys.executable, "-c", script, str(m.port)],
                               env=dict(os.environ, PYTHONPATH=str(BUILD_DIR)), stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT)
              for script, m in [(PUSH_INTO_A_FULL_SOCKET, stuck), (START_AGAINST_SILENCE, silent)]]
    try:
        master.script(CMD_HISTORY, ("hold",), ("reply", [ticks_slice([(b"late", 1, 1)])]))
        started = time.monotonic()
        with pytest.raises(Exception) as e:
            read()
        assert time.monotonic() - started >= 29
        assert type(e.value) is Exception
        assert str(e.value) == "io error: Resource temporarily unavailable (os error 11)"
        master.release()
        master.script(CMD_HISTORY, ("reply", [ticks_slice([(b"own", 1, 1)])]))
        assert [r.get_stock_code() for r in read()] == [b"own"]
        outputs = [p.communicate(timeout=120)[0].decode() for p in others]
    finally:
        for p in others:
            if p.poll() is None:
                p.kill()
                p.wait()
    for out in outputs:
        assert out.strip().splitlines()[-1] == "io error: Resource temporarily unavailable (os error 11)", out


CUT = "io error: previous send was cut mid-frame (call start() to reconnect)"


def settled_received(m, conn, quiet=0.5, timeout=20.0):
    """The bytes received on one connection once no more arrive for `quiet` seconds."""
    deadline = time.monotonic() + timeout
    last = m.received()[conn]
    while time.monotonic() < deadline:
        time.sleep(quiet)
        now = m.received()[conn]
        if now == last:
            return now
        last = now
    return last


@pytest.mark.slow
def test_a_push_cut_mid_frame_breaks_its_connection_until_start(open_master):
    """A master that stops reading part-way through a push fails it after 30 s
    with the frame cut. From then on every call on that connection fails at
    once and writes nothing more (the master, reading again, gets no further
    byte), until start() replaces it; the other connection is unaffected."""
    stuck = open_master(catalog_blob([Meta(id=8, namespace=0, name=b"global::blob",
                                           fields=[Column(0, b"s", STRING), Column(1, b"t", STRING)])]))
    stuck.script(CMD_CLIENT_ID, ("catalog",), ("hold",))
    other = open_master()
    configure(stuck.address, other.address)
    vederuriv.start()
    printable = bytes(33 + b % 94 for b in range(256))
    records = []
    for _ in range(48):  # incompressible, larger than both socket buffers together
        r = vederuriv.StructValue()
        r.set_meta_id(8)
        r.resize(2)
        r.set_string(0, os.urandom(1 << 19).translate(printable))
        records.append(r)
    with pytest.raises(Exception) as e:
        vederuriv.write_sv(0, records)
    assert str(e.value) == "io error: Resource temporarily unavailable (os error 11)"
    stuck.release()
    sent = settled_received(stuck, 0)
    assert sent > 1 << 20 and stuck.frames(CMD_PUSH) == []  # the push's frame stays incomplete

    for call in [lambda: vederuriv.write_sv(0, [], True), lambda: read(meta_name=b"blob"),
                 lambda: vederuriv.copy_struct_value([key(b"blob")])]:
        started = time.monotonic()
        with pytest.raises(Exception) as e:
            call()
        assert type(e.value) is Exception and str(e.value) == CUT
        assert time.monotonic() - started < 5
    assert settled_received(stuck, 0) == sent
    vederuriv.write_sv(1, [tick(1, 1.0)], True)
    assert read(slave_index=1) == []

    vederuriv.start()
    vederuriv.write_sv(0, [], True)
    assert [f.conn for f in stuck.frames(CMD_PUSH)] == [1]
    assert read(slave_index=1) == []


def run_in_thread(fn):
    result = {}

    def body():
        try:
            result["value"] = fn()
        except BaseException as e:  # reported by the caller
            result["error"] = e

    t = threading.Thread(target=body)
    t.start()
    return t, result


@pytest.mark.parametrize("call, cmd", [
    (lambda: read(), CMD_HISTORY),
    (lambda: vederuriv.write_sv(0, [tick(1, 1.0)], True), CMD_PUSH),
])
def test_storage_calls_release_the_interpreter_lock(master, call, cmd):
    # The master holds its answer until this thread, which needs the
    # interpreter lock to ask it, has seen the request arrive.
    master.script(cmd, ("hold",), ("reply", []) if cmd == CMD_HISTORY else ("ack",))
    t, result = run_in_thread(call)
    assert len(master.wait_frames(cmd, 1)) == 1
    assert t.is_alive()
    master.release()
    t.join(60)
    assert not t.is_alive() and "error" not in result


# Run in another process: a daemon thread is inside a storage call whose
# answer comes only once the main thread has returned and the interpreter is
# finalising (a __del__ that sleeps in its last collection keeps it there);
# taking the interpreter lock back then must not abort the process.
CALL_DURING_SHUTDOWN = """
import gc, os, sys, threading, time
import vederuriv as v

port, call = int(sys.argv[1]), sys.argv[2]
c = v.VossertConfig()
c.masters = [(b"127.0.0.1", port)]
v.initialize(c)
if call != "start":
    v.start()


class SlowFinalisation:
    # Its own references: the module's globals may be gone by then.
    def __del__(self, sleep=time.sleep, write=os.write):
        sleep(3)
        write(1, b"finalised\\n")


# A cycle, left to the interpreter's last collection.
gc.disable()
slow = SlowFinalisation()
slow.cycle = slow
del slow
key = v.VossertStructValueKey()
key.meta_name = b"ticks"
calls = {
    "read_sv": lambda: v.read_sv(0, 0, [], [], b"ticks", [], 0xFFFFFFFF, 0, 0, 0),
    "write_sv": lambda: v.write_sv(0, [], True),
    "start": v.start,
    "copy_struct_value": lambda: v.copy_struct_value([key]),
}
threading.Thread(target=calls[call], daemon=True).start()
time.sleep(0.5)
"""


@pytest.mark.parametrize("call, cmd, answer", [
    ("read_sv", CMD_HISTORY, ("reply", [])),
    ("write_sv", CMD_PUSH, ("ack",)),
    ("start", CMD_CLIENT_ID, ("catalog",)),
    ("copy_struct_value", CMD_HISTORY, ("reply", [])),
])
def test_a_call_answered_during_shutdown_leaves_the_exit_to_the_interpreter(open_master, call, cmd, answer):
    from conftest import BUILD_DIR
    m = open_master()
    m.script(cmd, ("sleep", 1.5), answer)
    started = time.monotonic()
    done = subprocess.run([sys.executable, "-c", CALL_DURING_SHUTDOWN, str(m.port), call],
                          env=dict(os.environ, PYTHONPATH=str(BUILD_DIR)), capture_output=True, timeout=60)
    assert len(m.frames(cmd)) == 1  # the thread was inside the call
    assert (done.returncode, done.stdout, done.stderr.decode()) == (0, b"finalised\n", "")
    assert time.monotonic() - started < 30


# ---- push and copy -------------------------------------------------------------------------

def test_write_sv_bytes(master):
    assert vederuriv.write_sv(0, []) is None
    records = [tick(1, 2.5, 10, b"M", b"a"), tick(-1, -0.01, 11, b"N", b"b"), tick(7, 1.0, 1, meta=30, ns=1)]
    vederuriv.write_sv(0, records, wait_io_completion=False)
    got = master.wait_frames(CMD_PUSH, 2)
    assert [(f.version, f.seq, f.flag) for f in got] == [(4, 1, 0), (4, 2, 0)]
    assert decompress(got[0].body) == b"\x00\x00\x00\x00"
    ticks = group(0, 8, TICKS, [Row([1, 2.5], 10, 0, b"M", b"a"), Row([-1, -0.01], 11, 0, b"N", b"b")])
    private = group(1, 30, TICKS, [Row([7, 1.0], 1, 0, b"M", b"C")])
    assert decompress(got[1].body) == stream(ticks, private)
    assert got[1].raw == frame(CMD_PUSH, 2, got[1].body)


def test_write_sv_waits_for_the_acknowledgement(master):
    master.script(CMD_PUSH, ("send", frame(0x6773, 0, b"late reply") + frame(0x1111, 0)), ("ack",))
    vederuriv.write_sv(0, [tick(1, 1.0)], True)
    # The push and a fetch share one counter.
    read()
    assert request_id_of(master.frames(CMD_HISTORY)[0].body) == 2


def test_write_sv_refuses_records_the_master_does_not_know(master):
    with pytest.raises(Exception) as e:
        vederuriv.write_sv(0, [tick(1, 1.0, meta=77)])
    assert str(e.value) == "decode error: push serialize: UnknownSchema { namespace_id: 0, meta_id: 77 }"
    vederuriv.write_sv(0, [])
    assert [f.seq for f in master.wait_frames(CMD_PUSH, 1)] == [2]


def test_write_sv_arguments(master):
    with pytest.raises(TypeError, match="^argument 'sv': Can't extract `str` to `Vec`$"):
        vederuriv.write_sv(0, "ab")
    with pytest.raises(TypeError, match="^argument 'sv': 'int' object cannot be converted to 'StructValue'$"):
        vederuriv.write_sv(0, [tick(1, 1.0), 5])
    with pytest.raises(TypeError, match="^argument 'wait_io_completion': 'int' object cannot be converted to 'PyBool'$"):
        vederuriv.write_sv(0, [], 1)
    with pytest.raises(Exception, match=re.escape(out_of_range(4294967295))):
        vederuriv.write_sv(-1, [])
    vederuriv.stop()
    with pytest.raises(Exception, match=f"^{re.escape(NO_SLAVES)}$"):
        vederuriv.write_sv(-1, [])
    assert master.frames(CMD_PUSH) == []


def key(meta_name=b"ticks", markets=(), symbols=(), wait=True, mask=0, **kw):
    k = VossertStructValueKey()
    k.meta_name, k.markets, k.symbols, k.wait_io_completion, k.mask = meta_name, list(markets), list(symbols), wait, mask
    for name, value in kw.items():
        setattr(k, name, value)
    return k


def test_copy_struct_value_fetches_from_the_first_and_pushes_to_the_others(open_master):
    source, a, b = open_master(), open_master(), open_master()
    configure(source.address, a.address, b.address)
    vederuriv.start()
    source.script(CMD_HISTORY, ("reply", [ticks_slice([(b"x", 1, 100), (b"y", 2, 200)])]))
    keys = [key(markets=[b"M"], symbols=[b"x"], from_tm=1, to_tm=9, granularity=60, revision=2),
            key(b"nothing", mask=-1)]  # a name miss still pushes an empty batch
    assert vederuriv.copy_struct_value(keys) is None
    history = source.frames(CMD_HISTORY)
    assert [f.body for f in history] == [request_body(request_id=1, type=1, meta_id=8, granularity=60,
                                                      symbols=[(b"M", [b"x"])], begin=1, end=9,
                                                      field_ids=[1, 2])]
    pushes = [f for m in (a, b) for f in m.frames(CMD_PUSH)]
    order = sorted(history + pushes, key=lambda f: f.order)
    assert [(f.cmd, f.seq) for f in order] == [(CMD_HISTORY, 0), (CMD_PUSH, 1), (CMD_PUSH, 1), (CMD_PUSH, 2),
                                               (CMD_PUSH, 2)]
    assert order[1] in a.frames() and order[2] in b.frames() and order[3] in a.frames()
    rows = group(0, 8, TICKS, [Row([1, 1.0], 5, 60, b"M", b"x"), Row([2, 2.0], 5, 60, b"M", b"y")])
    assert [decompress(f.body) for f in order[1:]] == [stream(rows), stream(rows), stream(), stream()]


def test_copy_struct_value_stops_at_the_first_failure(open_master):
    source, target = open_master(), open_master()
    configure(source.address, target.address)
    vederuriv.start()
    source.script(CMD_HISTORY, ("send", frame(0x6773, 0, echo_of(1)[:-1])))
    with pytest.raises(Exception, match="^decode error: echo decode: "):
        vederuriv.copy_struct_value([key(), key()])
    assert len(source.frames(CMD_HISTORY)) == 1 and target.frames(CMD_PUSH) == []


def test_copy_struct_value_with_one_master_only_fetches(master):
    assert vederuriv.copy_struct_value((key(), key())) is None
    assert len(master.frames(CMD_HISTORY)) == 2 and master.frames(CMD_PUSH) == []
    assert vederuriv.copy_struct_value([]) is None


def test_copy_struct_value_arguments(master):
    with pytest.raises(TypeError, match="^argument 'keys': Can't extract `str` to `Vec`$"):
        vederuriv.copy_struct_value("k")
    with pytest.raises(TypeError, match="^argument 'keys': 'int' object cannot be converted to 'VossertStructValueKey'$"):
        vederuriv.copy_struct_value([key(), 1])
    vederuriv.stop()
    with pytest.raises(Exception, match=f"^{re.escape(NO_SLAVES)}$"):
        vederuriv.copy_struct_value([])
    assert master.frames(CMD_HISTORY) == []
