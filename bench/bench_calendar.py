"""Calls per second of the calendar functions that run per tick.

`calculate_market_status` and `sampler_tm_bound` take their calendar as Python
arguments (zone, periods dict, holiday list) on every call; a call that passes
the same objects as the last one reuses the calendar converted then, after
checking that the arguments still hold the same keys and ints. Each is printed
next to `datetime.datetime.fromtimestamp(t, tz)` with a fixed-offset zone,
measured in the same run: the goal is each call at least as fast as that
conversion alone. Two calendars: the smallest usable one, and one with three
policies and a year's holidays.
"""
import datetime as dt

import vederuriv as v
from benchlib import best_interleaved

N = 200_000
TZ = dt.timezone(dt.timedelta(hours=8))
ONE_POLICY = {b"trading_period": [[930, 1130], [1300, 1500]]}
PERIODS = {b"trading_period": [[930, 1130], [1300, 1500]],
           b"after_weekend": [[930, 1130], [1300, 1500]],
           b"after_holiday": [[930, 1130], [1300, 1500]]}
# A year of holidays, as a market would pass them.
HOLIDAYS = [20240101, 20240209, 20240212, 20240213, 20240214, 20240215, 20240216, 20240404, 20240405,
            20240501, 20240502, 20240503, 20240610, 20240916, 20240917, 20241001, 20241002, 20241003,
            20241004, 20241007]
START = 1704677400000  # Monday 8 January 2024 09:30 UTC+8


def instants():
    # One tick every 3 seconds across a trading day and its breaks.
    return [START + (i * 3000) % (7 * 3600 * 1000) for i in range(N)]


def best_rates(runs, rounds=7):
    """Calls per second of each (fn, inputs) as fn(inputs), best of `rounds`
    rounds that interleave the candidates, so that a change in the machine's
    load touches them all alike."""
    best = best_interleaved([lambda fn=fn, xs=xs: fn(xs) for fn, xs in runs], rounds)
    return [len(xs) / b for (_, xs), b in zip(runs, best)]


def main():
    ts = instants()
    secs = [t / 1000 for t in ts]
    fromtimestamp = dt.datetime.fromtimestamp
    status = v.calculate_market_status
    bound = v.sampler_tm_bound
    calendars = (("one policy, no holidays", ONE_POLICY, []),
                 (f"three policies, {len(HOLIDAYS)} holidays", PERIODS, HOLIDAYS))

    runs = [(lambda xs: [fromtimestamp(t, TZ) for t in xs], secs)]
    for _, periods, holidays in calendars:
        runs.append((lambda xs, p=periods, h=holidays: [status(t, 8, p, h) for t in xs], ts))
        runs.append((lambda xs, p=periods, h=holidays: [bound(t, 8, p, h, 60) for t in xs], ts))
    base, *rates = best_rates(runs)
    print(f"{N} calls each, ticks 3 s apart across a trading day")
    print(f"  baseline datetime.fromtimestamp   {base:12,.0f} calls/s")
    for k, (label, _, _) in enumerate(calendars):
        st, bd = rates[2 * k], rates[2 * k + 1]
        print(f"  calendar of {label}:")
        print(f"    calculate_market_status         {st:12,.0f} calls/s  ({st / base:4.2f}x baseline)")
        print(f"    sampler_tm_bound (60 s)         {bd:12,.0f} calls/s  ({bd / base:4.2f}x baseline)")


if __name__ == "__main__":
    main()
