"""Market metadata: load_market_meta_from_json_str, MarketMeta and MarketInfo.
Documents are built as Python dicts and dumped with json.dumps."""
import json
import math

import pytest

import vederuriv as v
from helpers.json_numbers import BEYOND_RANGE, EDGES, bits, token_id

BAD_JSON = "load_market_meta_from_json_str: bad JSON: "
NO_MARKETS = "load_market_meta_from_json_str: top-level 'markets' array missing"


def load(doc):
    return v.load_market_meta_from_json_str(json.dumps(doc).encode() if not isinstance(doc, bytes) else doc)


def raises(doc, message, prefix=False):
    with pytest.raises(Exception) as e:
        load(doc)
    assert type(e.value) is Exception
    if prefix:
        assert str(e.value).startswith(message)
    else:
        assert str(e.value) == message


HEADER = {"rev": 3, "market_code": "XSHG", "trade_day": 20240108, "time_tag": 1704672000000}
MARKET_INFO = dict(HEADER, name="Shanghai", time_zone=8, currency="CNY", begin_day=19901219, start_day=19901219,
                   trading_period=json.dumps({"trading_period": [[930, 1130], [1300, 1500]]}),
                   extra=json.dumps({"a": "b"}), revs=json.dumps({"Security": 4}))
SECURITY_COLUMNS = ["code", "name", "abbreviation", "category", "state", "last_close", "dividend_ratio",
                    "lists_at", "suspend"]
DIVIDEND_COLUMNS = ["code", "operation", "bonus", "interest", "allotment", "allotment_price", "bonus_share"]
STOCK_COLUMNS = ["code", "name", "historical_names", "historical_name_days", "list_day", "begin_shares",
                 "list_shares", "list_price", "unlimit_shares", "limit_shares"]
COMMODITY_COLUMNS = ["code", "name", "historical_names", "historical_name_days", "trade_period", "uom",
                     "volume_multiplier", "surge_limit", "plunge_limit", "margin", "commission",
                     "settlement_day_ord", "last_trade_day_ord", "min_variation_unit", "delivery_month_ord",
                     "extra"]
FUTURES_COLUMNS = ["code", "name", "commodity", "trade_period", "uom", "volume_multiplier", "max_market_order_vol",
                   "min_market_order_vol", "max_limit_order_vol", "min_limit_order_vol", "margin", "commission",
                   "price_tick", "expires_at", "start_delivery_date", "end_delivery_date", "real_contract_code",
                   "extra"]
TABLES = {"securities": SECURITY_COLUMNS, "dividends": DIVIDEND_COLUMNS, "stocks": STOCK_COLUMNS,
          "commodities": COMMODITY_COLUMNS, "futures": FUTURES_COLUMNS}


def empty_table(columns):
    return dict(HEADER, **{c: [] for c in columns})


@pytest.mark.parametrize("doc, message", [
    (b"not json", BAD_JSON),
    (b"", BAD_JSON),
    (b'{"markets": [}', BAD_JSON),
    (b'{"markets": [' + b"[" * 600 + b"]" * 600 + b"]}", BAD_JSON),  # nested too deep
    (b'{"markets": [' + b"[" * 100000, BAD_JSON),
    # a NUL is never JSON: the text is read by its full length, not up to the NUL
    (b'{"markets": []}\x00 garbage', BAD_JSON),
    (b'{"markets": []}\x00', BAD_JSON),
    (b'{"markets": []} \n\x00 ', BAD_JSON),
    (b'{"markets": [\x00]}', BAD_JSON),
    (b'{"markets": ["\x00"]}', BAD_JSON),
])
def test_bad_json(doc, message):
    raises(doc, message, prefix=True)


@pytest.mark.parametrize("doc", [{}, {"markets": {}}, {"markets": 1}, [], 5, {"Markets": []}])
def test_markets_array_missing(doc):
    raises(doc, NO_MARKETS)


