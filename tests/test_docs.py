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
    # Docstrings are wrapped for help(): a phrase may span a line break.
    def flat(text):
        return " ".join(text.split())
    doc = flat(obj.__doc__ or "")
    assert [p for p in phrases if flat(p) not in doc] == []
    # help() shows the same text under the signature.
    assert flat(phrases[0]) in flat(pydoc.render_doc(obj, renderer=pydoc.plaintext))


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


# ---- accessor docstrings, derived from the kinds they convert ---------------------------
# Each accessor and property says what it takes or returns (type and range), what a setter
# refuses and that the old value then stays. The sample covers every kind; each claim is
# checked by calling the setter at and past the bounds it states.

import types

TYPE = "TypeError for a value of another type"
RANGE = 'OverflowError "out of range integral type conversion attempted" for an int out of range'
RANGE_64 = "OverflowError for an int out of the 64-bit range"
UTF8 = 'Exception "invalid utf-8: ..." for bytes that are not UTF-8'
KEEPS = "The old value stays when this raises."
TIME_TAG = "not an epoch time"


def body(obj):
    """The docstring after the text signature, on one line."""
    doc = obj.__doc__ or ""
    return " ".join(doc.split("--\n\n", 1)[-1].split())


def accessors(obj, name):
    """(setter docstring, setter, getter or None) of a get_/set_ pair or a property."""
    cls = type(obj)
    if hasattr(cls, "set_" + name):
        getter = getattr(obj, "get_" + name, None)
        return body(getattr(cls, "set_" + name)), getattr(obj, "set_" + name), getter
    return body(getattr(cls, name)), lambda x: setattr(obj, name, x), lambda: getattr(obj, name)


# (class, field, bits, signed): each width and sign, a property, a prefixed field of an
# embedded record and a 64-bit id whose accessors work with 32 bits.
INTS = [
    (v.NetRequest, "type", 8, True),
    (v.TCHistoricalReq, "runtime", 8, False),
    (v.ZeltCompassCategory, "category", 16, True),
    (v.StructValue, "namespace", 16, False),
    (v.VossertStructValueKey, "mask", 16, True),
    (v.ATFetchByCodeReq, "seq", 32, True),
    (v.ATFetchByCodeReq, "revision", 32, False),
    (v.DRMarketStatus, "session_id", 32, False),
    (v.TCInitialize, "session_id", 64, True),
    (v.ATFetchByCodeReq, "from_time_tag", 64, False),
    (v.ATAccountEditReq, "ep_limit_price_update_interval", 64, False),
    (v.VossertStructValueKey, "from_tm", 64, False),
    (v.MarketStatus, "begin", 64, False),
]


@pytest.mark.parametrize("cls,name,bits,signed", INTS, ids=[f"{c.__name__}.{n}" for c, n, _, _ in INTS])
def test_an_int_setter_states_its_range_and_keeps_to_it(cls, name, bits, signed):
    lo, hi = (-2 ** (bits - 1), 2 ** (bits - 1) - 1) if signed else (0, 2 ** bits - 1)
    span = f"-2**{bits - 1} to 2**{bits - 1} - 1" if signed else f"0 to 2**{bits} - 1"
    doc, set_, get = accessors(cls(), name)
    kind = "signed" if signed else "unsigned"
    assert [p for p in [f"int, {bits}-bit {kind} ({span})", TYPE, RANGE_64 if bits == 64 else RANGE]
            if p not in doc] == []
    set_(lo)
    assert get is None or get() == lo
    set_(hi)
    for past in (lo - 1, hi + 1):
        with pytest.raises(OverflowError) as e:
            set_(past)
        if bits < 64:
            assert str(e.value) == "out of range integral type conversion attempted"
        assert get is None or get() == hi
    with pytest.raises(TypeError):
        set_(str(hi))
    with pytest.raises(TypeError):
        set_(0.0)


