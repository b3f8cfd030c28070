"""Worker routing on TCDataCommunication: the key mask, the worker map,
wild tasks, least-loaded assignment and the per-worker messages."""
import struct

import pytest

from helpers.catalog import INT, Column, Meta, Row, group, plain_catalog, stream
from helpers.snappy import compress, decompress
from helpers.tc import key_fields, make_record, prefix, record_view, task_key
from vederuriv import (IndexSerializer, StructValueKey, StructValueKeyToSetOfStructValueKeyMap,
                       StructValueKeyToSetOfUint32Map, TCDataCommunication, Uint32Set)

SCHEMAS = [Meta(id=1, namespace=0, name=b"global::a", fields=[Column(0, b"n", INT)]),
           Meta(id=2, namespace=3, name=b"private::b", fields=[Column(0, b"n", INT)])]
FIELDS = {(m.namespace, m.id): m.fields for m in SCHEMAS}


@pytest.fixture
def ser():
    s = IndexSerializer()
    s.update_schema_from_binary(compress(plain_catalog(SCHEMAS)))
    return s


def rec(n, market=b"SH", code=b"1", ns=0, meta=1, gran=0):
    return make_record(ns, meta, [("set_int", n)], market=market, code=code, granularity=gran)


def row(n, market=b"SH", code=b"1", gran=0):
    return Row([n], market=market, stock_code=code, granularity=gran)


def K(market=b"", code=b"", ns=0xFFFF, meta=0, gran=0):
    return task_key(market, code, ns, meta, gran)


def workers_of(msg):
    return [(key_fields(k), v) for k, v in msg.workers.items()]


def message(records, ser=None):
    msg = TCDataCommunication()
    by_key = {}
    for r in records:
        by_key.setdefault((r.get_namespace(), r.get_meta_id()), []).append(r)
    for (ns, meta), rs in by_key.items():
        msg.set_sva(ns, meta, rs)
    if ser is not None:
        msg.set_compressor(ser)
    return msg


def unpack(data):
    """A worker message: (prefix bytes, decompressed blob)."""
    head = prefix()
    assert data[:len(head)] == head
    (n,) = struct.unpack(">I", data[len(head):len(head) + 4])
    assert len(data) == len(head) + 4 + n
    return decompress(data[len(head) + 4:])


# ---- masks and wild tasks -------------------------------------------------------------

ROWS_ONE_TASK = [rec(1, ns=0, meta=1, gran=0), rec(2, ns=3, meta=2, gran=60), rec(3, ns=0, meta=1, gran=5)]


@pytest.mark.parametrize("mask, expected", [
    (None, [(0xFFFF, 0, b"SH", b"1", 0)] * 3),
    ((True, True, True, True, True), [(0, 1, b"SH", b"1", 0), (3, 2, b"SH", b"1", 60), (0, 1, b"SH", b"1", 5)]),
    ((False, False, False, False, False), [(0xFFFF, 0, b"", b"", 0)] * 3),
    ((True, False, False, False, True), [(0, 0, b"", b"", 0), (3, 0, b"", b"", 60), (0, 0, b"", b"", 5)]),
    ((False, True, True, False, False), [(0xFFFF, 1, b"SH", b"", 0), (0xFFFF, 2, b"SH", b"", 0),
                                         (0xFFFF, 1, b"SH", b"", 0)]),
])
def test_mask_builds_the_task_key(mask, expected):
    msg = message(ROWS_ONE_TASK)
    if mask is not None:
        msg.set_lb_key_mask(*mask)
    # record sets in key order: (0, 1) rows first, then (3, 2)
    order = [0, 2, 1]
    assert [key_fields(k) for k in msg.wild_task_keys()] == [expected[i] for i in order]
    tasks = msg.wild_tasks()
    assert [key_fields(k) for k, _ in tasks] == [expected[i] for i in order]
    assert [record_view(r) for _, r in tasks] == [record_view(ROWS_ONE_TASK[i]) for i in order]


def test_mask_arguments_are_bools_only():
    msg = message(ROWS_ONE_TASK)
    with pytest.raises(TypeError, match="^argument 'gran': 'int' object cannot be converted to 'PyBool'$"):
        msg.set_lb_key_mask(True, True, True, True, 1)
    with pytest.raises(TypeError, match="^argument 'ns': "):
        msg.set_lb_key_mask(0, True, True, True, True)
    assert {key_fields(k) for k in msg.wild_task_keys()} == {(0xFFFF, 0, b"SH", b"1", 0)}