def test_markets_in_order():
    assert load({"markets": []}) == []
    metas = load({"markets": [{}, 5, {"market_info": MARKET_INFO},
                              {"market_info": dict(MARKET_INFO, market_code="XSHE")}]})
    assert [type(m).__name__ for m in metas] == ["MarketMeta"] * 4
    assert [m.market_code() for m in metas] == [b"", b"", b"XSHG", b"XSHE"]


def test_sheets_that_are_not_objects_are_absent():
    metas = load({"markets": [{"market_info": 5, "holidays": [], "securities": "x", "dividends": None}]})
    assert metas[0].market_code() == b""


@pytest.mark.parametrize("sheet, body, message", [
    ("holidays", {"market_code": "X", "days": []}, "missing/!int field 'rev'"),
    ("holidays", {"rev": "1", "market_code": "X", "days": []}, "missing/!int field 'rev'"),
    ("holidays", {"rev": 1.0, "market_code": "X", "days": []}, "missing/!int field 'rev'"),
    ("holidays", {"rev": 2 ** 63, "market_code": "X", "days": []}, "missing/!int field 'rev'"),
    ("holidays", {"rev": 1, "days": []}, "missing/!string field 'market_code'"),
    ("holidays", {"rev": 1, "market_code": 5, "days": []}, "missing/!string field 'market_code'"),
    ("holidays", {"rev": 1, "market_code": "X"}, "missing/!array field 'days'"),
    ("holidays", {"rev": 1, "market_code": "X", "days": {}}, "missing/!array field 'days'"),
    # rev before market_code before the sheet's own keys
    ("holidays", {"market_code": 5}, "missing/!int field 'rev'"),
    ("market_info", dict(MARKET_INFO, name=None), "missing/!string field 'name'"),
    ("market_info", dict(MARKET_INFO, time_zone="8"), "missing/!int field 'time_zone'"),
    ("market_info", dict(MARKET_INFO, currency=1), "missing/!string field 'currency'"),
    ("market_info", {k: x for k, x in MARKET_INFO.items() if k != "begin_day"}, "missing/!int field 'begin_day'"),
    ("market_info", dict(MARKET_INFO, start_day=[]), "missing/!int field 'start_day'"),
    ("market_info", dict(MARKET_INFO, trading_period={}), "missing/!string field 'trading_period'"),
    ("market_info", {k: x for k, x in MARKET_INFO.items() if k != "revs"}, "missing/!string field 'revs'"),
    # the columns of a table, in the table's order
    ("securities", dict(HEADER), "missing/!array field 'code'"),
    ("securities", {**empty_table(SECURITY_COLUMNS), "state": None, "name": 1}, "missing/!array field 'name'"),
    ("dividends", {**empty_table(DIVIDEND_COLUMNS), "bonus_share": "x"}, "missing/!array field 'bonus_share'"),
    ("stocks", {**empty_table(STOCK_COLUMNS), "limit_shares": {}}, "missing/!array field 'limit_shares'"),
    ("commodities", {**empty_table(COMMODITY_COLUMNS), "extra": None}, "missing/!array field 'extra'"),
    ("futures", {**empty_table(FUTURES_COLUMNS), "real_contract_code": 0},
     "missing/!array field 'real_contract_code'"),
])
def test_required_keys(sheet, body, message):
    raises({"markets": [{sheet: body}]}, message)


@pytest.mark.parametrize("body", [
    {"rev": 2 ** 32 + 1, "market_code": "X", "days": []},
    {"rev": -2 ** 63, "market_code": "X", "days": []},
    {"rev": 1, "market_code": "X", "days": [], "trade_day": "x", "time_tag": -1},
])
def test_accepted_headers(body):
    assert len(load({"markets": [{"holidays": body}]})) == 1


@pytest.mark.parametrize("table", sorted(TABLES))
def test_empty_tables_load(table):
    assert len(load({"markets": [{table: empty_table(TABLES[table])}]})) == 1


def test_first_failure_ends_the_whole_load():
    raises({"markets": [{"market_info": MARKET_INFO}, {"holidays": {"rev": 1}}]},
           "missing/!string field 'market_code'")


def test_argument_is_bytes():
    with pytest.raises(TypeError, match="^argument 'json_bytes': 'str' object cannot be converted to 'PyBytes'$"):
        v.load_market_meta_from_json_str('{"markets": []}')
    with pytest.raises(TypeError, match="No constructor defined for MarketMeta"):
        v.MarketMeta()


