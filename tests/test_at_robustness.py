"""The platform message decoders fed damaged and random input. The decoders
the coordinator feeds every inbound frame (ATFetchSVRes, ATUniverseSeedsRes
and the three notifications) never raise on a body's content; the others may
refuse it, with a plain Exception only, and leave their object as it was.

Under the sanitizer build these runs also catch out-of-bounds reads and
oversized allocations driven by forged counts and lengths.
"""
import struct

import pytest

import vederuriv as v
from helpers.catalog import DOUBLE, INT, STRING, VSTRING, Column, Meta, Row, catalog_blob, group, stream
from helpers.platform import response, text, texts
from helpers.snappy import compress

hypothesis = pytest.importorskip("hypothesis")
from hypothesis import given, settings, strategies as st  # noqa: E402

from helpers.damage import inputs  # noqa: E402

COLUMNS = [Column(1, b"d", DOUBLE, precision=2), Column(2, b"i", INT), Column(3, b"s", STRING),
           Column(4, b"vs", VSTRING)]
META = Meta(id=7, namespace=0, name=b"global::m", fields=COLUMNS)
ROWS = [Row([1.5, 2, b"x", [b"a"]], time_tag=1, market=b"SH", stock_code=b"600000"),
        Row([None, -1, None, []], time_tag=2, market=b"SZ", stock_code=b"000001")]
BLOB = compress(stream(group(0, 7, COLUMNS, ROWS)))

FETCH = response(1, 2, 0, b"m") + text(b"global") + texts([b"d", b"i"]) + text(BLOB)
SEEDS = response(-2, 0, 0) + text(b"global") + text(BLOB)
PUSH = response(1, 2, 3, b"msg") + text(b"log line")
UNIVERSE = response(1) + struct.pack(">I", 2) + text(b"global") + text(BLOB) + text(b"private") + text(b"")
UNIVERSE_OUT = (text(b"acc") + struct.pack(">IIII", 0, 0, 0, 0) + text(b"strategy")
                + struct.pack(">iIII", 0, 1, 60, 0)  # granularity type, cycles [60], no cycle lengths
                + struct.pack(">i", 0) + text(b"SH") + struct.pack(">iI", 8, 0)  # sampler, no periods
                + struct.pack(">I", 1) + struct.pack("<i", 20240101))  # holidays, little-endian
START = (response(1) + struct.pack(">q", 5) + text(b"") + text(b"") + struct.pack(">iI", 0, 1) + text(b"s")
         + UNIVERSE_OUT + texts([b"x"]) + text(b"addr") + text(b"") + text(b""))
REQUEST = v.ATFetchByTimeReq()
REQUEST.set_markets([b"SH", b"SZ"])
REQUEST.set_codes([b"600000"])
REQUEST.set_fields([b"close"])
FETCH_REQUEST = REQUEST.encode()


def compressor():
    c = v.IndexSerializer()
    c.update_schema_from_binary(catalog_blob([META]))
    return c


def test_seeds_are_whole_bodies():
    r = v.ATStartBacktestRes()
    r.decode(START)
    assert r.get_bt_address() == b"addr"
    f = v.ATFetchSVRes()
    f.set_compressor(compressor())
    f.decode(FETCH)
    assert len(f.results()) == 2
    u = v.ATUniverseRes()
    u.decode(UNIVERSE)
    assert list(u.revs()) == [b"global", b"private"]


@settings(max_examples=300)
@given(inputs(FETCH), st.booleans())
def test_fetch_reply_never_raises(data, attached_first):
    r = v.ATFetchSVRes()
    if attached_first:
        r.set_compressor(compressor())
    assert r.decode(data) == 0
    r.set_compressor(compressor())
    rows = r.results()
    assert len(r.results()) == len(rows)
    r.json_results()
    r.get_fields(), r.get_error_msg()


@settings(max_examples=300)
@given(inputs(SEEDS))
def test_seeds_reply_never_raises(data):
    r = v.ATUniverseSeedsRes()
    assert r.decode(data) == 0
    r.set_compressor(compressor())
    r.seed_data()
    r.get_namespace(), r.get_error_msg()


@settings(max_examples=300)
@given(inputs(PUSH))
def test_notifications_never_raise(data):
    for cls in (v.TAMarketStatusNotification, v.ProgressRes, v.LogRes):
        n = cls()
        assert n.decode(data) == 0
        n.get_seq(), n.get_status(), n.get_error_code()


def _refused_or_decoded(obj, data, state):
    before = state(obj)
    try:
        assert obj.decode(data) == 0
    except Exception as e:
        assert type(e) is Exception
        assert state(obj) == before


@settings(max_examples=300)
@given(inputs(UNIVERSE))
def test_universe_reply(data):
    r = v.ATUniverseRes()
    r.set_compressor(compressor())
    _refused_or_decoded(r, data, lambda o: (o.get_seq(), o.get_status(), o.get_error_msg()))
    try:
        r.revs()
    except Exception as e:
        assert type(e) is Exception and str(e).startswith("decompress: ")


@settings(max_examples=300)
@given(inputs(START))
def test_start_backtest_reply(data):
    _refused_or_decoded(v.ATStartBacktestRes(), data, lambda o: (o.get_seq(), o.get_session_id(),
                                                                  o.get_bt_address()))


@settings(max_examples=300)
@given(inputs(FETCH_REQUEST))
def test_request_decoders(data):
    for cls, state in [(v.ATFetchByCodeReq, lambda o: (o.get_seq(), o.get_fields(), o.get_code())),
                       (v.ATFetchByTimeReq, lambda o: (o.get_seq(), o.get_markets(), o.get_codes())),
                       (v.ATUniverseSeedsReq, lambda o: (o.get_seq(), o.get_market(), o.get_trade_day()))]:
        _refused_or_decoded(cls(), data, state)
    _refused_or_decoded(v.ATControlBacktestRes(), data, lambda o: (o.get_seq(), o.get_error_msg()))
