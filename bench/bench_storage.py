"""Throughput of read_sv over loopback.

A test master in its own process answers a history request with 100,000
records (1,000 time tags x 100 symbols, six columns) as ten raw values of
time slices. Prints records per second for read_sv (request, receive, Snappy,
slice decoding, StructValue objects) next to the same records decoded from
the batch format by IndexSerializer.deserialize_batch in the same run.
"""
import random

from benchlib import best_of

import vederuriv as v  # noqa: E402
from helpers.catalog import DOUBLE, INT, INT64, Column, Meta, catalog_blob  # noqa: E402
from helpers.slices import block, market_entry, raw_value, time_slice  # noqa: E402
from helpers.storage_master import CMD_HISTORY, MasterProcess  # noqa: E402

TIMES, SYMBOLS, VALUES = 1000, 100, 10
RECORDS = TIMES * SYMBOLS
ROUNDS = 5
COLUMNS = [Column(0, b"open", DOUBLE, 2), Column(1, b"high", DOUBLE, 2), Column(2, b"low", DOUBLE, 2),
           Column(3, b"close", DOUBLE, 2), Column(4, b"volume", INT64), Column(5, b"count", INT)]
CATALOG = catalog_blob([Meta(id=7, namespace=0, name=b"global::bars", revision=1, fields=COLUMNS)])


def raw_values():
    rnd = random.Random(7)
    codes = [b"600%03d" % i for i in range(SYMBOLS)]
    out = []
    per_value = TIMES // VALUES
    for k in range(VALUES):
        times = []
        for t in range(k * per_value, (k + 1) * per_value):
            blocks = [block(i + 1, DOUBLE, [rnd.randrange(100, 100000) for _ in codes]) for i in range(4)]
            blocks.append(block(5, INT64, [rnd.randrange(1 << 40) for _ in codes]))
            blocks.append(block(6, INT, [rnd.randrange(1 << 20) for _ in codes]))
            times.append((1_700_000_000_000 + t * 60_000, [market_entry(b"SH", codes, blocks)]))
        out.append(raw_value(time_slice(0, 7, 60, times)))
    return out


def main():
    values = raw_values()
    process = MasterProcess()
    try:
        master = process.open(CATALOG)
        config = v.VossertConfig()
        config.masters = [master.address]
        v.initialize(config)
        v.start()

        # Every reply is queued up front, so the timed calls only talk to the master.
        for _ in range(ROUNDS + 1):
            master.script(CMD_HISTORY, ("reply", values))

        def fetch():
            rows = v.read_sv(0, 0, [b"SH"], [], b"bars", [], 0xFFFFFFFF, 60, 0, 2**64 - 1)
            assert len(rows) == RECORDS

        rows = v.read_sv(0, 0, [b"SH"], [], b"bars", [], 0xFFFFFFFF, 60, 0, 2**64 - 1)
        fetch_time = best_of(fetch, ROUNDS)
        fetch_rate = RECORDS / fetch_time

        serializer = v.IndexSerializer()
        serializer.update_schema_from_binary(CATALOG)
        batch = serializer.serialize_batch(rows)

        decode_time = best_of(lambda: serializer.deserialize_batch(batch), ROUNDS)
        decode_rate = len(rows) / decode_time
        wire = sum(len(x) for x in values)
        print(f"read_sv over loopback        {fetch_rate:12,.0f} records/s  ({RECORDS:,} records, "
              f"{wire / 1e6:.1f} MB compressed, best of {ROUNDS}: {fetch_time * 1e3:.1f} ms)")
        print(f"IndexSerializer baseline     {decode_rate:12,.0f} records/s  (the same records, "
              f"{len(batch) / 1e6:.1f} MB batch, best of {ROUNDS}: {decode_time * 1e3:.1f} ms)")
        print(f"read_sv / baseline time      {fetch_time / decode_time:12.2f}x")
        v.stop()
    finally:
        process.close()


if __name__ == "__main__":
    main()