def test_market_info_is_a_bare_record():
    info = v.MarketInfo()
    assert (info.get_market_code(), info.get_name(), info.get_trade_day()) == (b"", b"", 0)
    assert not hasattr(info, "set_name")
    with pytest.raises(TypeError, match=r"MarketInfo.__new__\(\) got an unexpected keyword argument 'name'"):
        v.MarketInfo(name=b"x")


# ---- records by catalogue names ---------------------------------------------------------

from helpers.catalog import Meta, catalog_blob  # noqa: E402

SHEETS = ["Market", "Holiday", "Security", "Dividend", "Stock", "Commodity", "Futures"]


def names_map(names):
    """A PyIndexDataMap of a hand-built catalogue holding `names` (meta ids 101, 102, ... namespace 1)."""
    schema = v.IndexSchema()
    schema.load(catalog_blob([Meta(id=101 + i, namespace=1, name=n, revision=1) for i, n in enumerate(names)]))
    return schema.index_data_map()


ALL = names_map([b"global::" + s.encode() for s in SHEETS])


def compact(x):
    return json.dumps(x, separators=(",", ":"), ensure_ascii=False).encode()


def fields(sv):
    getters = {1: sv.get_int, 2: sv.get_double, 3: sv.get_string, 4: sv.get_int_32_vector,
               5: sv.get_double_vector, 6: sv.get_string_vector, 7: sv.get_int_64, 8: sv.get_int_64_vector}
    out = []
    for i in range(sv.size()):
        for getter in getters.values():
            try:
                out.append(getter(i))
                break
            except Exception:
                continue
    return out


def header(sv):
    return (sv.get_namespace(), sv.get_meta_id(), sv.get_time_tag(), sv.get_granularity(), sv.get_market(),
            sv.get_stock_code())


def one(doc_market, names=ALL):
    [meta] = load({"markets": [doc_market]})
    return meta.to_sv(names)


def table(columns, **values):
    return dict(HEADER, **{c: values.get(c, []) for c in columns})


def test_market_record():
    info = dict(MARKET_INFO, trading_period=json.dumps(
        {"trading_period": [[1300, 1500], [930, 1130], [930], 5, [1, 2, 3]], "b": 7, "a": [[1.5, "x"]]}),
        extra=json.dumps({"z": "1", "a": 2, "q\"": "v\\"}), revs=json.dumps({"Security": 4, "x": "5", "b": 2 ** 32 + 3}))
    [sv] = one({"market_info": info})
    assert header(sv) == (1, 101, 1704672000000, 0, b"TRELLITH", b"XSHG")
    assert fields(sv) == [
        20240108, b"Shanghai", 8, b"CNY",
        compact({"a": [[0, 0]], "b": [], "trading_period": [[930, 1130], [1300, 1500]]}),
        19901219, 19901219,
        compact({"Security": 4, "b": 3}),
        compact({"a": "", "q\"": "v\\", "z": "1"}),
    ]
    assert fields(sv)[8] == b'{"a":"","q\\"":"v\\\\","z":"1"}'


def test_market_record_with_unparsable_texts():
    info = dict(MARKET_INFO, trading_period="[", extra=5, revs="[1]")
    [sv] = one({"market_info": info})
    assert fields(sv)[4] == b"{}" and fields(sv)[7] == b"{}" and fields(sv)[8] == b"{}"


def test_holiday_record_alone():
    body = dict(HEADER, rev=2 ** 32 + 1, days=[20240102, "x", 1.5, 20240101, -1], trade_day=None)
    [sv] = one({"holidays": body}, names_map([b"global::Holiday"]))
    assert header(sv) == (1, 101, 1704672000000, 0, b"TRELLITH", b"XSHG")
    assert fields(sv) == [1, 0, [20240102, 20240101, -1]]


