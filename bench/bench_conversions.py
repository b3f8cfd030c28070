"""Argument conversions of lists, per item, next to a pure Python walk of the
same list measured in the same run.

  read_sv's markets, a list of 100,000 bytes      (each item held while it converts)
  read_sv's markets, a deque of 100,000 bytes     (the iterator path)
  ATFetchByCodeReq.set_fields, 100,000 bytes      (a list of texts, UTF-8 checked)
  DRMarketStatus.set_trade_days, 100,000 ints     (a list of 32-bit ints)
  peer: tuple(markets)                             (a walk that takes a reference to each item)

read_sv converts every argument before it looks for a connection, so without
one it fails at once after the conversion: what it costs is the conversion.

With VDR_COMPARE_BUILD=<a build directory> the same cases also run against
that build's module, in child processes interleaved round by round with this
build's, and both figures are printed: for comparing two builds of the module
on one machine in one run.
"""
import json
import os
import subprocess
import sys

N = 100_000
ROUNDS = 7


def cases():
    import collections
    import vederuriv as v
    markets = [b"SH%06d" % i for i in range(N)]
    deque = collections.deque(markets)
    days = [20240101 + i % 28 for i in range(N)]
    fetch = v.ATFetchByCodeReq()
    status = v.DRMarketStatus()

    def read_sv(seq):
        def call():
            try:
                v.read_sv(0, 0, seq, [b"1"], b"g::x", [], 0, 0, 0, 0)
            except Exception:
                pass
        return call

    return [
        ("read_sv markets, list", read_sv(markets)),
        ("read_sv markets, deque", read_sv(deque)),
        ("set_fields, list of bytes", lambda: fetch.set_fields(markets)),
        ("set_trade_days, list of ints", lambda: status.set_trade_days(days)),
        ("peer: tuple(markets)", lambda: tuple(markets)),
    ]


def one_round():
    """Child mode: the best of three calls of each case, in ns per item."""
    import time
    out = {}
    for name, fn in cases():
        best = float("inf")
        for _ in range(3):
            t = time.perf_counter()
            fn()
            best = min(best, time.perf_counter() - t)
        out[name] = best / N * 1e9
    return out


def run_child(build):
    env = dict(os.environ, PYTHONPATH=build)
    done = subprocess.run([sys.executable, __file__, "--round"], env=env, capture_output=True, check=True)
    return json.loads(done.stdout)


def main():
    if "--round" in sys.argv:
        print(json.dumps(one_round()))
        return
    import vederuriv
    this = os.path.dirname(vederuriv.__file__)
    other = os.environ.get("VDR_COMPARE_BUILD")
    builds = [("this build", this)] + ([("compared build", os.path.abspath(other))] if other else [])
    best = {label: {} for label, _ in builds}
    for r in range(ROUNDS):
        for label, path in builds[::-1] if r % 2 else builds:  # each build goes first in turn
            for name, ns in run_child(path).items():
                best[label][name] = min(best[label].get(name, float("inf")), ns)
    names = list(best["this build"])
    peer = "peer: tuple(markets)"
    for label, _ in builds:
        print(f"{label} ({dict(builds)[label]}):")
        for name in names:
            ratio = "" if name == peer else f"   {best[label][name] / best[label][peer]:.1f}x the peer"
            print(f"  {name:32s} {best[label][name]:7.2f} ns/item{ratio}")
    if other:
        print("this build / compared build:")
        for name in names:
            print(f"  {name:32s} {best['this build'][name] / best['compared build'][name]:.3f}")


if __name__ == "__main__":
    main()