# (class, field, phrases, a value taken, what the getter then returns (None: no getter),
#  [(a value refused, the error, its message's start)])
KINDS = [
    (v.Commission, "open_rate_by_volume", ["float (an int is taken as its float value)", TYPE, KEEPS], 2, 2.0,
     [("2", TypeError, "argument 'v': ")]),
    (v.MarketStatus, "market_open", ["bool", TYPE, "sessions", KEEPS], True, True,
     [(1, TypeError, "argument 'v': ")]),
    (v.ATFetchByCodeReq, "token", ["bytes, UTF-8 checked", TYPE, UTF8, KEEPS], b"t", b"t",
     [(b"\xff", Exception, "invalid utf-8: "), ("t", TypeError, "argument 'v': ")]),
    (v.ATAccountEditReq, "ep_ref_account", ["Sets ep_ref_account: bytes, UTF-8 checked", UTF8], b"r", None,
     [(b"\xff", Exception, "invalid utf-8: ")]),
    (v.StructValueKey, "market", ["bytes", "any bytes"], b"\xff", b"\xff", [("m", TypeError, "argument 'v': ")]),
    (v.ATFetchByCodeReq, "fields", ["list of bytes, each UTF-8 checked", UTF8, KEEPS], [b"a"], [b"a"],
     [([b"b", b"\xff"], Exception, "invalid utf-8: "), ("ab", TypeError, "argument 'v': ")]),
    (v.VossertStructValueKey, "markets", ["list of bytes", UTF8], [b"SH"], [b"SH"],
     [([b"\xff"], Exception, "invalid utf-8: ")]),
    (v.TCMarketStatus, "trade_days", ["list of int, 32-bit signed (-2**31 to 2**31 - 1)", RANGE], [2 ** 31 - 1],
     [2 ** 31 - 1], [([2 ** 31], OverflowError, "out of range integral")]),
    (v.UniverseInImport, "market_securities",
     ["dict of bytes (UTF-8 checked) to set of bytes, each UTF-8 checked", UTF8], {b"m": {b"a"}}, None,
     [({b"m": {b"\xff"}}, Exception, "invalid utf-8: "), ({b"\xff": {b"a"}}, Exception, "invalid utf-8: "),
      ({b"m": [b"a"]}, TypeError, "argument 'm': ")]),
    (v.UniverseInImport, "market_categories",
     ["dict of bytes (UTF-8 checked) to set of int, 32-bit unsigned (0 to 2**32 - 1)", RANGE],
     {b"m": {2 ** 32 - 1}}, None, [({b"m": {2 ** 32}}, OverflowError, "out of range integral")]),
    (v.TCHistoricalReq, "securities", ["dict of bytes (UTF-8 checked) to list of bytes, each UTF-8 checked"],
     {b"m": [b"a"]}, {b"m": [b"a"]}, [({b"m": [b"\xff"]}, Exception, "invalid utf-8: ")]),
    (v.ATStartBacktestReq, "parameters", ["BacktestParams, a deep copy", TYPE], v.BacktestParams(), None,
     [(v.UniverseIn(), TypeError, "argument 'p': ")]),
    (v.UniverseOut, "market_accounts", ["list of UniverseOutSubAccount, deep copies", TYPE],
     [v.UniverseOutSubAccount()], None, [([v.UniverseIn()], TypeError, "argument 'v': ")]),
    (v.ATAccountEditReq, "operation",
     ['Exception "operation {v} out of u8 range" outside 0 to 255',
      'Exception "unknown AccountEdit operation {v}" for 0 and above 10', KEEPS], 10, 10,
     [(11, Exception, "unknown AccountEdit operation 11"), (0, Exception, "unknown AccountEdit operation 0"),
      (256, Exception, "operation 256 out of u8 range")]),
    (v.ATControlBacktestReq, "operation", ['Exception "unknown ControlBackTest operation {v}" above 6'], 6, 6,
     [(7, Exception, "unknown ControlBackTest operation 7")]),
]


@pytest.mark.parametrize("cls,name,phrases,good,read,refused", KINDS,
                         ids=[f"{k[0].__name__}.{k[1]}" for k in KINDS])
def test_a_setter_states_its_kind_and_refuses_what_it_says(cls, name, phrases, good, read, refused):
    doc, set_, get = accessors(cls(), name)
    assert [p for p in phrases if p not in doc] == []
    set_(good)
    for value, error, start in refused:
        with pytest.raises(error) as e:
            set_(value)
        assert str(e.value).startswith(start)
        if error is Exception:
            assert type(e.value) is Exception
        if read is not None:
            assert get() == read


# What a field means, where its declaration says so.
MEANINGS = [
    (v.MarketStatus.get_trade_day, ["int, 32-bit signed", "YYYYMMDD"]),
    (v.MarketStatus.set_action_day, ["YYYYMMDD", "local calendar date"]),
    (v.MarketStatus.get_lattest_market_time, ["int, 64-bit unsigned", "epoch milliseconds", "rounding mode"]),
    (v.MarketStatus.set_end, ["epoch milliseconds", "last session"]),
    (v.ATFetchByCodeReq.get_from_time_tag, [TIME_TAG]),
    (v.ATFetchByTimeReq.set_time_tag, [TIME_TAG]),
    (v.StructValue.set_time_tag, [TIME_TAG]),
    (v.TCMarketStatus.get_time_tag, [TIME_TAG]),
    (v.VossertStructValueKey.to_tm, [TIME_TAG, "end of the time range"]),
    (v.TCMarketStatus.set_state, ["market_state_open 0", "market_state_tick 4", "any 32-bit value"]),
    (v.DRMarketStatus.get_session_id, ["zero-extended", "low 32 bits"]),
    (v.VossertStructValueKey.revision, ["0xFFFFFFFF", "highest"]),
    (v.TCDataCommunication.workers, ["read-only", "{StructValueKey: list of int}"]),
    (v.NetPackage.set_cmd, ["low 16 bits"]),
    (v.StructValue.set_string, ["bytes, UTF-8 checked", 'Exception "Invalid field length {size} (pos {pos})"']),
    (v.StructValue.get_int_64_vector, ["list of int, 64-bit signed", '"field {pos} is not int64_vector (is {kind})"']),
]


@pytest.mark.parametrize("obj,phrases", MEANINGS, ids=[_name(o) for o, _ in MEANINGS])
def test_an_accessor_states_what_its_field_means(obj, phrases):
    assert [p for p in phrases if p not in body(obj)] == []


def test_struct_value_slot_setters_do_what_their_docstrings_say():
    sv = v.StructValue()
    sv.resize(1)
    with pytest.raises(Exception, match=r"^Invalid field length 1 \(pos 1\)$"):
        sv.set_string(1, b"a")
    sv.set_string(0, b"a")
    with pytest.raises(Exception, match="^invalid utf-8: "):
        sv.set_string(0, b"\xff")
    assert sv.get_string(0) == b"a"
    with pytest.raises(Exception, match=r"^field 0 is not int64_vector \(is "):
        sv.get_int_64_vector(0)


NATIVE = [c for c in (getattr(v, n) for n in v.__all__) if isinstance(c, type) and c.__module__ == "builtins"]
ACCESSORS = [(c, name, attr) for c in NATIVE for name, attr in vars(c).items()
             if name.startswith(("get_", "set_"))
             or (isinstance(attr, types.GetSetDescriptorType) and not name.startswith("__"))]

def test_every_accessor_and_property_has_a_docstring_of_its_own():
    assert len(ACCESSORS) > 600
    assert [f"{c.__name__}.{n}" for c, n, a in ACCESSORS if not body(a)] == []
