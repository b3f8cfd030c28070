"""Throughput of TCInitialize.encode_json, the JSON a calculator worker reads at
the start of a run.

Builds one large message (universes of many imports and exports, three markets
of 3,000 codes each) and times encode_json next to Python's json.dumps of the
same document, held as Python dicts and lists built before the clock starts
(compact separators, ensure_ascii=False), in the same run. The two texts are
checked equal before timing.
"""
import json
import random

from benchlib import best_of
from vederuriv import (TCInitialize, UniverseIn, UniverseInImport, UniverseOut, UniverseOutExport,
                       UniverseOutExportDef, UniverseOutSubAccount)

REPEAT = 7
MARKETS = [b"SH", b"SZ", b"HK"]


def build(rng):
    t = TCInitialize()
    t.set_runtime(1)
    t.set_category(7)
    t.set_session_id(-12345)
    t.set_index(3)
    t.set_total(8)
    securities = {m: [b"%06d" % rng.randrange(10**6) for _ in range(3000)] for m in MARKETS}
    t.set_securities(securities)
    doc_in = {}
    universe_in = {}
    for u in range(50):
        imports = {}
        doc_imports = {}
        for i in range(20):
            imp = UniverseInImport()
            fields = [b"field_%d" % k for k in range(10)]
            grans = [60, 300, 86400]
            markets = rng.sample(MARKETS, 2)
            imp.set_fields(fields)
            imp.set_granularities(grans)
            imp.set_revision(i)
            imp.set_market_categories({m: {1, 2} for m in markets})
            name = b"import_%02d" % i
            imports[name] = imp
            doc_imports[name.decode()] = {
                "fields": [f.decode() for f in fields], "granularities": grans, "revision": i,
                "markets": sorted(m.decode() for m in markets),
                "securities": [[c.decode() for c in securities[m]] for m in sorted(markets)]}
        ui = UniverseIn()
        ui.set_imports(imports)
        name = b"calc_%02d" % u
        universe_in[name] = ui
        doc_in[name.decode()] = {"imports": doc_imports}
    t.set_universe_in(universe_in)
    doc_out = {}
    universe_out = {}
    for u in range(20):
        exports = {}
        doc_exports = {}
        for e in range(10):
            defs = []
            for d in range(10):
                x = UniverseOutExportDef()
                x.set_name(b"f%d" % d)
                x.set_display_name(("字段%d" % d).encode())
                x.set_type(b"double")
                x.set_precision(4)
                x.set_multiple(100)
                defs.append(x)
            ex = UniverseOutExport()
            ex.set_fields(defs)
            ex.set_id(e)
            exports[b"export_%d" % e] = ex
            doc_exports["export_%d" % e] = {
                "fields": ["f%d" % d for d in range(10)],
                "defs": [{"field_type": "double", "precision": 4, "multiple": 100, "sample_type": 0,
                          "display_name": "字段%d" % d} for d in range(10)],
                "id": e, "revision": 0}
        out = UniverseOut()
        out.set_exports(exports)
        sub = UniverseOutSubAccount()
        sub.set_currency(b"CNY")
        sub.set_strategy_uuid(b"strategy")
        out.set_market_accounts([sub])
        out.set_strategy_uuid(b"strategy")
        name = b"out_%02d" % u
        universe_out[name] = out
        doc_out[name.decode()] = {"strategy_uuid": "strategy",
                                  "sub_accounts": [{"currency": "CNY", "category": 0, "strategy_uuid": "strategy"}],
                                  "export": doc_exports}
    t.set_universe_out(universe_out)
    doc = {"runtime": 1, "category": 7, "session_id": -12345, "status": 0, "error_code": 0, "error_msg": "",
           "index": 3, "total": 8, "universe": {"universe_in": doc_in, "universe_out": doc_out}}
    return t, doc


def main():
    t, doc = build(random.Random(1))
    dumps = lambda: json.dumps(doc, ensure_ascii=False, separators=(",", ":"))  # noqa: E731
    ours = t.encode_json()
    assert ours == dumps().encode()
    t_ours, t_base = best_of(t.encode_json, REPEAT), best_of(dumps, REPEAT)
    mb = len(ours) / 1e6
    print(f"TCInitialize.encode_json ({mb:.1f} MB): {t_ours * 1e3:7.2f} ms ({mb / t_ours:6.1f} MB/s)   "
          f"json.dumps of the same document {t_base * 1e3:7.2f} ms ({mb / t_base:6.1f} MB/s)   "
          f"speed-up {t_base / t_ours:5.1f}x")


if __name__ == "__main__":
    main()