def test_wild_tasks_skip_assigned_keys_and_pending_rows():
    msg = message([rec(1, code=b"1"), rec(2, code=b"2"), rec(3, code=b"1")])
    msg.assign_task_keys({K(b"SH", b"2"): [4]})
    assert [key_fields(k) for k in msg.wild_task_keys()] == [(0xFFFF, 0, b"SH", b"1", 0)] * 2


# ---- the worker map ---------------------------------------------------------------------

def test_setup_workers_replaces_the_map_and_orders_keys():
    msg = TCDataCommunication()
    msg.setup_workers({K(b"SZ"): [3]})
    msg.setup_workers({K(b"SH", b"2"): {5, 1, 5}, K(b"SH", b"10"): range(2), K(b"A", ns=0): (), K(b"B", ns=1): [0]})
    assert workers_of(msg) == [((0, 0, b"A", b"", 0), []), ((1, 0, b"B", b"", 0), [0]),
                               ((0xFFFF, 0, b"SH", b"10", 0), [0, 1]), ((0xFFFF, 0, b"SH", b"2", 0), [1, 5])]
    assert all(type(k) is StructValueKey for k in msg.workers)
    msg.clear_workers()
    assert msg.workers == {}


def test_alias_classes_are_accepted():
    msg = TCDataCommunication()
    wks = StructValueKeyToSetOfUint32Map()
    ids = Uint32Set()
    ids.insert(2)
    wks[K(b"SH")] = ids
    msg.setup_workers(wks)
    dep = StructValueKeyToSetOfStructValueKeyMap()
    dep[K(b"SZ")] = {K(b"X")}
    msg.update_clusters(dep, 1)
    assert workers_of(msg) == [((0xFFFF, 0, b"SH", b"", 0), [2]), ((0xFFFF, 0, b"SZ", b"", 0), [0]),
                               ((0xFFFF, 0, b"X", b"", 0), [0])]


def bad_key():
    return K(b"\xff")


# Each bad map holds a good first entry (b"FIRST"), then the bad one.
@pytest.mark.parametrize("bad, exc, message", [
    ("not a dict", TypeError, "argument '{}': 'list' object cannot be converted to 'PyDict'"),
    ((1, [0]), TypeError, "'int' object cannot be converted to 'StructValueKey'"),
    (("bad key", [0]), Exception, "invalid utf-8: invalid utf-8 sequence of 1 bytes from index 0"),
    ((b"G", 5), TypeError, None),
    ((b"G", [2**32]), OverflowError, "out of range integral type conversion attempted"),
    ((b"G", [-1]), OverflowError, "out of range integral type conversion attempted"),
    ((b"G", ["1"]), TypeError, None),
])
@pytest.mark.parametrize("method, param", [("setup_workers", "wks"), ("assign_task_keys", "kvs")])
def test_map_argument_failures(method, param, bad, exc, message):
    msg = TCDataCommunication()
    msg.setup_workers({K(b"OLD"): [9]})
    if bad == "not a dict":
        arg = []
    else:
        key, ids = bad
        key = bad_key() if key == "bad key" else K(key) if isinstance(key, bytes) else key
        arg = {K(b"FIRST"): [1], key: ids}
    with pytest.raises(exc) as info:
        getattr(msg, method)(arg)
    assert type(info.value) is exc
    if message:
        assert str(info.value) == message.format(param)
    old = ((0xFFFF, 0, b"OLD", b"", 0), [9])
    if method == "setup_workers" or bad == "not a dict":
        assert workers_of(msg) == [old]  # unchanged
    else:
        assert workers_of(msg) == [((0xFFFF, 0, b"FIRST", b"", 0), [1]), old]


def test_assign_task_keys_replaces_each_keys_set():
    msg = TCDataCommunication()
    msg.setup_workers({K(b"A"): [1, 2], K(b"B"): [3]})
    msg.assign_task_keys({K(b"A"): [7], K(b"C"): []})
    assert workers_of(msg) == [((0xFFFF, 0, b"A", b"", 0), [7]), ((0xFFFF, 0, b"B", b"", 0), [3]),
                               ((0xFFFF, 0, b"C", b"", 0), [])]


def test_python_code_run_by_the_walk_cannot_touch_the_object():
    msg = TCDataCommunication()

    def ids():
        msg.clear_workers()
        yield 1

    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        msg.setup_workers({K(b"A"): ids()})


# ---- least-loaded assignment -------------------------------------------------------------