def test_security_rows_sorted_by_code():
    body = table(SECURITY_COLUMNS, code=["B", "A", "C"], name=["nb", "na"], abbreviation=["b", "a", 7],
                 category=[11, 10, -1], state=[3, 4, 1.0], last_close=[1.5, 2, "x"], dividend_ratio=[0.1],
                 lists_at=[20200101, 2 ** 32 + 2], suspend=[json.dumps({"days": [1, "x", 2]}), "oops",
                                                           json.dumps([1])])
    [sv] = one({"securities": body})
    assert sv.get_meta_id() == 103
    assert fields(sv) == [3, 20240108, [b"A", b"B", b"C"], [b"na", b"nb", b""], [b"a", b"b", b""], [10, 0, 0],
                          [0, 3, 0], [2.0, 1.5, 0.0], [0.0, 0.1, 0.0], [2, 20200101, 0],
                          [b'{"days":[]}', b'{"days":[1,2]}', b'{"days":[]}']]


def test_repeated_codes():
    sec = table(SECURITY_COLUMNS, code=["A", "A"], name=["first", "second"])
    div = table(DIVIDEND_COLUMNS, code=["Z", "A", "Z"], operation=[1, 5, 3], bonus=[0.5, 1, 2])
    records = one({"securities": sec, "dividends": div})
    assert fields(records[0])[2:4] == [[b"A"], [b"second"]]
    assert fields(records[1]) == [3, 20240108, [b"Z", b"A", b"Z"], [1, 0, 3], [0.5, 1.0, 2.0], [0.0] * 3,
                                  [0.0] * 3, [0.0] * 3, [0.0] * 3]


def test_stock_record():
    body = table(STOCK_COLUMNS, code=["S"], name=["n"], historical_names=[json.dumps(["a", 1, "b\n"])],
                 historical_name_days=[json.dumps([20200101, "x", 20210101])], list_day=[19990101],
                 begin_shares=[2 ** 40], list_shares=[-5], list_price=[9.99], unlimit_shares=[2 ** 63 - 1],
                 limit_shares=[1.5])
    [sv] = one({"stocks": body})
    assert fields(sv) == [3, 20240108, [b"S"], [b"n"], [compact(["a", "", "b\n"])], [b"[20200101,20210101]"],
                          [19990101], [2 ** 40], [-5], [9.99], [2 ** 63 - 1], [0]]


MARGIN = {"long_rate": 0.1, "long_type": 3, "short_rate": "x", "short_type": 2, "algorithm": 1.0}
COMMISSION = {"open_type": 1, "open_rate": 0.0003, "open_rate_by_money": 9,
              "close_type": 2, "close_rate_by_volume": 1.5, "close_rate_by_money": 0.0002,
              "today_close_type": 0, "today_close_rate": 3,
              "order_rate_by_money": 0.1}


def rates_json(ov, om, cv, cm, tv, tm, rv, rm):
    names = ["open_rate_by_volume", "open_rate_by_money", "close_rate_by_volume", "close_rate_by_money",
             "today_close_rate_by_volume", "today_close_rate_by_money", "order_rate_by_volume",
             "order_rate_by_money"]
    return compact(dict(zip(names, map(float, (ov, om, cv, cm, tv, tm, rv, rm)))))


def test_commodity_record():
    body = table(COMMODITY_COLUMNS, code=["CU"], name=["copper"], historical_names=["[]"],
                 historical_name_days=["{}"],
                 trade_period=[json.dumps({"trading_period": [[1300, 1500], [930, 1130], [930]]})],
                 uom=["t"], volume_multiplier=[5], surge_limit=[0.05], plunge_limit=[-0.05],
                 margin=[json.dumps(MARGIN)], commission=[json.dumps(COMMISSION)], settlement_day_ord=[15],
                 last_trade_day_ord=[14], min_variation_unit=[10], delivery_month_ord=["1,2,3"],
                 extra=[{"k": "v", "n": 1}])
    [sv] = one({"commodities": body})
    assert fields(sv) == [
        3, 20240108, [b"CU"], [b"copper"], [b"[]"], [b"[]"], [b'{"trading_period":[[930,1130],[1300,1500]]}'],
        [b"t"], [5], [0.05], [-0.05],
        [b'{"long_rate":0.1,"long_type":0,"short_rate":0.0,"short_type":2,"algorithm":0}'],
        [rates_json(0.0003, 0, 1.5, 0.0002, 0, 3, 0, 0)],
        [15], [14], [10.0], [b"1,2,3"], [b'{"k":"v","n":""}']]


