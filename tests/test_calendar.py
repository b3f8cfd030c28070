"""The calendar module functions and MarketStatus: trade days, sessions, bar
boundaries, equivalent market time, the next break, the argument conversions
of `periods` and `holidays`, their error texts and their check order.

Expected instants are written as local wall-clock times of the market's zone
and converted with datetime and a fixed offset (zone -5's daylight-saving
offsets are written out per case)."""
import datetime as dt
import math

import pytest

import vederuriv as v

TZ8 = dt.timezone(dt.timedelta(hours=8))
EST = dt.timezone(dt.timedelta(hours=-5))
EDT = dt.timezone(dt.timedelta(hours=-4))

PERIODS = {b"trading_period": [[930, 1130], [1300, 1500]]}
HOLIDAYS = [20240101]


def at(date, hhmm, sec=0, tz=TZ8):
    """Epoch ms of local wall-clock `hhmm` (and seconds) on YYYYMMDD `date`."""
    d = dt.datetime(date // 10000, date // 100 % 100, date % 100, hhmm // 100, hhmm % 100, 0, tzinfo=tz)
    return int(d.timestamp()) * 1000 + int(sec * 1000)


def mon(hhmm, sec=0):  # Monday 8 January 2024
    return at(20240108, hhmm, sec)


FRI, SAT, TUE, WED = 20240105, 20240106, 20240109, 20240110


# ---- market status ------------------------------------------------------------------------

def status(s):
    return (s.get_trade_day(), s.get_action_day(), s.get_market_open(), s.get_lattest_market_time(),
            s.get_begin(), s.get_end())


@pytest.mark.parametrize("now, floor_latest, round_latest", [
    (mon(1000), mon(1000), mon(1000)),
    (mon(1200), mon(1130), mon(1130)),
    (mon(1215), mon(1130), mon(1130)),  # exactly halfway goes to the previous end
    (mon(1220), mon(1130), mon(1300)),
    (mon(800), 0, mon(930)),
    (mon(1600), mon(1500), mon(1500)),
])
def test_market_status_table(now, floor_latest, round_latest):
    is_open = floor_latest == now
    s = v.calculate_market_status(now, 8, PERIODS, HOLIDAYS)
    assert status(s) == (20240108, 20240108, is_open, floor_latest, mon(930), mon(1500))
    s = v.calculate_market_status_include_weekend(now, 8, PERIODS, HOLIDAYS)
    assert status(s) == (20240108, 20240108, is_open, round_latest, mon(930), mon(1500))


def test_market_status_on_a_weekend():
    s = v.calculate_market_status(at(SAT, 1200), 8, PERIODS, HOLIDAYS)
    assert status(s) == (FRI, SAT, False, at(FRI, 1500), at(FRI, 930), at(FRI, 1500))
    # With weekends trading, Saturday is a trading day of its own.
    s = v.calculate_market_status_include_weekend(at(SAT, 1200), 8, PERIODS, HOLIDAYS)
    assert status(s) == (SAT, SAT, False, at(SAT, 1130), at(SAT, 930), at(SAT, 1500))


def test_market_status_class():
    s = v.MarketStatus()
    assert status(s) == (0, 0, False, 0, 0, 0)
    s.set_trade_day(-20240101)
    s.set_action_day(2 ** 31 - 1)
    s.set_market_open(True)
    s.set_lattest_market_time(2 ** 64 - 1)
    s.set_begin(1)
    s.set_end(2)
    assert status(s) == (-20240101, 2 ** 31 - 1, True, 2 ** 64 - 1, 1, 2)
    with pytest.raises(OverflowError):
        s.set_begin(-1)
    with pytest.raises(OverflowError, match="out of range integral type conversion attempted"):
        s.set_trade_day(2 ** 31)
    with pytest.raises(TypeError, match=r"^argument 'v': 'int' object cannot be converted to 'PyBool'$"):
        s.set_market_open(1)
    with pytest.raises(TypeError, match=r"MarketStatus.__new__\(\) takes 0 positional arguments but 1 was given"):
        v.MarketStatus(1)


# ---- sampler -------------------------------------------------------------------------------

@pytest.mark.parametrize("now, granularity, begin_pair, bound_pair", [
    (mon(930), 900, (at(FRI, 1445), mon(930)), (at(FRI, 1500), mon(945))),
    (mon(930, 1), 900, (mon(930), mon(945)), (at(FRI, 1500), mon(945))),
    (mon(945), 900, (mon(930), mon(945)), (at(FRI, 1500), mon(945))),
    (mon(1130), 900, (mon(1115), mon(1300)), (mon(1115), mon(1130))),
    (mon(1200), 900, (mon(1115), mon(1300)), (mon(1130), mon(1315))),
    (mon(1300), 900, (mon(1115), mon(1300)), (mon(1130), mon(1315))),
    (mon(800), 900, (at(FRI, 1445), mon(930)), (at(FRI, 1500), mon(945))),
    (mon(1500), 900, (mon(1445), at(TUE, 930)), (mon(1445), mon(1500))),
    (mon(1530), 900, (mon(1445), at(TUE, 930)), (mon(1500), at(TUE, 945))),
    (at(SAT, 1200), 900, (at(FRI, 1445), mon(930)), (at(FRI, 1500), mon(945))),
    (mon(1129), 420, (mon(1122), mon(1129)), (mon(1122), mon(1129))),
    (mon(1130), 420, (mon(1129), mon(1300)), (mon(1129), mon(1130))),
    (mon(1000), 86400, (at(FRI, 1500), mon(1500)), (at(FRI, 1500), mon(1500))),
    (at(WED, 1000), 604800, (at(20240101, 1500), mon(1500)), (at(20240103, 1500), at(WED, 1500))),
])
def test_sampler_table(now, granularity, begin_pair, bound_pair):
    assert v.sampler_tm_begin(now, 8, PERIODS, HOLIDAYS, granularity) == begin_pair
    assert v.sampler_tm_bound(now, 8, PERIODS, HOLIDAYS, granularity, True) == bound_pair
    assert v.sampler_tm_begin(now, 8, PERIODS, HOLIDAYS, granularity, tm_as_of_eod=True) == begin_pair


def every_day(first, last):
    days = range(dt.date(first // 10000, first // 100 % 100, first % 100).toordinal(),
                 dt.date(last // 10000, last // 100 % 100, last % 100).toordinal() + 1)
    return [d.year * 10000 + d.month * 100 + d.day for d in map(dt.date.fromordinal, days)]


# Runs of daily holidays: the bars next to an instant in or next to the run
# come from the last trading day before it (Friday 29 December 2023) and the
# first one after it, whose sessions are those of "after_holiday".
AFTER_HOLIDAY = {"trading_period": [[930, 1130], [1300, 1500]], "after_holiday": [[1000, 1130], [1300, 1500]]}
TWO_YEARS = every_day(20240101, 20251231)  # then Thursday 1 January 2026
SIXTEEN_YEARS = every_day(20240101, 20391231)  # then Sunday 1 January 2040, a holiday by its Friday; Monday 2


@pytest.mark.parametrize("holidays, now, granularity, begin_pair, bound_pair", [
    (TWO_YEARS, at(20250101, 1000), 900, (at(20231229, 1445), at(20260101, 1000)),
     (at(20231229, 1500), at(20260101, 1015))),
    (TWO_YEARS, at(20240101, 800), 900, (at(20231229, 1445), at(20260101, 1000)),
     (at(20231229, 1500), at(20260101, 1015))),
    (TWO_YEARS, at(20251231, 2000), 60, (at(20231229, 1459), at(20260101, 1000)),
     (at(20231229, 1500), at(20260101, 1001))),
    (TWO_YEARS, at(20260101, 1000), 900, (at(20231229, 1445), at(20260101, 1000)),
     (at(20231229, 1500), at(20260101, 1015))),
    (TWO_YEARS, at(20231229, 1530), 900, (at(20231229, 1445), at(20260101, 1000)),
     (at(20231229, 1500), at(20260101, 1015))),
    (TWO_YEARS, at(20250101, 1000), 86400, (at(20231229, 1500), at(20260101, 1500)),
     (at(20231229, 1500), at(20260101, 1500))),
    (SIXTEEN_YEARS, at(20320101, 1000), 900, (at(20231229, 1445), at(20400102, 1000)),
     (at(20231229, 1500), at(20400102, 1015))),
    (SIXTEEN_YEARS, at(20320101, 1000), 86400, (at(20231229, 1500), at(20400102, 1500)),
     (at(20231229, 1500), at(20400102, 1500))),
])
def test_bars_next_to_a_run_of_holidays(holidays, now, granularity, begin_pair, bound_pair):
    assert v.sampler_tm_begin(now, 8, AFTER_HOLIDAY, holidays, granularity) == begin_pair
    assert v.sampler_tm_bound(now, 8, AFTER_HOLIDAY, holidays, granularity) == bound_pair
    # The same again on the calendar kept from the call before, and with the
    # holidays out of order for the day bars' end pair, which takes them as a set.
    assert v.sampler_tm_begin(now, 8, AFTER_HOLIDAY, holidays, granularity) == begin_pair
    if granularity >= 86400:
        assert v.sampler_tm_bound(now, 8, AFTER_HOLIDAY, holidays[::-1], granularity, False)[0] == (
            utc_midnight(20231229))


def utc_midnight(date):
    return int(dt.datetime(date // 10000, date // 100 % 100, date % 100, tzinfo=dt.timezone.utc).timestamp()) * 1000


def test_day_bars_at_midnight_utc_without_the_close_shift():
    pair = (utc_midnight(FRI), utc_midnight(20240108))
    assert v.sampler_tm_begin(mon(1000), 8, PERIODS, HOLIDAYS, 86400, False) == pair
    assert v.sampler_tm_bound(mon(1000), 8, PERIODS, HOLIDAYS, 86400, tm_as_of_eod=False) == pair


@pytest.mark.parametrize("granularity, pair", [
    (2592000, (utc_midnight(20231201), utc_midnight(20240101))),   # a month
    (31536000, (utc_midnight(20230101), utc_midnight(20240101))),  # a year
    (172800, (0, 0)),                                              # any other day-or-longer width
])
def test_month_and_year_bars(granularity, pair):
    assert v.sampler_tm_begin(mon(1000), 8, PERIODS, HOLIDAYS, granularity, False) == pair


def test_bar_end_of_days_skips_weekends_and_holidays():
    # Tuesday 2 January: one day back is the holiday, then the weekend.
    assert v.sampler_tm_bound(at(20240102, 1000), 8, PERIODS, HOLIDAYS, 86400, False) == (
        utc_midnight(20231229), utc_midnight(20240102))


@pytest.mark.parametrize("fn", [v.sampler_tm_begin, v.sampler_tm_bound])
def test_granularity_zero_fails(fn):
    with pytest.raises(Exception, match="granularity must not be 0") as e:
        fn(mon(1000), 8, PERIODS, HOLIDAYS, 0)
    assert type(e.value) is Exception


# ---- equivalent market time ----------------------------------------------------------------

FLOOR, CEIL, ROUND = v.FLOOR, v.CEIL, v.ROUND


@pytest.mark.parametrize("now, mode, expected", [
    (mon(800), FLOOR, [at(FRI, 930), at(FRI, 1500), at(FRI, 1500)]),
    (mon(800), CEIL, [mon(930), mon(930), mon(1500)]),
    (mon(800), ROUND, [mon(930), mon(930), mon(1500)]),
    (mon(1200), FLOOR, [mon(930), mon(1200), mon(1500)]),
    (mon(1200), CEIL, [mon(930), mon(1200), mon(1500)]),
    (mon(1200), ROUND, [mon(930), mon(1200), mon(1500)]),
    (mon(1600), FLOOR, [mon(930), mon(1500), mon(1500)]),
    (mon(1600), ROUND, [mon(930), mon(1500), mon(1500)]),
    (mon(1600), CEIL, [at(TUE, 930), at(TUE, 930), at(TUE, 1500)]),
    (mon(1500, 0.5), CEIL, [at(TUE, 930), at(TUE, 930), at(TUE, 1500)]),
    (mon(1500, 0.5), FLOOR, [mon(930), mon(1500), mon(1500)]),
    (at(SAT, 1200), FLOOR, [at(FRI, 930), at(FRI, 1500), at(FRI, 1500)]),
    (at(SAT, 1200), ROUND, [at(FRI, 930), at(FRI, 1500), at(FRI, 1500)]),
    (at(SAT, 1200), CEIL, [mon(930), mon(930), mon(1500)]),
])
def test_equivalant_market_time_table(now, mode, expected):
    assert v.equivalant_market_time(now, 8, PERIODS, HOLIDAYS, False, mode) == expected


# ---- zone -5 across the daylight-saving changes ------------------------------------------

US = {"trading_period": [[930, 1600]]}


def us(date, hhmm, tz):
    return at(date, hhmm, tz=tz)


@pytest.mark.parametrize("monday, friday, mon_tz, fri_tz", [
    (20240311, 20240308, EDT, EST),  # clocks forward on Sunday 10 March
    (20241104, 20241101, EST, EDT),  # clocks back on Sunday 3 November
])
def test_eastern_monday_before_the_open_gives_fridays_sessions(monday, friday, mon_tz, fri_tz):
    now = us(monday, 800, mon_tz)
    fri_open, fri_close = us(friday, 930, fri_tz), us(friday, 1600, fri_tz)
    assert v.equivalant_market_time(now, -5, US, [], False, FLOOR) == [fri_open, fri_close, fri_close]
    assert v.equivalant_market_time(now, -5, US, [], False, CEIL) == [
        us(monday, 930, mon_tz), us(monday, 930, mon_tz), us(monday, 1600, mon_tz)]
    s = v.calculate_market_status(now, -5, US, [])
    assert status(s) == (monday, monday, False, 0, us(monday, 930, mon_tz), us(monday, 1600, mon_tz))
    assert v.sampler_tm_bound(us(monday, 930, mon_tz), -5, US, [], 900) == (fri_close, us(monday, 945, mon_tz))
    assert v.sampler_tm_begin(us(monday, 930, mon_tz), -5, US, [], 900) == (
        us(friday, 1545, fri_tz), us(monday, 930, mon_tz))
    assert v.this_tradeday_sections(now, -5, US, [], False) == [(us(monday, 930, mon_tz), us(monday, 1600, mon_tz))]
    assert v.tradeday_sections(friday, -5, US, []) == [(fri_open, fri_close)]


@pytest.mark.parametrize("saturday, sunday, sat_tz, sun_tz", [
    (20240309, 20240310, EST, EDT),
    (20241102, 20241103, EDT, EST),
])
def test_eastern_change_sunday_trades_at_its_own_offset_with_weekends_on(saturday, sunday, sat_tz, sun_tz):
    now = us(saturday, 1700, sat_tz)
    assert v.next_market_continue_time(now, -5, US, []) == us(sunday, 930, sun_tz)
    assert v.next_market_break_time(now, -5, US, []) == us(sunday, 1600, sun_tz)
    assert v.this_tradeday_sections(now, -5, US, [], True) == [(us(sunday, 930, sun_tz), us(sunday, 1600, sun_tz))]


# The trade-day calendar steps by local calendar days at the same wall-clock
# time, so the 23-hour spring Sunday and the 25-hour autumn Sunday are each
# looked at once, like every other day.
POLICIES = {"trading_period": [[930, 1600]], "after_weekend": [[1000, 1600]], "after_holiday": [[1030, 1600]]}


def sessions_on(date, tz):
    return [(us(date, 930, tz), us(date, 1600, tz))]


@pytest.mark.parametrize("call, expected", [
    # Saturday's last hour before the spring change: the next day is Sunday.
    (lambda: v.next_market_break_time(us(20240309, 2300, EST), -5, US, []), us(20240310, 1600, EDT)),
    (lambda: v.next_market_continue_time(us(20240309, 2300, EST), -5, US, []), us(20240310, 930, EDT)),
    (lambda: v.this_tradeday_sections(us(20240309, 2300, EST), -5, US, [], True), sessions_on(20240310, EDT)),
    # Saturday's last hour before its close: 86,400 s on is Sunday 16:50,
    # past the 23-hour Sunday's close; the search goes on from Sunday 15:50,
    # the same wall-clock time, and finds Sunday's open.
    (lambda: v.next_market_continue_time(us(20240309, 1550, EST), -5, US, []), us(20240310, 930, EDT)),
    (lambda: v.next_market_break_time(us(20240309, 1550, EST), -5, US, []), us(20240309, 1600, EST)),
    (lambda: v.next_market_continue_time(us(20240309, 1550, EST), -5, US, [20240310]), us(20240311, 930, EDT)),
    # A holiday Monday just after the change: the trade day before it is Sunday.
    (lambda: v.calculate_market_status_include_weekend(us(20240311, 30, EDT), -5, US, [20240311]).get_trade_day(),
     20240310),
    # The Monday after the change takes its policy from its Sunday, as every
    # week does: a Saturday holiday leaves it "after_weekend" ...
    (lambda: v.calculate_market_status(us(20240311, 1200, EDT), -5, POLICIES, [20240309]).get_begin(),
     us(20240311, 1000, EDT)),
    (lambda: v.calculate_market_status(us(20240304, 1200, EST), -5, POLICIES, [20240302]).get_begin(),
     us(20240304, 1000, EST)),
    # ... and with weekends trading, a Sunday holiday makes it "after_holiday".
    (lambda: v.calculate_market_status_include_weekend(us(20240311, 1200, EDT), -5, POLICIES, [20240310])
     .get_begin(), us(20240311, 1030, EDT)),
    (lambda: v.calculate_market_status_include_weekend(us(20240304, 1200, EST), -5, POLICIES, [20240303])
     .get_begin(), us(20240304, 1030, EST)),
    # The autumn weekend: the Monday next to Saturday and Sunday (CEIL) is
    # Monday 4 November, a holiday here, so both days are holidays too.
    (lambda: v.this_tradeday_sections(us(20241102, 30, EDT), -5, US, [20241104], True), sessions_on(20241105, EST)),
    (lambda: v.this_tradeday_sections(us(20241103, 30, EDT), -5, US, [20241104], True), sessions_on(20241105, EST)),
    (lambda: v.next_market_break_time(us(20241102, 30, EDT), -5, US, [20241104]), us(20241105, 1600, EST)),
    (lambda: v.this_tradeday_sections(us(20241026, 30, EDT), -5, US, [20241028], True), sessions_on(20241029, EDT)),
])
def test_eastern_change_weekends_step_by_local_days(call, expected):
    assert call() == expected


# The policy of a date comes from the working day before it: Friday for a
# Monday, three calendar days back, whatever the length of the Sunday between.
ONE_MINUTE_APART = {"trading_period": [[930, 1600]], "after_weekend": [[931, 1600]],
                    "after_holiday": [[932, 1600]]}


@pytest.mark.parametrize("monday, tz, holiday, begin", [
    (20240311, EDT, 20240308, 932),  # after the 23-hour Sunday: a holiday Friday
    (20240311, EDT, 20240307, 931),  # ... and a holiday Thursday, not its Friday
    (20240318, EDT, 20240315, 932),  # the week after, with its 24-hour Sunday
    (20240318, EDT, 20240314, 931),
    (20241104, EST, 20241101, 932),  # after the 25-hour Sunday
    (20241104, EST, 20241031, 931),
])
def test_tradeday_sections_of_a_monday_look_back_to_friday(monday, tz, holiday, begin):
    expected = [(us(monday, begin, tz), us(monday, 1600, tz))]
    assert v.tradeday_sections(monday, -5, ONE_MINUTE_APART, [holiday]) == expected
    assert v.this_tradeday_sections(us(monday, 800, tz), -5, ONE_MINUTE_APART, [holiday], False) == expected


# A model of the trade-day calendar by local calendar days, written from its
# rules (zone -5: the US daylight-saving rule of 2007 on), against the module
# over two weeks around each change of 2024, in zone -5 and in fixed zones.

EPOCH_ORDINAL = dt.date(1970, 1, 1).toordinal()


def civil(day):
    return dt.date.fromordinal(day + EPOCH_ORDINAL)


def yyyymmdd(day):
    d = civil(day)
    return d.year * 10000 + d.month * 100 + d.day


def change_days(year):
    """Day numbers of the second Sunday of March and the first of November."""
    def sunday(month, n):
        first = dt.date(year, month, 1)
        return first.toordinal() - EPOCH_ORDINAL + (6 - first.weekday()) % 7 + 7 * (n - 1)
    return sunday(3, 2), sunday(11, 1)


class Model:
    def __init__(self, tz, periods, holidays, ignore_weekend):
        self.tz, self.periods, self.holidays, self.ignore_weekend = tz, periods, set(holidays), ignore_weekend

    def local(self, t):
        """Local seconds since 1970-01-01 00:00 of Unix second t."""
        if self.tz != -5:
            return t + self.tz * 3600
        start, end = change_days(civil((t - 18000) // 86400).year)
        summer = start * 86400 + 25200 <= t < end * 86400 + 21600
        return t - (14400 if summer else 18000)

    def local_day(self, t):
        return self.local(t) // 86400

    def utc(self, local):
        if self.tz != -5:
            return local - self.tz * 3600
        d, s = divmod(local, 86400)
        start, end = change_days(civil(d).year)
        summer = start < d < end or (d == start and s >= 7200) or (d == end and s < 3600)
        return local + (14400 if summer else 18000)

    def kind(self, day, ceil):  # 0 trading, 1 weekend, 2 holiday
        if yyyymmdd(day) in self.holidays:
            return 2
        weekday = (civil(day).weekday() + 1) % 7
        if 1 <= weekday <= 5:
            return 0
        adjacent = day + (2 if weekday == 6 else 1) if ceil else day - (1 if weekday == 6 else 2)
        if yyyymmdd(adjacent) in self.holidays:
            return 2
        return 0 if self.ignore_weekend else 1

    def policy(self, day):
        return ("trading_period", "after_weekend", "after_holiday")[self.kind(day - 1, False)]

    def sessions(self, day):
        lst = self.periods.get(self.policy(day), self.periods["trading_period"])
        place = lambda hhmm: self.utc(day * 86400 + int(hhmm / 100) * 3600 + int(math.fmod(hhmm, 100)) * 60)
        return [(place(b) * 1000, place(e) * 1000) for b, e in lst]

    def step(self, day, direction, ceil=False):
        day += direction
        while self.kind(day, ceil) != 0:
            day += direction
        return day

    def trade_day(self, t, mode):
        d = self.local_day(t)
        ceil = mode == CEIL

        def forward(stay):
            n = self.step(d, 1, ceil)
            return n if ceil or t >= self.sessions(n)[0][0] // 1000 - 600 else stay

        if self.kind(d, ceil) != 0:
            return forward(self.step(d, -1))
        last_end = self.sessions(d)[-1][1] // 1000
        if mode == CEIL:
            return d if t <= last_end else forward(d)
        if mode == ROUND:
            return d if t < last_end + 600 else forward(d)
        n = self.step(d, 1)
        return n if t >= self.sessions(n)[0][0] // 1000 else d

    def next_bounds(self, t):
        """(first session begin, first session end) after t, in ms: the
        sessions of the trade day (CEIL) of t, then of the same wall-clock
        time one, two, ... local calendar days on, until a bound is later."""
        found = [None, None]
        for k in range(10):
            for session in self.sessions(self.trade_day(self.utc(self.local(t) + k * 86400), CEIL)):
                for i in (0, 1):
                    if found[i] is None and session[i] // 1000 > t:
                        found[i] = session[i]
            if None not in found:
                return tuple(found)

    def sections_of_date(self, date):
        """The sessions of YYYYMMDD `date` by the date's own rule: none on a
        holiday or weekend; the policy from the working day before (Friday
        for a Monday); hours added to the local midnight as plain seconds."""
        day = dt.date(date // 10000, date // 100 % 100, date % 100).toordinal() - EPOCH_ORDINAL
        weekday = (civil(day).weekday() + 1) % 7
        if date in self.holidays or weekday in (0, 6):
            return []
        if yyyymmdd(day - (3 if weekday == 1 else 1)) in self.holidays:
            policy = "after_holiday"
        else:
            policy = "after_weekend" if weekday == 1 else "trading_period"
        midnight = self.utc(day * 86400)
        place = lambda hhmm: (midnight + int(hhmm / 100) * 3600 + int(math.fmod(hhmm, 100)) * 60) * 1000
        return [(place(b), place(e)) for b, e in self.periods.get(policy, self.periods["trading_period"])]


MODEL_PERIODS = [
    {"trading_period": [[930, 1600]], "after_weekend": [[1000, 1600]], "after_holiday": [[1030, 1600]]},
    {"trading_period": [[-300, 230], [900, 1130], [1330, 1500]], "after_weekend": [[900, 1130], [1330, 1500]],
     "after_holiday": [[1000, 1130], [1330, 1500]]},
]
MODEL_HOLIDAYS = [[], [20240311, 20241104], [20240308, 20240310, 20241102], [20240309, 20240311, 20240312,
                                                                              20241101, 20241103, 20241105]]


@pytest.mark.parametrize("tz", [-5, 8, 0, -3, 9])
@pytest.mark.parametrize("holidays", MODEL_HOLIDAYS)
def test_trade_days_match_a_model_by_local_days(tz, holidays):
    for periods in MODEL_PERIODS:
        floor = Model(tz, periods, holidays, False)
        weekends = Model(tz, periods, holidays, True)
        for first in (20240302, 20241026):
            start = at(first, 0, tz=dt.timezone(dt.timedelta(hours=tz)))
            for now in range(start, start + 14 * 86400000, 3187000):
                t = now // 1000
                day = floor.local_day(t)
                for model, fn, mode in ((floor, v.calculate_market_status, FLOOR),
                                        (weekends, v.calculate_market_status_include_weekend, ROUND)):
                    s = fn(now, tz, periods, holidays)
                    td = model.trade_day(t, mode)
                    sessions = model.sessions(td)
                    assert (s.get_trade_day(), s.get_action_day(), s.get_begin(), s.get_end()) == (
                        yyyymmdd(td), yyyymmdd(day), sessions[0][0], sessions[-1][1]), (now, mode)
                for model, iw in ((floor, False), (weekends, True)):
                    assert v.this_tradeday_sections(now, tz, periods, holidays, iw) == model.sessions(
                        model.trade_day(t, CEIL)), (now, iw)


# Both changes of many years, on calendars with holidays next to the change
# weekend: tradeday_sections of every date from the Wednesday before to the
# Wednesday after, and the next break and resumption (weekends trading) from
# every quarter hour of Friday to Tuesday.
CHANGE_YEARS = [2007, 2010, 2013, 2015, 2018, 2021, 2024, 2026, 2029, 2032, 2035, 2038, 2041, 2044]
CHANGE_PERIODS = [
    ONE_MINUTE_APART,
    {"trading_period": [[-300, 230], [900, 1130], [1330, 1500]], "after_weekend": [[900, 1130], [1330, 1500]],
     "after_holiday": [[1000, 1130], [1330, 1500]]},
    {"trading_period": [[100, 300], [930, 1600]], "after_weekend": [[130, 330], [930, 1600]]},
]
# Holidays as days from each change Sunday.
CHANGE_HOLIDAYS = [(), (-2,), (-3, 1), (-1, 0, 2), (-4, -2, 1, 2)]


def holidays_near_changes(offsets):
    return sorted(yyyymmdd(sunday + k) for year in CHANGE_YEARS for sunday in change_days(year) for k in offsets)


@pytest.mark.parametrize("tz", [-5, -3])
@pytest.mark.parametrize("offsets", CHANGE_HOLIDAYS)
def test_sections_and_next_bounds_match_a_model_by_local_days(tz, offsets):
    holidays = holidays_near_changes(offsets)
    for periods in CHANGE_PERIODS:
        model = Model(tz, periods, holidays, True)
        for year in CHANGE_YEARS:
            for sunday in change_days(year):
                for date in map(yyyymmdd, range(sunday - 4, sunday + 4)):
                    assert v.tradeday_sections(date, tz, periods, holidays) == model.sections_of_date(date), date
                friday = model.utc((sunday - 2) * 86400)
                for t in range(friday, friday + 5 * 86400, 900):
                    now = t * 1000 + 999 * (t % 7 == 0)
                    assert (v.next_market_continue_time(now, tz, periods, holidays),
                            v.next_market_break_time(now, tz, periods, holidays)) == model.next_bounds(t), now


def test_bar_ends_after_the_autumn_change_step_back_by_86400_seconds():
    # Sunday 7 November 2055 21:00 EST, in a run of holidays: the bar before
    # the next session ends at Tuesday 2 November's close, 20:52 EDT. Steps
    # of 86,400 s back reach Monday 1 November 22:00 EDT, past Monday's close
    # at 21:00 (after_weekend), whose CEIL trade day is Tuesday; steps of a
    # local day would reach Monday 21:00, its close itself, and skip Tuesday.
    periods = {"trading_period": [[-300, 2052]], "after_weekend": [[-255, 2100]]}
    holidays = every_day(20551103, 20551110) + [20551112, 20551115]
    now = us(20551107, 2100, EST)
    assert now == 2709252000000
    assert v.sampler_tm_bound(now, -5, periods, holidays, 300) == (
        us(20551102, 2052, EDT), us(20551110, 2100, EST) + 300000)


# ---- sessions and the next break -----------------------------------------------------------

def test_this_tradeday_sections():
    monday = [(mon(930), mon(1130)), (mon(1300), mon(1500))]
    saturday = [(at(SAT, 930), at(SAT, 1130)), (at(SAT, 1300), at(SAT, 1500))]
    assert v.this_tradeday_sections(at(SAT, 1200), 8, PERIODS, HOLIDAYS, False) == monday
    assert v.this_tradeday_sections(at(SAT, 1200), 8, PERIODS, HOLIDAYS, True) == saturday
    assert v.this_tradeday_sections(at(FRI, 1600), 8, PERIODS, HOLIDAYS, False) == monday


@pytest.mark.parametrize("date, expected", [
    (SAT, []),
    (20240101, []),
    (20240102, [(at(20240102, 930), at(20240102, 1130)), (at(20240102, 1300), at(20240102, 1500))]),
])
def test_tradeday_sections(date, expected):
    assert v.tradeday_sections(date, 8, PERIODS, HOLIDAYS) == expected


def test_tradeday_sections_picks_the_policy_of_the_day_before():
    periods = {"trading_period": [[930, 1500]], "after_weekend": [[1000, 1500]], "after_holiday": [[1030, 1500]]}
    assert v.tradeday_sections(20240108, 8, periods, HOLIDAYS) == [(mon(1000), mon(1500))]
    assert v.tradeday_sections(20240102, 8, periods, HOLIDAYS) == [(at(20240102, 1030), at(20240102, 1500))]
    assert v.tradeday_sections(20240103, 8, periods, HOLIDAYS) == [(at(20240103, 930), at(20240103, 1500))]


@pytest.mark.parametrize("now, brk, cont", [
    (at(FRI, 1000), at(FRI, 1130), at(FRI, 1300)),
    (at(FRI, 1129), at(FRI, 1130), at(FRI, 1300)),
    (at(FRI, 1130), at(FRI, 1500), at(FRI, 1300)),
    (at(FRI, 1200), at(FRI, 1500), at(FRI, 1300)),
    (at(FRI, 1530), at(SAT, 1130), at(SAT, 930)),
])
def test_next_break_and_continue(now, brk, cont):
    assert v.next_market_break_time(now, 8, PERIODS, HOLIDAYS) == brk
    assert v.next_market_continue_time(now, 8, PERIODS, HOLIDAYS) == cont


def test_night_session_belongs_to_the_next_trade_day():
    periods = {"trading_period": [[-300, 230], [900, 1130], [1330, 1500]],
               "after_weekend": [[900, 1130], [1330, 1500]], "after_holiday": [[900, 1130], [1330, 1500]]}
    night = [(at(TUE, 2100), at(WED, 230)), (at(WED, 900), at(WED, 1130)), (at(WED, 1330), at(WED, 1500))]
    assert v.this_tradeday_sections(at(TUE, 2049), 8, periods, HOLIDAYS, False) == night
    assert v.calculate_market_status(at(TUE, 2049), 8, periods, HOLIDAYS).get_trade_day() == TUE
    assert v.calculate_market_status(at(TUE, 2100), 8, periods, HOLIDAYS).get_trade_day() == WED
    assert v.calculate_market_status_include_weekend(at(TUE, 2051), 8, periods, HOLIDAYS).get_trade_day() == WED


# ---- the calendar arguments -----------------------------------------------------------------

@pytest.mark.parametrize("periods", [
    {"trading_period": [[930, 1130], [1300, 1500]]},
    {b"trading_period": ((930, 1130), (1300, 1500))},
    v.Int32PairVectorMap({b"trading_period": [[930, 1130], [1300, 1500]]}),
    {b"trading_period": [[1, 2]], "trading_period": iter([[930, 1130], (1300, 1500)])},  # the later one wins
    {"trading_period": [[930, 1130], [1300, 1500]], "other": [[0, 1]], "\udcff": [], b"\xff": []},
])
def test_periods_forms(periods):
    assert v.tradeday_sections(TUE, 8, periods, range(0)) == [
        (at(TUE, 930), at(TUE, 1130)), (at(TUE, 1300), at(TUE, 1500))]


MAPPING = "periods must be a mapping (pc.Int32PairVectorMap)"
KEY = "periods map key must be bytes (the oracle's std::string surface) or str"
SECTION = "each period section must be a 2-element [startHHMM, endHHMM]"


@pytest.mark.parametrize("periods, holidays, kind, message", [
    ([(b"trading_period", [[930, 1130]])], [], TypeError, MAPPING),
    ({5: [[930, 1130]]}, [], TypeError, KEY),
    ({b"trading_period": [[930]]}, [], TypeError, SECTION),
    ({b"trading_period": [[930, 1130, 1200]]}, [], TypeError, SECTION),
    ({b"other": [[930, 1130, 1200]]}, [], TypeError, SECTION),  # unused keys are checked too
    ({b"trading_period": 5}, [], TypeError, "'int' object is not iterable"),
    ({b"trading_period": ["ab"]}, [], TypeError, "Can't extract `str` to `Vec`"),
    ({b"trading_period": [5]}, [], TypeError, "'int' object cannot be converted to 'Sequence'"),
    ({b"trading_period": [[930, 2 ** 31]]}, [], OverflowError, "out of range integral type conversion attempted"),
    ({b"trading_period": [[930, 1.5]]}, [], TypeError, "'float' object cannot be interpreted as an integer"),
    (PERIODS, "20240101", TypeError, "Can't extract `str` to `Vec`"),
    (PERIODS, 20240101, TypeError, "'int' object cannot be converted to 'Sequence'"),
    (PERIODS, [2 ** 31], OverflowError, "out of range integral type conversion attempted"),
    (PERIODS, {20240101}, TypeError, "'set' object cannot be converted to 'Sequence'"),
    # periods is converted before holidays
    ({5: []}, "x", TypeError, KEY),
])
def test_calendar_argument_errors_carry_no_prefix(periods, holidays, kind, message):
    for call in (lambda: v.calculate_market_status(mon(1000), 8, periods, holidays),
                 lambda: v.sampler_tm_bound(mon(1000), 8, periods, holidays, 900),
                 lambda: v.equivalant_market_time(mon(1000), 8, periods, holidays, False, 7)):
        with pytest.raises(kind) as e:
            call()
        assert type(e.value) is kind
        assert str(e.value) == message


@pytest.mark.parametrize("call, message", [
    # scalar arguments are converted before periods, wrapped with their name
    (lambda: v.calculate_market_status(mon(1000), "8", [], []), "argument 'time_zone': "),
    (lambda: v.sampler_tm_begin(mon(1000), 8, [], [], "900"), "argument 'granularity': "),
    (lambda: v.sampler_tm_begin(mon(1000), 8, [], [], 900, 1),
     "argument 'tm_as_of_eod': 'int' object cannot be converted to 'PyBool'"),
    (lambda: v.equivalant_market_time(mon(1000), 8, [], [], 0, 0),
     "argument 'ignore_weekend': 'int' object cannot be converted to 'PyBool'"),
    (lambda: v.equivalant_market_time(mon(1000), 8, [], [], False, "0"), "argument 'pattern': "),
    (lambda: v.tradeday_sections(2 ** 31, 8, [], []), "out of range integral type conversion attempted"),
    # then periods, then holidays, then the pattern
    (lambda: v.equivalant_market_time(mon(1000), 8, [], [], False, 3), MAPPING),
    (lambda: v.equivalant_market_time(mon(1000), 8, PERIODS, "x", False, 3), "Can't extract `str` to `Vec`"),
    (lambda: v.equivalant_market_time(mon(1000), 8, PERIODS, [], False, 3),
     "pattern must be FLOOR(0)/CEIL(1)/ROUND(2), got 3"),
    (lambda: v.equivalant_market_time(mon(1000), 8, PERIODS, [], False, -1),
     "pattern must be FLOOR(0)/CEIL(1)/ROUND(2), got -1"),
    (lambda: v.calculate_market_status(), "calculate_market_status() missing 4 required positional arguments: "
                                          "'now', 'time_zone', 'periods', and 'holidays'"),
    (lambda: v.sampler_tm_bound(1, 2, 3, 4, 5, 6, 7),
     "sampler_tm_bound() takes from 5 to 6 positional arguments but 7 were given"),
])
def test_check_order(call, message):
    with pytest.raises((TypeError, OverflowError)) as e:
        call()
    assert str(e.value).startswith(message)


def test_keywords():
    by_keyword = v.sampler_tm_bound(granularity=900, holidays=HOLIDAYS, periods=PERIODS, time_zone=8, now=mon(1200))
    assert by_keyword == (mon(1130), mon(1315))
    assert v.tradeday_sections(tradeday=TUE, time_zone=8, periods=PERIODS, holidays=[]) == \
        v.tradeday_sections(TUE, 8, PERIODS, [])


@pytest.mark.parametrize("call", [
    lambda p: v.calculate_market_status(mon(1000), 8, p, []),
    lambda p: v.this_tradeday_sections(mon(1000), 8, p, [], False),
    lambda p: v.next_market_break_time(mon(1000), 8, p, []),
    lambda p: v.sampler_tm_bound(mon(1000), 8, p, [], 60),
    lambda p: v.equivalant_market_time(mon(1000), 8, p, [], False, 0),
])
def test_calendar_limits(call):
    with pytest.raises(Exception) as e:
        call({"after_holiday": [[930, 1500]]})
    assert type(e.value) is Exception
    assert str(e.value) == 'MarketCalendar must carry a "trading_period" policy'
    with pytest.raises(Exception) as e:
        call({"trading_period": []})
    assert type(e.value) is Exception


def test_missing_policy_fails_only_on_the_days_that_need_it():
    periods = {"after_weekend": [[930, 1500]]}
    assert v.tradeday_sections(20240108, 8, periods, []) == [(mon(930), mon(1500))]
    with pytest.raises(Exception, match='MarketCalendar must carry a "trading_period" policy'):
        v.tradeday_sections(TUE, 8, periods, [])


@pytest.mark.parametrize("now", [2 ** 63, 2 ** 64 - 1])
def test_instants_beyond_63_bits_fail(now):
    with pytest.raises(Exception, match="now out of range") as e:
        v.calculate_market_status(now, 8, PERIODS, [])
    assert type(e.value) is Exception
    with pytest.raises(OverflowError):
        v.calculate_market_status(-1, 8, PERIODS, [])


@pytest.mark.parametrize("call", [
    lambda: v.calculate_market_status(2 ** 63 - 1, 8, PERIODS, []),
    lambda: v.sampler_tm_bound(2 ** 63 - 1, 8, PERIODS, [], 86400),
    lambda: v.next_market_break_time(2 ** 63 - 1000, -5, PERIODS, []),
    lambda: v.tradeday_sections(2 ** 31 - 1, 2 ** 31 - 1, PERIODS, []),
    lambda: v.calculate_market_status(mon(1000), -2 ** 31, PERIODS, []),
    lambda: v.calculate_market_status(mon(1000), 8, {"trading_period": [[-2 ** 31, 2 ** 31 - 1]]}, []),
    lambda: v.next_market_break_time(mon(1000), 8, {"trading_period": [[-2 ** 31, -2 ** 31 + 1]]}, []),
    lambda: v.equivalant_market_time(mon(1000), 8, {"trading_period": [[2 ** 31 - 2, 2 ** 31 - 1]]}, [], True, 0),
])
def test_extremes_return_or_raise_exception(call):
    try:
        call()
    except Exception as e:  # a plain Exception with a message, never a crash or a wrapped value
        assert type(e) is Exception and str(e)


# ---- the same calendar object changed between calls -----------------------------------------

class Index:
    """An int-like object whose conversion runs Python code."""

    def __init__(self, value, effect=None):
        self.value, self.effect = value, effect

    def __index__(self):
        if self.effect:
            self.effect()
        return self.value


def sessions_of(periods, holidays, date=TUE):
    return v.tradeday_sections(date, 8, periods, holidays)


def test_changes_between_calls_are_seen():
    periods = {b"trading_period": [[930, 1130], [1300, 1500]]}
    holidays = [20240101]
    assert sessions_of(periods, holidays) == [(at(TUE, 930), at(TUE, 1130)), (at(TUE, 1300), at(TUE, 1500))]
    periods[b"trading_period"][0][0] = 1000           # a section changed in place
    assert sessions_of(periods, holidays)[0] == (at(TUE, 1000), at(TUE, 1130))
    periods[b"trading_period"].append([1600, 1700])    # a section added
    assert sessions_of(periods, holidays)[-1] == (at(TUE, 1600), at(TUE, 1700))
    periods[b"trading_period"] = ((900, 1000),)         # the value replaced
    assert sessions_of(periods, holidays) == [(at(TUE, 900), at(TUE, 1000))]
    holidays.append(TUE)                                # the holiday list grown
    assert sessions_of(periods, holidays) == []
    holidays[-1] = 20240110                             # an item replaced
    assert sessions_of(periods, holidays) == [(at(TUE, 900), at(TUE, 1000))]
    del periods[b"trading_period"]
    periods["trading_period"] = [[1300, 1400]]          # the same name as str
    assert sessions_of(periods, holidays) == [(at(TUE, 1300), at(TUE, 1400))]
    periods["after_weekend"] = [[800, 900]]             # a policy added
    assert sessions_of(periods, holidays, 20240108) == [(mon(800), mon(900))]
    assert v.tradeday_sections(TUE, 9, periods, holidays) == [(at(TUE, 1300) - 3600000, at(TUE, 1400) - 3600000)]


class OtherSections(list):
    """A list whose iteration gives other sections than its items."""

    def __iter__(self):
        return iter([[1000, 1100], [1400, 1500]])


class OtherHolidays(list):
    def __iter__(self):
        return iter([TUE])


@pytest.mark.parametrize("change, expected", [
    # every size and every key and int stays; only a container's kind changes
    (lambda p, h: p.__setitem__(b"trading_period", OtherSections(p[b"trading_period"])),
     [(at(TUE, 1000), at(TUE, 1100)), (at(TUE, 1400), at(TUE, 1500))]),
    (lambda p, h: p[b"trading_period"].__setitem__(0, OtherSections([930, 1130])), None),
    (lambda p, h: p.__setitem__(b"trading_period", tuple(p[b"trading_period"])),
     [(at(TUE, 930), at(TUE, 1130)), (at(TUE, 1300), at(TUE, 1500))]),
])
def test_container_kind_changes_between_calls(change, expected):
    periods = {b"trading_period": [[930, 1130], [1300, 1500]]}
    holidays = [20240101]
    assert sessions_of(periods, holidays) == [(at(TUE, 930), at(TUE, 1130)), (at(TUE, 1300), at(TUE, 1500))]
    change(periods, holidays)
    if expected is None:
        with pytest.raises(TypeError):
            sessions_of(periods, holidays)
    else:
        assert sessions_of(periods, holidays) == expected


def test_holiday_list_of_other_kind_between_calls():
    holidays = [20240101]
    assert sessions_of(PERIODS, holidays) != []
    assert sessions_of(PERIODS, OtherHolidays(holidays)) == []


def test_equal_calendars_from_other_objects():
    first = v.calculate_market_status(mon(1000), 8, {b"trading_period": [[930, 1130], [1300, 1500]]}, [20240101])
    again = v.calculate_market_status(mon(1000), 8, {"trading_period": ([930, 1130], (1300, 1500))}, (20240101,))
    assert status(first) == status(again)
    assert v.calculate_market_status_include_weekend(at(SAT, 1000), 8, PERIODS, []).get_trade_day() == SAT
    assert v.calculate_market_status(at(SAT, 1000), 8, PERIODS, []).get_trade_day() == FRI


def test_conversions_that_run_python_code():
    holidays = [20240101]
    # __index__ changes the list while it is converted: the value read is the one converted.
    weird = [Index(TUE, lambda: holidays.append(20240110))]
    assert sessions_of(PERIODS, weird) == []
    assert sessions_of(PERIODS, weird) == []
    periods = {b"trading_period": [[Index(930), 1130]]}
    assert sessions_of(periods, holidays) == [(at(TUE, 930), at(TUE, 1130))]
    periods[b"trading_period"][0][0] = Index(1000)
    assert sessions_of(periods, holidays) == [(at(TUE, 1000), at(TUE, 1130))]
    # a generator of sections is read once per call
    assert sessions_of({b"trading_period": (s for s in [[930, 1000]])}, holidays) == [(at(TUE, 930), at(TUE, 1000))]


def test_a_call_inside_a_conversion():
    inner = []

    def reenter():
        inner.append(v.tradeday_sections(TUE, 8, {b"trading_period": [[100, 200]]}, []))

    periods = {b"trading_period": [[Index(930, reenter), 1130]]}
    assert sessions_of(periods, [20240101]) == [(at(TUE, 930), at(TUE, 1130))]
    assert inner == [[(at(TUE, 100), at(TUE, 200))]]
    assert sessions_of(PERIODS, [20240101]) == [(at(TUE, 930), at(TUE, 1130)), (at(TUE, 1300), at(TUE, 1500))]


# ---- arbitrary calendars -------------------------------------------------------------------

def test_arbitrary_calendars_return_or_raise_plain_exceptions():
    import random
    rnd = random.Random(20241103)
    hhmm = [0, 930, 1130, 1300, 1500, -300, 230, 2400, 2630, -2400, 9999, -9999, 2 ** 31 - 1, -2 ** 31]
    zones = [8, 0, -5, -6, 13, -12, 100, -100, 2 ** 31 - 1, -2 ** 31]
    instants = [0, 1, 999, 1704677400000, 1710054000000, 1730613600000, 2 ** 40, 2 ** 62, 2 ** 63 - 1,
                253402300799999, 6 * 10 ** 15]
    for _ in range(400):
        periods = {}
        for name in rnd.sample([b"trading_period", "after_weekend", b"after_holiday", "other"], rnd.randint(0, 4)):
            periods[name] = [sorted([rnd.choice(hhmm), rnd.choice(hhmm)]) for _ in range(rnd.randint(0, 3))]
        holidays = sorted(rnd.choice([20240101, 20240102, 20240105, 20240108, 20240311, 20241104, 19700101,
                                      -1, 0, 2 ** 31 - 1]) for _ in range(rnd.randint(0, 4)))
        tz = rnd.choice(zones)
        now = rnd.choice(instants) + rnd.randint(-86400000 * 3, 86400000 * 3) % (2 ** 63 - rnd.choice(instants) or 1)
        now = max(0, min(now, 2 ** 63 - 1))
        calls = [
            lambda: v.calculate_market_status(now, tz, periods, holidays),
            lambda: v.calculate_market_status_include_weekend(now, tz, periods, holidays),
            lambda: v.this_tradeday_sections(now, tz, periods, holidays, rnd.random() < 0.5),
            lambda: v.sampler_tm_begin(now, tz, periods, holidays, rnd.choice([1, 60, 900, 86400, 604800,
                                                                               2592000, 31536000, 2 ** 32 - 1])),
            lambda: v.sampler_tm_bound(now, tz, periods, holidays, rnd.choice([1, 60, 420, 86400, 172800,
                                                                               604800000, 2 ** 32 - 1]), False),
            lambda: v.tradeday_sections(rnd.choice([20240108, 20240106, 0, -1, 2 ** 31 - 1, 99999999]), tz,
                                        periods, holidays),
            lambda: v.equivalant_market_time(now, tz, periods, holidays, rnd.random() < 0.5, rnd.randint(0, 2)),
            lambda: v.next_market_break_time(now, tz, periods, holidays),
            lambda: v.next_market_continue_time(now, tz, periods, holidays),
        ]
        for call in calls:
            try:
                call()
            except Exception as e:
                assert type(e) is Exception, (e, periods, holidays, tz, now)
