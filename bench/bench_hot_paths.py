"""The record hot paths, each next to its peer measured in the same run.

  sv.get_int(0)                     vs  dict.get                       goal: within 1.5x (3.10 and later)
  deserialize_batch, 10,000 rows    vs  msgpack.unpackb of the rows    goal: 2x as fast
  deserialize_batch, 1,000,000 rows vs  the same at 10,000 rows        goal: per-row cost within 1.3x,
                                                                       peak memory within 1.1x of the result
  NetPackage.decode_string, 1 MB    vs  the Snappy library alone       goal: as fast or faster

The rows have 9 scalar columns (4 prices, 2 volumes, a count, a flag, a code)
and the header; the msgpack peer holds the same rows as lists (time tag,
granularity, market, stock code, then the 9 values). Peers run interleaved
with the candidates, best of several rounds. The 1,000,000-row figures come
from child processes (best of three), so that the peak resident size is that
of the decode alone; they are printed twice against the same figure at
10,000 rows: for the first decode of a process (which also pays for the
kernel's first touch of every page its result takes) and for the best later
decode (at 10,000 rows memory freed by the previous result is reused; at
1,000,000 most of it went back to the system and is touched afresh). msgpack and snappy are Debian's python3-msgpack and
python3-snappy; a missing peer is reported and its row skipped.
"""
import os
import random
import subprocess
import sys
import tempfile
import time
import timeit

import vederuriv as v
from benchlib import bars_catalogue

try:
    import msgpack
except ImportError:
    msgpack = None
try:
    import snappy
except ImportError:
    snappy = None

SMALL = 10_000
LARGE = 1_000_000
BODY = 1 << 20

# (name, type code, precision): Double 2, Int64 7, Int 1, String 3.
COLUMNS = [
    (b"open", 2, 2), (b"high", 2, 2), (b"low", 2, 2), (b"close", 2, 2),
    (b"volume", 7, 0), (b"amount", 7, 0), (b"count", 1, 0), (b"flag", 1, 0), (b"code", 3, 0),
]


def catalogue():
    return bars_catalogue(COLUMNS)


def row_values(i, rnd):
    """Header and cells of row i, as plain values (prices with 2 decimals)."""
    p = [round(rnd.uniform(1, 100), 2) for _ in range(4)]
    return (1_700_000_000_000 + i * 60_000, 60, b"SH", b"600%03d" % (i % 1000),
            p + [rnd.randrange(1 << 40), rnd.randrange(1 << 40), rnd.randrange(1 << 20), i & 1, b"X%05d" % (i % 100000)])


def batch(ser, n):
    """The group bytes of n rows, and the same rows as msgpack lists."""
    rnd = random.Random(7)
    records, lists = [], []
    for i in range(n):
        tt, gran, market, code, cells = row_values(i, rnd)
        sv = v.StructValue()
        sv.set_meta_id(7)
        sv.set_time_tag(tt)
        sv.set_granularity(gran)
        sv.set_market(market)
        sv.set_stock_code(code)
        sv.resize(len(COLUMNS))
        for c in range(4):
            sv.set_double(c, cells[c])
        sv.set_int_64(4, cells[4])
        sv.set_int_64(5, cells[5])
        sv.set_int(6, cells[6])
        sv.set_int(7, cells[7])
        sv.set_string(8, cells[8])
        records.append(sv)
        lists.append([tt, gran, market, code] + cells)
    group = ser.serialize_batch(records)
    packed = msgpack.packb(lists, use_bin_type=True) if msgpack else None
    return group, packed


def best_times(runs, rounds=7):
    """Best seconds of each fn over `rounds` rounds that interleave them."""
    best = [float("inf")] * len(runs)
    for _ in range(rounds):
        for i, fn in enumerate(runs):
            t0 = time.perf_counter()
            fn()
            best[i] = min(best[i], time.perf_counter() - t0)
    return best


def status_kib(key):
    """A figure of /proc/self/status: VmRSS (resident now) or VmHWM (peak
    resident, of this process image alone)."""
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise KeyError(key)


def child(path, repeat):
    """Decodes the group in `path`: prints the seconds of the first decode of
    the process, the peak growth of the resident size during it and what its
    result holds (KiB), then the best seconds of `repeat` more decodes (each
    result released outside the timed call)."""
    ser = v.IndexSerializer()
    ser.update_schema_from_binary(catalogue())
    with open(path, "rb") as f:
        group = f.read()
    before, peak_before = status_kib("VmRSS"), status_kib("VmHWM")
    t0 = time.perf_counter()
    rows = ser.deserialize_batch(group)
    first = time.perf_counter() - t0
    peak, held = status_kib("VmHWM"), status_kib("VmRSS") - before
    del rows
    again = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        rows = ser.deserialize_batch(group)
        again = min(again, time.perf_counter() - t0)
        del rows
    print(first, peak - max(before, peak_before), held, again)


