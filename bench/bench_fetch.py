"""Throughput of a fetch reply (ATFetchSVRes) of 100,000 rows.

Each figure stands next to its baseline measured in the same run:
- decode + results(): the reply body decoded with its catalogue attached
  (Snappy, the group stream, the rows) and handed to Python as StructValue
  objects, against IndexSerializer.deserialize_batch of the same rows as one
  uncompressed group. Goal: at least 0.8x the baseline's rows/s.
- json_results(): the rows rendered as one JSON document, against what a
  Python caller would do without it: results(), each row turned into a dict by
  its getters, and json.dumps of the same document. Goal: at least 5x faster.
"""
import json
import random
import struct

from benchlib import bars_catalogue, best_interleaved, bar_record

import vederuriv as v  # noqa: E402
from helpers.catalog import text  # noqa: E402
from helpers.snappy import compress  # noqa: E402

ROWS = 100_000
REPEAT = 9

# (name, type code, precision)
COLUMNS = [
    (b"open", 2, 2), (b"high", 2, 2), (b"low", 2, 2), (b"close", 2, 2), (b"volume", 7, 0), (b"count", 1, 0),
    (b"code", 3, 0), (b"bids", 5, 3), (b"levels", 4, 0),
]
GETTERS = {1: "get_int", 2: "get_double", 3: "get_string", 4: "get_int_32_vector", 5: "get_double_vector",
           6: "get_string_vector", 7: "get_int_64", 8: "get_int_64_vector"}


def rows():
    rnd = random.Random(7)
    out = []
    for i in range(ROWS):
        sv = bar_record(i, len(COLUMNS))
        for c in range(4):
            sv.set_double(c, round(rnd.uniform(1, 100), 2))
        sv.set_int_64(4, rnd.randrange(1 << 40))
        sv.set_int(5, rnd.randrange(1 << 20))
        sv.set_string(6, b"X%05d" % i)
        sv.set_double_vector(7, [round(rnd.uniform(0, 10), 3) for _ in range(3)])
        sv.set_int_32_vector(8, [1, 2, 3])
        out.append(sv)
    return out


def python_json(reply):
    """What a caller without json_results() writes."""
    names = [n.decode() for n, _, _ in COLUMNS]
    getters = [GETTERS[code] for _, code, _ in COLUMNS]
    values = []
    for sv in reply.results():
        row = {"market": sv.get_market().decode(), "code": sv.get_stock_code().decode(),
               "_stock_code": sv.get_stock_code().decode(), "time_tag": sv.get_time_tag(),
               "granularity": sv.get_granularity() & 0xFFFFFFFF}
        for i, (name, getter) in enumerate(zip(names, getters)):
            value = getattr(sv, getter)(i)
            if isinstance(value, bytes):
                value = value.decode()
            elif isinstance(value, list) and value and isinstance(value[0], bytes):
                value = [x.decode() for x in value]
            row[name] = value
        values.append(row)
    doc = {"data": {"": [{"id": 7, "name": "global::bars", "revision": 1, "values": values}]}}
    return json.dumps(doc, separators=(",", ":"), ensure_ascii=False).encode()


def main():
    ser = v.IndexSerializer()
    ser.update_schema_from_binary(bars_catalogue(COLUMNS))
    batch = rows()
    group = ser.serialize_batch(batch)
    blob = compress(struct.pack(">I", 1) + text(group))
    body = struct.pack(">iii", 1, 0, 0) + text(b"") + text(b"global") + struct.pack(">I", 0) + text(blob)

    reply = v.ATFetchSVRes()
    reply.set_compressor(ser)

    def decode_and_results():
        reply.decode(body)
        return reply.results()

    assert len(decode_and_results()) == ROWS
    assert reply.json_results() == python_json(reply)

    base, ours = best_interleaved([lambda: ser.deserialize_batch(group), decode_and_results], REPEAT)
    print(f"fetch reply of {ROWS} rows, {len(COLUMNS)} columns, body {len(body)} bytes (group {len(group)})")
    print(f"  decode + results()          {ROWS / ours:12,.0f} rows/s")
    print(f"  baseline deserialize_batch  {ROWS / base:12,.0f} rows/s   ratio {base / ours:.2f}x (goal >= 0.8x)")

    js, py = best_interleaved([reply.json_results, lambda: python_json(reply)], REPEAT)
    print(f"  json_results()              {js * 1e3:9.1f} ms")
    print(f"  baseline results()+dumps    {py * 1e3:9.1f} ms   speed-up {py / js:.1f}x (goal >= 5x)")


if __name__ == "__main__":
    main()
