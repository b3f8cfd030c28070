"""Set-up shared by the bench scripts (a package, so that `make bench`, which
runs every bench/*.py, does not run it).

Importing it puts tests/ on sys.path, so that a script can then import the
byte builders of tests/helpers (catalogues, Snappy, frames, a test master).
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))

from helpers.catalog import Column, Meta, catalog_blob  # noqa: E402


def best_of(fn, repeat=5):
    """The best time of `repeat` calls of fn()."""
    best = float("inf")
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t)
    return best


def best_interleaved(fns, repeat):
    """The best time of each function over `repeat` rounds, each round calling
    every function once, so that a change of the machine's load touches all
    of them alike."""
    best = [float("inf")] * len(fns)
    for _ in range(repeat):
        for i, fn in enumerate(fns):
            t = time.perf_counter()
            fn()
            best[i] = min(best[i], time.perf_counter() - t)
    return best


def bars_catalogue(columns):
    """The compressed catalogue of one schema, meta 7 of namespace 0
    ("global::bars", revision 1), with one column per (name, type code,
    precision) at positions 1, 2, ..., each of multiple 1."""
    fields = [Column(i + 1, name, code, precision, 1) for i, (name, code, precision) in enumerate(columns)]
    return catalog_blob([Meta(id=7, namespace=0, name=b"global::bars", display_name=b"bars", revision=1,
                              fields=fields)])


def bar_record(i, columns, market=b"SH", code=None, granularity=60):
    """Row i of the bars schema (meta 7): a minute apart from row i - 1, stock
    code "600" and three digits of i unless `code` is given, with `columns`
    empty cells for the caller to fill."""
    import vederuriv as v
    sv = v.StructValue()
    sv.set_meta_id(7)
    sv.set_time_tag(1_700_000_000_000 + i * 60_000)
    sv.set_granularity(granularity)
    sv.set_market(market)
    sv.set_stock_code(code if code is not None else b"600%03d" % (i % 1000))
    sv.resize(columns)
    return sv
