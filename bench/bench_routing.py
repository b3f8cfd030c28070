"""Throughput of the coordinator's routing and the workers' JSON reading.

worker_svm: 100,000 rows of 1,000 securities routed over 8 workers (one
complete, compressed data message per worker), next to serialize_batch of the
same rows (one uncompressed group, no routing) in the same run; the goal is at
least half of its rows per second.

decode_to_json: a data message of the same rows decoded and rendered as JSON,
next to decode_string, reading every record back into Python values and
json.dumps of them; the goal is at least 5 times faster.
"""
import json
import random

from benchlib import bars_catalogue, best_of, bar_record

import vederuriv as v  # noqa: E402

ROWS = 100_000
CODES = 1_000
WORKERS = 8

# (name, type code, precision)
COLUMNS = [(b"open", 2, 2), (b"close", 2, 2), (b"volume", 7, 0), (b"count", 1, 0), (b"flag", 3, 0),
           (b"bids", 5, 3), (b"levels", 4, 0)]
GETTERS = {1: "get_int", 2: "get_double", 3: "get_string", 4: "get_int_32_vector", 5: "get_double_vector",
           7: "get_int_64"}


def rows():
    rnd = random.Random(7)
    out = []
    for i in range(ROWS):
        sv = bar_record(i, len(COLUMNS), market=b"SH" if i % 2 else b"SZ", code=b"600%03d" % (i % CODES))
        sv.set_double(0, round(rnd.uniform(1, 100), 2))
        sv.set_double(1, round(rnd.uniform(1, 100), 2))
        sv.set_int_64(2, rnd.randrange(1 << 40))
        sv.set_int(3, rnd.randrange(1 << 20))
        sv.set_string(4, b"ok")
        sv.set_double_vector(5, [round(rnd.uniform(0, 10), 3) for _ in range(3)])
        sv.set_int_32_vector(6, [1, 2, 3])
        out.append(sv)
    return out


def python_json(msg, data, ser, names):
    """The baseline: decode_string, every record read into Python values, json.dumps."""
    msg.decode_string(data, ser)
    values = []
    for r in msg.all():
        d = {"market": r.get_market().decode(), "code": r.get_stock_code().decode(),
             "_stock_code": r.get_stock_code().decode(), "time_tag": r.get_time_tag(),
             "granularity": r.get_granularity()}
        for pos, (name, getter) in enumerate(names):
            value = getattr(r, getter)(pos)
            d[name] = value.decode() if isinstance(value, bytes) else value
        values.append(d)
    doc = {"runtime": msg.get_runtime(), "category": msg.get_category(), "session_id": msg.get_session_id(),
           "status": msg.get_status(), "error_code": 0, "error_msg": "",
           "data": {"global": [{"id": 7, "name": "bars", "revision": 1, "values": values}]}}
    return json.dumps(doc, ensure_ascii=False, separators=(",", ":")).encode()


def main():
    ser = v.IndexSerializer()
    ser.update_schema_from_binary(bars_catalogue(COLUMNS))
    batch = rows()

    msg = v.TCDataCommunication()
    msg.set_compressor(ser)
    msg.set_sva(0, 7, batch)
    keys = list(dict.fromkeys(msg.wild_task_keys()))
    msg.setup_workers({k: [i % WORKERS] for i, k in enumerate(keys)})
    out = msg.worker_svm()
    assert sorted(out) == list(range(WORKERS)) and msg.wild_task_keys() == []

    svm = best_of(msg.worker_svm)
    ser_t = best_of(lambda: ser.serialize_batch(batch))
    ratio = ser_t / svm
    print(f"routing {ROWS} rows of {len(keys)} task keys over {WORKERS} workers")
    print(f"  worker_svm           {ROWS / svm:14,.0f} rows/s  ({ratio:.2f}x serialize_batch; goal >= 0.5x)")
    print(f"  baseline serialize_batch {ROWS / ser_t:10,.0f} rows/s")

    data = msg.encode_string(ser)
    reader = v.TCDataCommunication()
    reader.set_compressor(ser)
    names = [(name.decode(), GETTERS[code]) for name, code, _ in COLUMNS]
    ours = reader.decode_to_json(data)
    theirs = python_json(v.TCDataCommunication(), data, ser, names)
    assert json.loads(ours) == json.loads(theirs)
    js = best_of(lambda: reader.decode_to_json(data), 3)
    base = best_of(lambda: python_json(v.TCDataCommunication(), data, ser, names), 3)
    print(f"JSON of a {len(data)} byte message of {ROWS} rows ({len(ours)} bytes of JSON)")
    print(f"  decode_to_json       {ROWS / js:14,.0f} rows/s  ({base / js:.1f}x the baseline; goal >= 5x)")
    print(f"  baseline decode_string + getters + json.dumps {ROWS / base:10,.0f} rows/s")


if __name__ == "__main__":
    main()
