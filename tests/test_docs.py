"""What help() says where a wrong guess gives a silently wrong or empty
answer: the units of the calendar functions, the arguments of the storage
client, the rounding of the batch codec and the outcomes that raise nothing.
Each entry names facts its docstring must state, not its whole text."""
import pydoc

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