def decode_figures(group, repeat, rounds=3):
    """The child's figures for `group`, best of `rounds` fresh processes."""
    with tempfile.NamedTemporaryFile(suffix=".bin") as f:
        f.write(group)
        f.flush()
        results = []
        for _ in range(rounds):
            out = subprocess.run([sys.executable, __file__, "--child", f.name, str(repeat)], check=True,
                                 capture_output=True, text=True,
                                 env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))).stdout
            results.append([float(x) for x in out.split()])
    return [min(r[i] for r in results) for i in range(4)]


def main():
    print(f"Python {sys.version.split()[0]}")

    # sv.get_int(0) vs dict.get
    sv = v.StructValue()
    sv.resize(1)
    sv.set_int(0, 5)
    d = {0: 5}
    calls = 200_000
    ours, peer = [min(x) for x in zip(*[
        (timeit.timeit("sv.get_int(0)", globals={"sv": sv}, number=calls),
         timeit.timeit("d.get(0)", globals={"d": d}, number=calls)) for _ in range(25)])]
    print(f"  sv.get_int(0)                 {ours / calls * 1e9:8.1f} ns   dict.get {peer / calls * 1e9:6.1f} ns"
          f"   {ours / peer:4.2f}x the peer's time (goal <= 1.5x)")

    # deserialize_batch vs msgpack.unpackb, 10,000 rows
    ser = v.IndexSerializer()
    ser.update_schema_from_binary(catalogue())
    group, packed = batch(ser, SMALL)
    assert len(ser.deserialize_batch(group)) == SMALL
    if msgpack:
        ours, peer = best_times([lambda: ser.deserialize_batch(group), lambda: msgpack.unpackb(packed)])
        print(f"  deserialize_batch {SMALL:>9,} rows {ours / SMALL * 1e9:7.0f} ns/row"
              f"   msgpack.unpackb {peer / SMALL * 1e9:5.0f} ns/row   {peer / ours:4.2f}x as fast (goal >= 2x)")
    else:
        ours, = best_times([lambda: ser.deserialize_batch(group)])
        print(f"  deserialize_batch {SMALL:>9,} rows {ours / SMALL * 1e9:7.0f} ns/row   (no msgpack: peer skipped)")

    # 1,000,000 rows against 10,000: per-row cost and peak memory. The first
    # decode of a process also pays for the kernel's first touch of every page
    # of its result; later decodes reuse freed memory in part.
    small_first, _, _, small_again = decode_figures(group, 50)
    big, _ = batch(ser, LARGE)
    first, peak, held, again = decode_figures(big, 3)
    for label, large_t, small_t in (("first decode of a process", first, small_first),
                                    ("best later decode", again, small_again)):
        print(f"  deserialize_batch {LARGE:>9,} rows {large_t / LARGE * 1e9:7.0f} ns/row"
              f"   at {SMALL:,} rows {small_t / SMALL * 1e9:5.0f} ns/row"
              f"   {large_t / LARGE / (small_t / SMALL):4.2f}x per row (goal <= 1.3x), {label}")
    print(f"  {'':34}peak {peak / 1024:7.0f} MiB   result holds {held / 1024:5.0f} MiB   "
          f"{peak / held:4.2f}x (goal <= 1.1x)")

    # NetPackage.decode_string of 1 MB vs the Snappy library alone
    rnd = random.Random(1)
    words = [b"tick", b"quote", b"600000", b"SH", b"close", b"12.34"]
    body = b" ".join(rnd.choice(words) for _ in range(BODY // 5))[:BODY]
    p = v.NetPackage()
    p.set_cmd(v.cmd_at_fetch_by_code)
    p.set_content(body)
    envelope = p.encode_string()
    q = v.NetPackage()
    mb = BODY / 1e6
    if snappy:
        assert snappy.uncompress(envelope) == p.encode_raw()
        ours, peer = best_times([lambda: q.decode_string(envelope), lambda: snappy.uncompress(envelope)], rounds=21)
        print(f"  NetPackage.decode_string 1 MB {mb / ours:8.0f} MB/s   snappy.uncompress {mb / peer:5.0f} MB/s"
              f"   {peer / ours:4.2f}x as fast (goal >= 1x)")
    else:
        ours, = best_times([lambda: q.decode_string(envelope)], rounds=21)
        print(f"  NetPackage.decode_string 1 MB {mb / ours:8.0f} MB/s   (no snappy: peer skipped)")


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--child":
        child(sys.argv[2], int(sys.argv[3]))
    else:
        main()
