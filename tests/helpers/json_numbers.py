"""JSON number tokens at and beyond the edges of the double range, for the JSON readers.

Python's json reads each of these (as a float) to float(token): an overflowing number is
the infinity of its sign, an underflowing one a zero of its sign or a subnormal, every
other one the correctly rounded double. The readers of the module take them the same way.
"""
import struct

BEYOND_RANGE = [
    "1e400", "-1e400", "1E+400", "1e99999", "-1e99999",
    "1" + "0" * 400,              # a 400-digit integer
    "-" + "9" * 400,
    "9" * 5000 + ".5",            # beyond every wider float type too
    "-0." + "0" * 10 + "1e99999",
    "1.7976931348623159e308",     # just above the largest double: rounds to infinity
]
EDGES = [
    "1.7976931348623157e308", "1.7976931348623158e308",  # both round to the largest double
    "2.2250738585072014e-308", "4.9406564584124654e-324", "2.4703282292062328e-324",
    "1e-400", "-1e-400", "1e-99999", "-0.0", "18446744073709551616", "-9223372036854775809", "0.1",
]


def bits(x):
    return struct.pack("<d", x)


def token_id(token):
    """A short test id for a token."""
    return token if len(token) <= 24 else f"{token[:8]}...({len(token)} chars)"
