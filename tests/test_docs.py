"""What help() says where a wrong guess gives a silently wrong or empty
answer: the units of the calendar functions, the arguments of the storage
client, the rounding of the batch codec and the outcomes that raise nothing.
Each entry names facts its docstring must state, not its whole text."""
import pydoc
from datetime import datetime, timedelta, timezone

import pytest

import vederuriv as v

CALENDAR = ["epoch milliseconds", "whole hours east of UTC", "-5", "US Eastern", "daylight-saving",
            "fixed offset", "HHMM", "trading_period", "after_weekend", "after_holiday", "2400",
            "YYYYMMDD", "ascending"]

# (object, phrases its docstring holds)
FACTS = [
    (v.next_market_break_time, CALENDAR + ["session end after now", "Saturdays and Sundays count"]),
    (v.next_market_continue_time, CALENDAR + ["session begin after now", "Saturdays and Sundays count"]),
    (v.equivalant_market_time, CALENDAR + ["[start, now', end]", "ignore_weekend", "FLOOR", "CEIL", "ROUND",
                                           "ten minutes"]),
    (v.tradeday_sections, ["(begin, end)", "epoch milliseconds", "tradeday", "YYYYMMDD", "[]", "holiday",
                           "whole hours east of UTC", "US Eastern", "HHMM", "2400"]),
    (v.sampler_tm_bound, CALENDAR + ["(previous bar's end, this bar's end)", "granularity", "in seconds",
                                     "tm_as_of_eod", "close of trading"]),
    (v.sampler_tm_begin, CALENDAR + ["(this bar's begin, next bar's begin)", "granularity", "in seconds",
                                     "tm_as_of_eod", "86400", "604800"]),
    (v.calculate_market_status, CALENDAR + ["MarketStatus", "FLOOR", "lattest_market_time"]),
    (v.calculate_market_status_include_weekend, CALENDAR + ["MarketStatus", "ROUND", "Saturdays and Sundays"]),
    (v.this_tradeday_sections, CALENDAR + ["(begin, end)", "CEIL", "ignore_weekend"]),
    (v.MarketStatus, ["trade_day", "YYYYMMDD", "action_day", "market_open", "lattest_market_time",
                      "epoch milliseconds", "begin", "end"]),
    (v.initialize, ["VossertConfig", "drops every connection", "connects to nothing"]),
    (v.start, ["every master", "handshake", "catalogue", "keeps the old connections", "30 s"]),
    (v.stop, ["Drops every connection", "masters stay"]),
    (v.read_meta, ["IndexMeta", "qualified", "without the prefix"]),
    (v.read_sv, ["meta_name", "without its prefix", "A qualified name finds nothing", '"global::', '"private::',
                 "0xFFFFFFFF", "highest", "time tags", "[] fetches every column",
                 "Returns [] when no catalogue entry", "error reply", "Blocking", "one at a time"]),
    (v.write_sv, ["wait_io_completion", "acknowledgement", "Blocking", "one at a time"]),
    (v.copy_struct_value, ["Blocking"]),
    (v.IndexSchema.load, ['"DataDef"', "raw Snappy", 'b""', "keeps the old catalogue"]),
    (v.IndexSchema.save, ['"DataDef"']),
    (v.IndexSerializer.update_schema_from_binary, ['"DataDef"', "keeps the old catalogue"]),
    (v.IndexSerializer.serialize_batch, ["one schema key", "first record's namespace and meta id", "precision",
                                         "10.256", "10.26"]),
    (v.IndexSerializer.deserialize_batch, ["serialize_batch", "precision"]),
    (v.ATFetchSVRes.decode, ["returns 0", "damaged", "no rows"]),
    (v.VossertConfig.load_from_json, ["not valid JSON", "changes nothing and raises nothing"]),
    (v.Commission.load, ["other keys", "ignored", "Invalid JSON raises"]),
    (v.RawFrameReader.feed, ["stays broken", "every later feed raises"]),
    (v.StructValueKey, ["changed while it is in a dict", "lost"]),
    (v.ATManualTradeReq.set_price, ["integer scaled by 10^price_precision", "set_price(1025)"]),
]


def _name(obj):
    return getattr(obj, "__qualname__", None) or obj.__name__


@pytest.mark.parametrize("obj,phrases", FACTS, ids=[_name(o) for o, _ in FACTS])
def test_help_states_the_facts(obj, phrases):
    doc = obj.__doc__ or ""
    assert [p for p in phrases if p not in doc] == []
    # help() shows the same text under the signature.
    assert phrases[0] in pydoc.render_doc(obj, renderer=pydoc.plaintext)


# The calendar of the day-or-longer claims below: UTC+8, one 09:30-15:00 session, 1 January a holiday.
UTC8 = timezone(timedelta(hours=8))


