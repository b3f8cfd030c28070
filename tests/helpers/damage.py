"""Hypothesis strategies for robustness runs: a valid seed input damaged
(cut short, bytes flipped, inserted or removed), or random bytes. Import it
after `pytest.importorskip("hypothesis")`."""
from hypothesis import strategies as st


@st.composite
def damaged(draw, seed):
    """`seed` cut short, with bytes flipped, inserted or removed, or random."""
    data = bytearray(seed)
    for _ in range(draw(st.integers(0, 4))):
        op = draw(st.sampled_from(["flip", "insert", "delete", "truncate"]))
        if not data:
            break
        i = draw(st.integers(0, len(data) - 1))
        if op == "flip":
            data[i] = draw(st.integers(0, 255))
        elif op == "insert":
            data[i:i] = draw(st.binary(min_size=1, max_size=8))
        elif op == "delete":
            del data[i]
        else:
            del data[i:]
    return bytes(data)


def inputs(seed):
    """`seed` damaged, or up to 64 random bytes."""
    return st.one_of(damaged(seed), st.binary(max_size=64))
