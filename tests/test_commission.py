"""Commission: the eight rates, load from JSON and calculate, whose result is
four fused multiply-adds in a fixed order. Expected values are worked out
with exact rationals and one rounding per fused step."""
import math
import random
import struct
from fractions import Fraction

import pytest

import vederuriv as v
from helpers.json_numbers import BEYOND_RANGE, EDGES, token_id

RATES = ["open_rate_by_volume", "open_rate_by_money", "close_rate_by_volume", "close_rate_by_money",
         "today_close_rate_by_volume", "today_close_rate_by_money", "order_rate_by_volume", "order_rate_by_money"]


def rates(c):
    return [getattr(c, "get_" + r)() for r in RATES]


def fma(x, y, z):
    """x * y + z with a single rounding (round half to even, as float(Fraction) does)."""
    exact = Fraction(x) * Fraction(y) + Fraction(z)
    result = float(exact)
    return math.copysign(0.0, x * y + z) if result == 0 and exact == 0 else result


def expected(r, volume, price, open_close, is_today, multiplier):
    turnover = (price * volume) * multiplier
    if open_close == 48:
        pair = (r["open_rate_by_volume"], r["open_rate_by_money"])
    elif open_close == 49 and is_today:
        pair = (r["today_close_rate_by_volume"], r["today_close_rate_by_money"])
    else:
        pair = (r["close_rate_by_volume"], r["close_rate_by_money"])
    a = fma(r["order_rate_by_money"], turnover, 0.0)
    b = fma(r["order_rate_by_volume"], volume, a)
    c = fma(pair[0], volume, b)
    return fma(pair[1], turnover, c)


def bits(x):
    return struct.pack("<d", x)


def make(**values):
    c = v.Commission()
    for name, value in values.items():
        getattr(c, "set_" + name)(value)
    return c


def test_new_schedule_is_all_zero():
    c = v.Commission()
    assert rates(c) == [0.0] * 8
    assert c.calculate(10, 5.0, 48, 48, False, 100) == 0.0
    with pytest.raises(TypeError, match=r"Commission.__new__\(\) takes 0 positional arguments but 1 was given"):
        v.Commission(1)


@pytest.mark.parametrize("name", RATES)
def test_each_accessor_pair_reaches_its_own_rate(name):
    c = make(**{name: 2})
    assert rates(c) == [2.0 if r == name else 0.0 for r in RATES]
    assert isinstance(getattr(c, "get_" + name)(), float)
    with pytest.raises(TypeError, match="^argument 'v': "):
        getattr(c, "set_" + name)("1")


SIDES = dict(open_rate_by_volume=2, open_rate_by_money=0.0003, close_rate_by_volume=3, close_rate_by_money=0.25,
             today_close_rate_by_volume=7, today_close_rate_by_money=0.5, order_rate_by_volume=1.0)


@pytest.mark.parametrize("rates, open_close, is_today, result", [
    (dict(open_rate_by_money=0.0003, order_rate_by_volume=1.0), 48, False, 11.5),  # 0.0003 x 5000 + 1.0 x 10
    (dict(open_rate_by_money=0.0003, order_rate_by_volume=1.0), 49, False, 10.0),  # only the order rate
    (SIDES, 48, True, 10.0 + 2 * 10 + 0.0003 * 5000),
    (SIDES, 49, False, 10.0 + 3 * 10 + 0.25 * 5000),
    (SIDES, 49, True, 10.0 + 7 * 10 + 0.5 * 5000),
    (SIDES, 50, True, 10.0 + 3 * 10 + 0.25 * 5000),  # any other side prices with the close pair
    (SIDES, 0, False, 10.0 + 3 * 10 + 0.25 * 5000),
])
def test_calculate_picks_the_side(rates, open_close, is_today, result):
    c = make(**rates)
    for direction in (0, 48, 255):  # the direction takes no part
        assert c.calculate(10, 5.0, direction, open_close, is_today, 100) == result
    assert c.calculate(volume=10, price=5.0, direction=49, open_close=open_close, is_today=is_today,
                       multiplier=100) == result


def test_fused_steps_differ_from_the_plain_sum():
    c = make(open_rate_by_money=0.0001, order_rate_by_money=0.0001, order_rate_by_volume=0.0,
             open_rate_by_volume=3.0)
    got = c.calculate(547.0, 58.92, 49, 48, False, 10.0)
    assert got == 1705.45848
    turnover = (58.92 * 547.0) * 10.0
    plain = 0.0001 * turnover + 0.0 * 547.0 + 3.0 * 547.0 + 0.0001 * turnover
    assert got != plain


