"""Cost of `sampler_tm_begin` and `sampler_tm_bound` at an instant inside a
run of daily holidays, by the run's length.

Every day of the run is a holiday and the instant lies in its middle, so each
call walks back to the trading day before the run and forward to the one
after it. The call is timed on runs of 2 and of 16 years, in the same run of
this script; a search that looks at each day of the run a bounded number of
times costs about 8x as much on 16 years as on 2 (the bar widths of a day and
more walk the run too and are timed alike). The calls alternate between the
two runs, so each converts its calendar afresh and starts with nothing known
about its days.
"""
import datetime as dt

import vederuriv as v
from benchlib import best_interleaved

TZ = dt.timezone(dt.timedelta(hours=8))
PERIODS = {b"trading_period": [[930, 1130], [1300, 1500]]}


def holiday_run(years):
    """Every date of `years` years from 1 January 2024, and an instant (ms) in
    the middle of them."""
    first = dt.date(2024, 1, 1)
    days = [first + dt.timedelta(days=k) for k in range(round(365.25 * years))]
    middle = days[len(days) // 2]
    now = int(dt.datetime(middle.year, middle.month, middle.day, 10, tzinfo=TZ).timestamp()) * 1000
    return [d.year * 10000 + d.month * 100 + d.day for d in days], now


def main():
    runs = {years: holiday_run(years) for years in (2, 16)}
    calls = [("sampler_tm_begin", v.sampler_tm_begin, 60), ("sampler_tm_bound", v.sampler_tm_bound, 60),
             ("sampler_tm_begin", v.sampler_tm_begin, 86400), ("sampler_tm_bound", v.sampler_tm_bound, 86400)]
    fns = []
    for _, fn, granularity in calls:
        for years in (2, 16):
            holidays, now = runs[years]
            fns.append(lambda fn=fn, h=holidays, now=now, g=granularity: fn(now, 8, PERIODS, h, g))
    best = best_interleaved(fns, 5)
    print("one call at an instant in the middle of a run of daily holidays (best of 5)")
    for k, (name, _, granularity) in enumerate(calls):
        two, sixteen = best[2 * k], best[2 * k + 1]
        print(f"  {name} ({granularity:5d} s)  2 years {two * 1e3:9.3f} ms   16 years {sixteen * 1e3:9.3f} ms"
              f"   ({sixteen / two:6.1f}x the 2-year run; linear: about 8x)")


if __name__ == "__main__":
    main()
