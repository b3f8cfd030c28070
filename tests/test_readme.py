"""The README's Python snippets run, in order, as one session, so that they
cannot go stale: what each `print` shows must begin its `# ...` comment,
and the storage snippet runs against the test double of a master."""
import contextlib
import io
import re
from pathlib import Path

import pytest

import vederuriv
from helpers.storage_master import CMD_HISTORY, CMD_PUSH, MasterProcess

README = Path(__file__).resolve().parent.parent / "README.md"
FENCE = re.compile(r"^```python( storage-master)?\n(.*?)^```$", re.S | re.M)
MASTER_LINE = re.compile(r"^MASTER = \(b\"127\.0\.0\.1\", 9000\)", re.M)


def snippets():
    """(needs a master, code) per python block of the README, in order."""
    return [(bool(m.group(1)), m.group(2)) for m in FENCE.finditer(README.read_text())]


def expected_prints(code):
    """The comment that shows each top-level print's output: the comment on the
    print's own line, or the comment line right after it."""
    lines = code.splitlines()
    out = []
    for i, line in enumerate(lines):
        if not line.startswith("print("):
            continue
        if "  # " in line:
            out.append(line.split("  # ", 1)[1].strip())
        elif i + 1 < len(lines) and lines[i + 1].startswith("# "):
            out.append(lines[i + 1][2:])
        else:
            out.append(None)
    return out


def run(code, namespace):
    buf = io.StringIO()
    with contextlib.redirect_stdout(buf):
        exec(compile(code, str(README), "exec"), namespace)
    printed = buf.getvalue().splitlines()
    expected = expected_prints(code)
    assert len(printed) == len(expected)
    for got, want in zip(printed, expected):
        if want is not None:
            assert want.startswith(got), (got, want)


@pytest.fixture
def master():
    process = MasterProcess()
    opened = []

    def open_(catalog):
        opened.append(process.open(catalog))
        return opened[-1]

    yield open_
    vederuriv.stop()
    vederuriv.initialize(vederuriv.VossertConfig())
    for m in opened:
        m.close()
    process.close()


def test_every_python_block_is_run():
    text = README.read_text()
    assert text.count("```python") == len(snippets())
    kinds = [needs for needs, _ in snippets()]
    assert kinds.count(True) == 1 and len(kinds) >= 5


def test_readme_snippets_run(master):
    namespace = {"__name__": "readme"}
    for needs_master, code in snippets():
        if not needs_master:
            run(code, namespace)
            continue
        m = master(namespace["CATALOGUE"])
        assert MASTER_LINE.search(code)
        run(MASTER_LINE.sub(f"MASTER = (b\"127.0.0.1\", {m.port})", code), namespace)
        # The unqualified name found the schema, so a request went out; the push was acknowledged.
        assert len(m.frames(CMD_HISTORY)) == 1
        assert len(m.frames(CMD_PUSH)) == 1
        assert namespace["found"] == []  # the double answers with no records
