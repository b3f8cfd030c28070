"""Throughput of the JSON writer.

Renders 100,000 random doubles, then 100,000 random strings, as one compact JSON
array each, and prints the time next to Python's json.dumps of the same list
(compact separators, ensure_ascii=False) measured in the same run. The writer
is driven through the test-only libvdr_json_probe.so of the build directory
(ctypes, one call per array); turning the Python list into a C array is done
before the clock starts, since the module's renderings write from native data.
The two texts are checked equal before timing. Goal: at least 5x json.dumps.
"""
import json
import math
import os
import random
import struct

from benchlib import best_of

from helpers.json_probe import JsonProbe  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))

N = 100_000
REPEAT = 7


def build_dir():
    for d in [os.environ.get("VDR_BUILD_DIR")] + os.environ.get("PYTHONPATH", "").split(os.pathsep):
        if d and os.path.isfile(os.path.join(d, "libvdr_json_probe.so")):
            return d
    return os.path.join(HERE, "..", "build")


def random_doubles(rng):
    out = []
    while len(out) < N:
        kind = rng.random()
        if kind < 0.5:
            v = struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))[0]
        elif kind < 0.8:
            v = round(rng.uniform(-1e4, 1e4), rng.randrange(0, 6))
        else:
            v = rng.random()
        if math.isfinite(v):
            out.append(v)
    return out


def random_strings(rng):
    alphabet = "abcdefghijklmnopqrstuvwxyz0123456789 _-\"\\\n\t\x01é€中😀"
    return ["".join(rng.choice(alphabet) for _ in range(rng.randrange(0, 24))) for _ in range(N)]


def main():
    probe = JsonProbe(build_dir())
    rng = random.Random(1)
    doubles = random_doubles(rng)
    strings = random_strings(rng)

    darr = probe.double_array(doubles)
    sargs = probe.string_arrays(strings)
    assert probe.doubles_from(darr).decode() == json.dumps(doubles, separators=(",", ":"))
    assert probe.strings_from(*sargs) == json.dumps(strings, ensure_ascii=False, separators=(",", ":")).encode()

    rows = [
        ("doubles", lambda: probe.doubles_from(darr),
         lambda: json.dumps(doubles, separators=(",", ":"))),
        ("strings", lambda: probe.strings_from(*sargs),
         lambda: json.dumps(strings, ensure_ascii=False, separators=(",", ":"))),
    ]
    for name, ours, base in rows:
        t_ours, t_base = best_of(ours, REPEAT), best_of(base, REPEAT)
        print(f"{N:,} {name}: writer {t_ours * 1e3:7.2f} ms ({N / t_ours / 1e6:6.2f} M/s)   "
              f"json.dumps {t_base * 1e3:7.2f} ms ({N / t_base / 1e6:6.2f} M/s)   "
              f"speed-up {t_base / t_ours:5.1f}x (goal 5x)")


if __name__ == "__main__":
    main()