def test_calculate_matches_exact_rationals():
    rnd = random.Random(20240108)
    for _ in range(3000):
        r = {name: rnd.choice([0.0, 0.0003, 0.00025, 1e-5, 1.0, 2.5, rnd.uniform(0, 5), rnd.uniform(0, 1e-3)])
             for name in RATES}
        c = make(**r)
        args = (float(rnd.randint(1, 10000)), round(rnd.uniform(0.01, 5000), rnd.choice([0, 2, 3])),
                rnd.choice([48, 49, 50]), rnd.random() < 0.5, float(rnd.choice([1, 5, 10, 100, 300])))
        volume, price, oc, today, mult = args
        assert bits(c.calculate(volume, price, 49, oc, today, mult)) == bits(expected(r, *args)), (r, args)


def test_load_updates_in_place():
    c = v.Commission()
    c.load(b'{"open_rate_by_money": 0.0003}')
    assert rates(c) == [0.0, 0.0003] + [0.0] * 6
    c.load(b'{"close_rate_by_volume": 2, "unknown": 1}')
    assert rates(c) == [0.0, 0.0003, 2.0] + [0.0] * 5
    for doc in (b"[1, 2]", b'{"open_rate_by_money": "x"}', b'{"open_rate_by_money": null}', b"3", b'"x"'):
        c.load(doc)
        assert rates(c) == [0.0, 0.0003, 2.0] + [0.0] * 5
    every = {name: i + 0.5 for i, name in enumerate(RATES)}
    c.load(("{" + ",".join(f'"{k}": {x}' for k, x in every.items()) + "}").encode())
    assert rates(c) == list(every.values())


@pytest.mark.parametrize("doc", [b"", b"{", b"nope", b'{"a": 1} x', b"[" * 100000 + b"]" * 100000,
                                 # a NUL is never JSON, wherever it stands
                                 b'{"order_rate_by_money": 0.5}\x00x', b'{"order_rate_by_money": 0.5}\x00',
                                 b'{"order_rate_by_money": 0.5}\n \x00 ', b'{"order_rate_by_money": \x000.5}'])
def test_load_of_invalid_json_raises_and_changes_nothing(doc):
    c = make(order_rate_by_money=1.5)
    with pytest.raises(Exception) as e:
        c.load(doc)
    assert type(e.value) is Exception
    assert str(e.value).startswith("Commission.load: invalid JSON: ")
    assert rates(c) == [0.0] * 7 + [1.5]


@pytest.mark.parametrize("token", BEYOND_RANGE + EDGES, ids=token_id)
def test_load_reads_every_number_as_the_nearest_double(token):
    c = make(order_rate_by_money=1.5)
    c.load(b'{"open_rate_by_money": %s, "close_rate_by_volume": 2, "x": [%s]}' % (token.encode(), token.encode()))
    # an infinity is kept as it is
    assert [bits(r) for r in rates(c)] == [bits(r) for r in [0.0, float(token), 2.0] + [0.0] * 4 + [1.5]]


@pytest.mark.parametrize("call, kind, message", [
    (lambda c: c.load("{}"), TypeError, "argument 'json': 'str' object cannot be converted to 'PyBytes'"),
    (lambda c: c.load(bytearray(b"{}")), TypeError,
     "argument 'json': 'bytearray' object cannot be converted to 'PyBytes'"),
    (lambda c: c.calculate("1", 1.0, 48, 48, False, 1.0), TypeError, "argument 'volume': "),
    (lambda c: c.calculate(1, 1.0, 256, 48, False, 1.0), OverflowError, "out of range integral type conversion"),
    (lambda c: c.calculate(1, 1.0, 48, -1, False, 1.0), OverflowError, "out of range integral type conversion"),
    (lambda c: c.calculate(1, 1.0, 48, 48, 0, 1.0), TypeError,
     "argument 'is_today': 'int' object cannot be converted to 'PyBool'"),
    (lambda c: c.calculate(1, 1.0, 48, 48, False), TypeError,
     "Commission.calculate() missing 1 required positional argument: 'multiplier'"),
])
def test_argument_errors(call, kind, message):
    with pytest.raises(kind) as e:
        call(v.Commission())
    assert str(e.value).startswith(message)