def test_futures_record():
    body = table(FUTURES_COLUMNS, code=["IF2401", "IC2401"], name=["a", "b"], commodity=["IF"],
                 trade_period=["x"], uom=[None, "pt"], volume_multiplier=[300, 200],
                 max_market_order_vol=[10], min_market_order_vol=[1], max_limit_order_vol=[20],
                 min_limit_order_vol=[1], margin=[json.dumps({"long_rate": 0.12})], commission=[],
                 price_tick=[0.2, 0.2], expires_at=[20240119], start_delivery_date=[20240119],
                 end_delivery_date=[20240119], real_contract_code=["IF2401"], extra=["{}"])
    [sv] = one({"futures": body})
    zero_margin = b'{"long_rate":0.0,"long_type":0,"short_rate":0.0,"short_type":0,"algorithm":0}'
    assert fields(sv) == [
        3, 20240108, [b"IC2401", b"IF2401"], [b"b", b"a"], [b"", b"IF"], [b"{}", b"{}"], [b"pt", b""],
        [200, 300], [0, 10], [0, 1], [0, 20], [0, 1],
        [zero_margin, b'{"long_rate":0.12,"long_type":0,"short_rate":0.0,"short_type":0,"algorithm":0}'],
        [rates_json(*[0] * 8)] * 2, [0.2, 0.2], [0, 20240119], [0, 20240119], [0, 20240119], [b"", b"IF2401"],
        [b"{}", b"{}"]]


ZERO_MARGIN = b'{"long_rate":0.0,"long_type":0,"short_rate":0.0,"short_type":0,"algorithm":0}'


def embedded_in(sheet, column, text):
    """The records of a bundle whose sheet holds `text` in its embedded-JSON `column`."""
    if sheet == "market_info":
        return one({sheet: dict(MARKET_INFO, **{column: text})})
    return one({sheet: table(TABLES[sheet], code=["C"], **{column: [text]})})


# sheet, column, a valid text, the field it lands in, its rendering, the rendering of the fallback
EMBEDDED = [
    ("market_info", "trading_period", '{"p": [[1, 2]]}', 4, b'{"p":[[1,2]]}', b"{}"),
    ("market_info", "revs", '{"Stock": 2}', 7, b'{"Stock":2}', b"{}"),
    ("market_info", "extra", '{"k": "v"}', 8, b'{"k":"v"}', b"{}"),
    ("securities", "suspend", '{"days": [7]}', 10, [b'{"days":[7]}'], [b'{"days":[]}']),
    ("stocks", "historical_names", '["a"]', 4, [b'["a"]'], [b"[]"]),
    ("stocks", "historical_name_days", "[7]", 5, [b"[7]"], [b"[]"]),
    ("commodities", "trade_period", '{"p": [[1, 2]]}', 6, [b'{"p":[[1,2]]}'], [b"{}"]),
    ("futures", "margin", '{"long_type": 1}', 12,
     [b'{"long_rate":0.0,"long_type":1,"short_rate":0.0,"short_type":0,"algorithm":0}'], [ZERO_MARGIN]),
    ("futures", "commission", '{"order_type": 0, "order_rate": 2}', 13,
     [rates_json(0, 0, 0, 0, 0, 0, 0, 2)], [rates_json(*[0] * 8)]),
    # a number beyond the double range is an infinity, which the rendering writes as 0.0
    ("futures", "margin", '{"long_rate": 1e400, "long_type": 1, "short_rate": -1' + "0" * 400 + "}", 12,
     [b'{"long_rate":0.0,"long_type":1,"short_rate":0.0,"short_type":0,"algorithm":0}'], [ZERO_MARGIN]),
    ("commodities", "commission", '{"open_type": 2, "open_rate": -1e400, "order_type": 1, "order_rate": 2}', 12,
     [rates_json(0, 0, 0, 0, 0, 0, 2, 0)], [rates_json(*[0] * 8)]),
]


