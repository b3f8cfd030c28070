"""Market metadata: load_market_meta_from_json_str, MarketMeta and MarketInfo.
Documents are built as Python dicts and dumped with json.dumps."""
import json

import pytest

import vederuriv as v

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