@pytest.mark.parametrize("before, total, dep, after", [
    # ties go to the smallest id
    ({}, 3, [(b"a", []), (b"b", []), (b"c", []), (b"d", [])],
     {b"a": [0], b"b": [1], b"c": [2], b"d": [0]}),
    # dependents add to the load
    ({}, 2, [(b"k1", [b"d1", b"d2"]), (b"k2", [])], {b"k1": [0], b"d1": [0], b"d2": [0], b"k2": [1]}),
    # a key already assigned is skipped with its dependents
    ({b"k": [1]}, 2, [(b"k", [b"new"]), (b"z", [])], {b"k": [1], b"z": [0]}),
    # a dependent that another worker owns gains this one too
    ({b"d": [5]}, 1, [(b"k", [b"d"])], {b"d": [0, 5], b"k": [0]}),
    # loads come from the map, and ids beyond total_workers take part
    ({b"a": [0], b"b": [0, 1]}, 2, [(b"n", [])], {b"a": [0], b"b": [0, 1], b"n": [1]}),
    ({b"a": [7]}, 0, [(b"n", []), (b"m", [])], {b"a": [7], b"n": [7], b"m": [7]}),
    # no worker at all: nothing assigned, no error
    ({}, 0, [(b"n", []), (b"m", [])], {}),
    # a near-2^32 worker count costs nothing
    ({b"a": [0]}, 2**32 - 1, [(b"n", []), (b"m", [])], {b"a": [0], b"n": [1], b"m": [2]}),
])
def test_update_clusters(before, total, dep, after):
    msg = TCDataCommunication()
    msg.setup_workers({K(m): ids for m, ids in before.items()})
    msg.update_clusters({K(m): [K(d) for d in deps] for m, deps in dep}, total)
    assert {key_fields(k)[2]: v for k, v in msg.workers.items()} == after


def test_update_clusters_keys_are_stored_unmasked_dependents_masked():
    msg = TCDataCommunication()
    msg.update_clusters({K(b"SH", b"1", ns=3, meta=2, gran=60): [K(b"SZ", b"2", ns=3, meta=2, gran=60)]}, 1)
    assert workers_of(msg) == [((3, 2, b"SH", b"1", 60), [0]), ((0xFFFF, 0, b"SZ", b"2", 0), [0])]


def test_update_clusters_failures_keep_what_was_stored():
    msg = TCDataCommunication()
    with pytest.raises(TypeError, match="^argument 'dep': 'list' object cannot be converted to 'PyDict'$"):
        msg.update_clusters([], 1)
    with pytest.raises(OverflowError):
        msg.update_clusters({}, -1)
    with pytest.raises(TypeError):
        msg.update_clusters({K(b"a"): 5}, 2)
    assert workers_of(msg) == [((0xFFFF, 0, b"a", b"", 0), [0])]
    with pytest.raises(TypeError, match="^'int' object cannot be converted to 'StructValueKey'$"):
        msg.update_clusters({K(b"b"): [K(b"d1"), 3, K(b"d2")]}, 2)
    assert {key_fields(k)[2]: v for k, v in msg.workers.items()} == {b"a": [0], b"b": [1], b"d1": [1]}
    with pytest.raises(Exception, match="^invalid utf-8: "):
        msg.update_clusters({K(b"c"): [], bad_key(): []}, 2)
    assert {key_fields(k)[2] for k in msg.workers} == {b"a", b"b", b"c", b"d1"}


# ---- worker_svm ------------------------------------------------------------------------------

def test_no_rows_gives_an_empty_dict_even_without_catalogue():
    assert TCDataCommunication().worker_svm() == {}


def test_rows_go_to_every_worker_of_their_key(ser):
    msg = message([rec(1, code=b"1"), rec(2, code=b"2"), rec(3, code=b"1"), rec(4, code=b"9", ns=3, meta=2),
                   rec(5, code=b"0")], ser)
    msg.setup_workers({K(b"SH", b"1"): [5, 2], K(b"SH", b"2"): [0], K(b"SH", b"0"): []})
    out = msg.worker_svm()
    assert list(out) == [0, 2, 5]
    assert unpack(out[0]) == stream(group(0, 1, FIELDS[(0, 1)], [row(2, code=b"2")]))
    both = stream(group(0, 1, FIELDS[(0, 1)], [row(1), row(3)]))
    assert unpack(out[2]) == both and unpack(out[5]) == both
    # the row of the unassigned key waits; the row of the empty set is dropped
    assert msg.wild_task_keys() == [K(b"SH", b"9")]
    msg.reset()
    msg.assign_task_keys({K(b"SH", b"9"): [1]})
    out = msg.worker_svm()
    assert list(out) == [1]
    assert unpack(out[1]) == stream(group(3, 2, FIELDS[(3, 2)], [row(4, code=b"9")]))
    assert msg.worker_svm() == {}  # nothing left


