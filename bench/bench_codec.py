"""Throughput of the batch codec and the envelope.

Prints rows per second for IndexSerializer.serialize_batch / deserialize_batch
on a 10,000-row batch of mixed column kinds, and MB/s for NetPackage encode and
decode of 1 MB bodies. Each line stands next to a baseline measured in the same
run: a plain per-row native call (StructValue.copy) for the batch codec, and
the uncompressed frame (encode_raw / decode_raw) for the envelope.
"""
import random
import time

import vederuriv as v
from benchlib import bars_catalogue, bar_record

ROWS = 10_000
BODY = 1 << 20

# (name, type code, precision)
COLUMNS = [
    (b"open", 2, 2), (b"close", 2, 2), (b"volume", 7, 0), (b"count", 1, 0),
    (b"code", 3, 0), (b"bids", 5, 3), (b"levels", 4, 0), (b"tags", 6, 0), (b"ids", 8, 0),
]


def catalogue():
    return bars_catalogue(COLUMNS)


def rows():
    rnd = random.Random(7)
    out = []
    for i in range(ROWS):
        sv = bar_record(i, len(COLUMNS))
        sv.set_double(0, rnd.uniform(1, 100))
        sv.set_double(1, rnd.uniform(1, 100))
        sv.set_int_64(2, rnd.randrange(1 << 40))
        sv.set_int(3, rnd.randrange(1 << 20))
        sv.set_string(4, b"X%05d" % i)
        sv.set_double_vector(5, [rnd.uniform(0, 10) for _ in range(5)])
        sv.set_int_32_vector(6, list(range(5)))
        sv.set_string_vector(7, [b"a", b"bc"])
        sv.set_int_64_vector(8, [i, i + 1])
        out.append(sv)
    return out


def best_of(fn, repeat=5):
    best = float("inf")
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t)
    return best


def main():
    ser = v.IndexSerializer()
    ser.update_schema_from_binary(catalogue())
    batch = rows()
    group = ser.serialize_batch(batch)
    assert len(ser.deserialize_batch(group)) == ROWS

    sink = v.StructValue()
    base = best_of(lambda: [sink.copy(r) for r in batch])
    enc = best_of(lambda: ser.serialize_batch(batch))
    dec = best_of(lambda: ser.deserialize_batch(group))
    print(f"batch of {ROWS} rows, {len(COLUMNS)} columns, group {len(group)} bytes")
    print(f"  serialize_batch    {ROWS / enc:14,.0f} rows/s")
    print(f"  deserialize_batch  {ROWS / dec:14,.0f} rows/s")
    print(f"  baseline copy()    {ROWS / base:14,.0f} rows/s")

    rnd = random.Random(1)
    words = [b"tick", b"quote", b"600000", b"SH", b"close", b"12.34"]
    body = b" ".join(rnd.choice(words) for _ in range(BODY // 5))[:BODY]
    p = v.NetPackage()
    p.set_cmd(v.cmd_at_fetch_by_code)
    p.set_content(body)
    envelope, raw = p.encode_string(), p.encode_raw()
    q = v.NetPackage()
    mb = BODY / 1e6
    print(f"NetPackage, {BODY} byte body ({len(envelope)} bytes compressed)")
    print(f"  encode_string      {mb / best_of(p.encode_string):10.0f} MB/s")
    print(f"  decode_string      {mb / best_of(lambda: q.decode_string(envelope)):10.0f} MB/s")
    print(f"  baseline encode_raw {mb / best_of(p.encode_raw):9.0f} MB/s")
    print(f"  baseline decode_raw {mb / best_of(lambda: q.decode_raw(raw)):9.0f} MB/s")


if __name__ == "__main__":
    main()