def _ms(*fields, tz=UTC8):
    return int(datetime(*fields, tzinfo=tz).timestamp() * 1000)


MON_10 = _ms(2024, 1, 8, 10, 0)            # Monday 8 January 2024, 10:00 local
CLOSE_15 = 7 * 3600 * 1000                 # 15:00 at UTC+8 is 07:00 UTC
CLOSE_1630 = (8 * 3600 + 30 * 60) * 1000   # 16:30 at UTC+8 is 08:30 UTC
DAY_PERIODS = {b"trading_period": [[930, 1500]]}
LATE_PERIODS = {b"trading_period": [[930, 1630]]}

# (function, phrase of its docstring, arguments after now/time_zone/periods/holidays, periods, result)
# The results are written out from the calendar, not taken from the module.
SAMPLER_CLAIMS = [
    (v.sampler_tm_begin, "(25200000, 25200000)", (90000, True), DAY_PERIODS, (CLOSE_15, CLOSE_15)),
    (v.sampler_tm_begin, "(25200000, 25200000)", (90000,), DAY_PERIODS, (CLOSE_15, CLOSE_15)),
    (v.sampler_tm_begin, "trade day's close of trading in milliseconds after 00:00 UTC of the trade date",
     (172800, True), LATE_PERIODS, (CLOSE_1630, CLOSE_1630)),
    (v.sampler_tm_begin, "with tm_as_of_eod False the pair is (0, 0)", (90000, False), DAY_PERIODS, (0, 0)),
    (v.sampler_tm_begin, "with tm_as_of_eod False the pair is (0, 0)", (700000, False), LATE_PERIODS, (0, 0)),
    (v.sampler_tm_bound, "(1704438000000, 1704697200000)", (86400, True), DAY_PERIODS,
     (_ms(2024, 1, 5, 15, 0), _ms(2024, 1, 8, 15, 0))),
    (v.sampler_tm_bound, "(1704412800000, 1704672000000)", (86400, False), DAY_PERIODS,
     (_ms(2024, 1, 5, tz=timezone.utc), _ms(2024, 1, 8, tz=timezone.utc))),
    (v.sampler_tm_bound, "this bar's end is 00:00 UTC of the trade date", (90000, False), LATE_PERIODS,
     (_ms(2024, 1, 5, tz=timezone.utc), _ms(2024, 1, 8, tz=timezone.utc))),
    (v.sampler_tm_bound, "move by the time from 00:00 UTC to the trade day's close of trading", (86400, True),
     LATE_PERIODS, (_ms(2024, 1, 5, 16, 30), _ms(2024, 1, 8, 16, 30))),
    # Two days back from Monday is Saturday, so two more: Thursday.
    (v.sampler_tm_bound, "less them again while its UTC date is a Saturday, a Sunday or a holiday",
     (172800, False), DAY_PERIODS, (_ms(2024, 1, 4, tz=timezone.utc), _ms(2024, 1, 8, tz=timezone.utc))),
    # A week back from Monday is the holiday, so a week more: 25 December.
    (v.sampler_tm_bound, "less them again while its UTC date is a Saturday, a Sunday or a holiday",
     (604800, True), DAY_PERIODS, (_ms(2023, 12, 25, 15, 0), _ms(2024, 1, 8, 15, 0))),
]


@pytest.mark.parametrize("fn,phrase,args,periods,result", SAMPLER_CLAIMS,
                         ids=[f"{f.__name__}-{'-'.join(map(str, a))}-close{'1630' if p is LATE_PERIODS else '1500'}"
                              for f, _, a, p, _ in SAMPLER_CLAIMS])
def test_sampler_day_bar_claims_hold(fn, phrase, args, periods, result):
    assert phrase in " ".join(fn.__doc__.split())
    assert fn(MON_10, 8, periods, [20240101], *args) == result


@pytest.mark.parametrize("obj,signature", [
    (v.read_sv, "(slave_index, ns, markets, symbols, meta_name, fields, revision, granularity, fromtm, totm)"),
    (v.write_sv, "(slave_index, sv, wait_io_completion=False)"),
    (v.sampler_tm_begin, "(now, time_zone, periods, holidays, granularity, tm_as_of_eod=True)"),
    (v.equivalant_market_time, "(now, time_zone, periods, holidays, ignore_weekend, pattern)"),
    (v.tradeday_sections, "(tradeday, time_zone, periods, holidays)"),
    (v.start, "()"),
    (v.IndexSerializer.serialize_batch, "($self, batch)"),
    (v.ATManualTradeReq.set_price, "($self, v)"),
])
def test_documentation_keeps_the_text_signature(obj, signature):
    assert obj.__text_signature__ == signature