def test_pending_rows_follow_the_current_rows(ser):
    msg = message([rec(1, code=b"late")], ser)
    assert msg.worker_svm() == {}
    msg.reset()
    msg.set_sva(0, 1, [rec(2, code=b"late"), rec(3, code=b"now")])
    msg.setup_workers({K(b"SH", b"late"): [0], K(b"SH", b"now"): [0]})
    out = msg.worker_svm()
    assert unpack(out[0]) == stream(group(0, 1, FIELDS[(0, 1)], [row(2, code=b"late"), row(3, code=b"now"),
                                                                 row(1, code=b"late")]))
    # the record sets are not emptied: a second call routes them again
    assert unpack(msg.worker_svm()[0]) == stream(group(0, 1, FIELDS[(0, 1)], [row(2, code=b"late"),
                                                                              row(3, code=b"now")]))


def test_prefix_is_the_same_for_every_worker(ser):
    msg = message([rec(1, code=b"1"), rec(2, code=b"2")], ser)
    msg.set_runtime(1)
    msg.set_category(2)
    msg.set_session_id(-3)
    msg.set_status(4)
    msg.setup_workers({K(b"SH", b"1"): [0], K(b"SH", b"2"): [1]})
    out = msg.worker_svm()
    for w, n in ((0, 1), (1, 2)):
        blob = compress(stream(group(0, 1, FIELDS[(0, 1)], [row(n, code=b"%d" % n)])))
        assert out[w][:25] == prefix(1, 2, -3, 4)
        assert decompress(out[w][29:]) == decompress(blob)
        back = TCDataCommunication()
        back.decode_string(out[w], ser)
        assert [record_view(r) for r in back.all()] == [record_view(rec(n, code=b"%d" % n))]


def test_disabled_balancing_sends_everything_to_worker_1(ser):
    msg = message([rec(1, code=b"x"), rec(2, code=b"y")], ser)
    msg.disable_load_balance = True
    out = msg.worker_svm()
    assert list(out) == [1]
    assert unpack(out[1]) == stream(group(0, 1, FIELDS[(0, 1)], [row(1, code=b"x"), row(2, code=b"y")]))
    msg.disable_load_balance = False
    msg.reset()
    assert msg.worker_svm() == {}  # nothing was kept pending


def test_without_catalogue_unassigned_rows_pend_quietly():
    msg = message([rec(1), rec(2)])
    assert msg.worker_svm() == {}
    msg.reset()
    msg.assign_task_keys({K(b"SH", b"1"): [3]})
    with pytest.raises(Exception, match="^worker_svm requires set_compressor/decode_string first$"):
        msg.worker_svm()


def test_missing_catalogue_keeps_the_pending_rows(ser):
    msg = message([rec(1), rec(2)])
    assert msg.worker_svm() == {}  # both rows pend
    msg.reset()
    msg.set_sva(0, 1, [rec(3)])
    msg.assign_task_keys({K(b"SH", b"1"): [3]})
    with pytest.raises(Exception, match="^worker_svm requires set_compressor/decode_string first$"):
        msg.worker_svm()
    msg.reset()
    msg.set_compressor(ser)
    out = msg.worker_svm()
    assert unpack(out[3]) == stream(group(0, 1, FIELDS[(0, 1)], [row(1), row(2)]))


def test_compress_failure_has_replaced_the_pending_rows(ser):
    msg = message([rec(1, code=b"wait"), make_record(9, 9, market=b"SH", code=b"1")], ser)
    msg.setup_workers({K(b"SH", b"1"): [0]})
    with pytest.raises(Exception, match="^worker_svm compress: unknown schema: namespace=9 meta_id=9$"):
        msg.worker_svm()
    msg.reset()
    msg.assign_task_keys({K(b"SH", b"wait"): [2]})
    assert unpack(msg.worker_svm()[2]) == stream(group(0, 1, FIELDS[(0, 1)], [row(1, code=b"wait")]))


def test_a_cycle_with_wild_tasks(ser):
    msg = message([rec(i, code=b"%d" % (i % 3)) for i in range(6)], ser)
    wild = msg.wild_task_keys()
    dep = {}
    for k in wild:
        dep[k] = []
    msg.update_clusters(dep, 2)
    out = msg.worker_svm()
    assert {w: len(unpack(v)) > 0 for w, v in out.items()} == {0: True, 1: True}
    assert msg.wild_task_keys() == []
