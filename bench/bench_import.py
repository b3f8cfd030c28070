"""What `import vederuriv` costs a fresh interpreter, with the docstrings every
accessor and property builds at import.

Times a fresh process that imports the module next to a fresh process that
imports nothing (the interpreter's own start-up), interleaved in the same run,
and the module's own initialisation as `-X importtime` reports it. The module
is the one PYTHONPATH names (the release build under `make bench`).
"""
import subprocess
import sys

from benchlib import best_interleaved

REPEAT = 25


def run(code, *flags):
    return subprocess.run([sys.executable, *flags, "-c", code], check=True, capture_output=True, text=True)


def module_init_us():
    """The module's own import time in microseconds (-X importtime "self")."""
    best = float("inf")
    for _ in range(REPEAT):
        lines = run("import vederuriv", "-X", "importtime").stderr.splitlines()
        mine = [line for line in lines if line.rstrip().endswith("| vederuriv")]
        best = min(best, int(mine[-1].split("|")[0].split(":")[1]))
    return best


def main():
    bare, with_module = best_interleaved([lambda: run("pass"), lambda: run("import vederuriv")], REPEAT)
    print(f"fresh interpreter:           {bare * 1e3:7.2f} ms")
    print(f"fresh import of vederuriv:   {with_module * 1e3:7.2f} ms  (+{(with_module - bare) * 1e3:.2f} ms, "
          f"ratio {with_module / bare:.2f})")
    print(f"module initialisation alone: {module_init_us() / 1e3:7.2f} ms")


if __name__ == "__main__":
    main()
