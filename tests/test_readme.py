"""The README's Python snippets run, in order, as one session, so that they
cannot go stale: what each `print` shows must begin its `# ...` comment,
and the storage snippet runs against the test double of a master. The
session runs twice: once compiled whole, once pasted line by line into an
interactive console, where a block must end with a blank line."""
import contextlib
import io
import re
import sys
import traceback
from code import InteractiveConsole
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


class PasteConsole(InteractiveConsole):
    """An interactive console that keeps what it would show on stderr."""

    def __init__(self, namespace):
        super().__init__(namespace, filename="<stdin>")
        self.errors = []

    def showsyntaxerror(self, *args, **kwargs):
        self.errors.append(traceback.format_exc())

    def showtraceback(self, *args, **kwargs):
        self.errors.append(traceback.format_exc())

    def write(self, data):
        self.errors.append(data)


def run_whole(source, namespace):
    exec(compile(source, str(README), "exec"), namespace)


def run_pasted(source, namespace):
    """Pushes each line as the interactive interpreter reads a paste: a blank
    line ends a block, and a top-level statement right after a block's last
    line is a SyntaxError. The value of an expression statement is echoed
    there, not printed: it is left out of the printed lines."""
    console = PasteConsole(namespace)
    hook, sys.displayhook = sys.displayhook, lambda value: None
    try:
        more = False
        for line in source.splitlines():
            more = console.push(line)
    finally:
        sys.displayhook = hook
    assert console.errors == []
    assert not more, "the paste leaves the console waiting for the rest of a block"


@pytest.fixture(params=[run_whole, run_pasted], ids=["whole", "pasted"])
def runner(request):
    return request.param


def run(code, namespace, runner):
    buf = io.StringIO()
    with contextlib.redirect_stdout(buf):
        runner(code, namespace)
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


def test_readme_snippets_run(master, runner):
    namespace = {"__name__": "readme"}
    for needs_master, code in snippets():
        if not needs_master:
            run(code, namespace, runner)
            continue
        m = master(namespace["CATALOGUE"])
        assert MASTER_LINE.search(code)
        run(MASTER_LINE.sub(f"MASTER = (b\"127.0.0.1\", {m.port})", code), namespace, runner)
        # The unqualified name found the schema, so a request went out; the push was acknowledged.
        assert len(m.frames(CMD_HISTORY)) == 1
        assert len(m.frames(CMD_PUSH)) == 1
        assert namespace["found"] == []  # the double answers with no records