@pytest.mark.parametrize("sheet, column, text, field, taken, fallback", EMBEDDED,
                         ids=[f"{row[0]}.{row[1]}" for row in EMBEDDED])
@pytest.mark.parametrize("tail, read", [("", True), (" \n", True), ("\x00", False), ("\x00 x", False),
                                        (" \x00{}", False)])
def test_embedded_texts_are_read_by_their_full_length(sheet, column, text, field, taken, fallback, tail, read):
    records = embedded_in(sheet, column, text + tail)
    assert fields(records[0])[field] == (taken if read else fallback)


SENTINEL = 271828.5  # json.dumps writes it as 271828.5; each copy is then replaced by the token under test


def with_token(doc, token):
    text = json.dumps(doc).encode()
    assert b"271828.5" in text
    return text.replace(b"271828.5", token.encode())


def real(x):
    """A rate as the records render it: the shortest form, an infinity as 0.0."""
    return b"0.0" if math.isinf(x) else json.dumps(x).encode()


@pytest.mark.parametrize("token", BEYOND_RANGE + EDGES, ids=token_id)
def test_numbers_read_as_the_nearest_double(token):
    x = float(token)
    margin = {"long_rate": SENTINEL, "long_type": 2}
    commission = {"open_type": 1, "open_rate": 3, "order_type": 2, "order_rate": SENTINEL}
    body = table(FUTURES_COLUMNS, code=["F"], price_tick=[SENTINEL], volume_multiplier=[SENTINEL],
                 margin=[json.dumps(margin)], commission=[json.dumps(commission)])
    doc = with_token({"markets": [{"futures": body}], "elsewhere": [SENTINEL, {"x": SENTINEL}]}, token)
    [meta] = v.load_market_meta_from_json_str(doc)
    f = fields(meta.to_sv(ALL)[0])
    assert [bits(p) for p in f[14]] == [bits(x)]
    assert f[7] == [0]  # not an integer
    assert f[12] == [b'{"long_rate":' + real(x) + b',"long_type":2,"short_rate":0.0,"short_type":0,"algorithm":0}']
    assert f[13] == [rates_json(3, 0, 0, 0, 0, 0, 0, 0)[:-4] + real(x) + b"}"]


def full_bundle():
    return {"market_info": MARKET_INFO, "holidays": dict(HEADER, days=[]),
            **{name: table(cols) for name, cols in TABLES.items()}}


def test_sheet_order_and_empty_tables():
    records = one(full_bundle())
    assert [r.get_meta_id() for r in records] == [101, 102, 103, 104, 105, 106, 107]
    assert [r.size() for r in records] == [9, 3, 11, 9, 12, 18, 20]
    assert fields(records[5])[2:] == [[]] * 16


@pytest.mark.parametrize("names, expected_ids", [
    ([], []),
    ([b"global::Holiday", b"global::Futures"], [101, 102]),
    ([b"private::Foo", b"private::Market", b"private::Stock", b"zeta::Holiday"], [102, 103]),
    ([b"private::Foo", b"private::Market", b"global::Holiday"], [103]),
    ([b"Alpha", b"Alpha::Holiday", b"global::Market"], [102]),
    ([b"x::y::Market", b"x::Market"], [102]),
])
def test_prefix_of_the_first_name(names, expected_ids):
    records = one(full_bundle(), names_map(names))
    # ids follow the catalogue order given; the map orders names byte-wise
    assert sorted(r.get_meta_id() for r in records) == expected_ids


def test_bundle_without_sheets_and_wrong_map():
    [meta] = load({"markets": [{}]})
    assert meta.to_sv(ALL) == []
    with pytest.raises(TypeError, match="^argument 'index_data_map': 'dict' object cannot be converted to "
                                        "'PyIndexDataMap'$"):
        meta.to_sv({})
    [meta] = load({"markets": [full_bundle()]})
    assert len(meta.to_sv(ALL)) == 7 and len(meta.to_sv(ALL)) == 7  # the bundle is not consumed
