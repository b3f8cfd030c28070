"""Test-run glue: puts the built module and the test helpers on sys.path.

The module is taken from $VDR_BUILD_DIR (default: <repo>/build), so the same
suite runs against the release and the sanitizer builds.
"""
import os
import sys
from pathlib import Path

import pytest

TESTS_DIR = Path(__file__).resolve().parent
BUILD_DIR = Path(os.environ.get("VDR_BUILD_DIR") or TESTS_DIR.parent / "build").resolve()
MODULE_FILE = BUILD_DIR / "vederuriv.abi3.so"

# `from helpers.snappy import compress` and friends.
sys.path.insert(0, str(TESTS_DIR))
sys.path.insert(0, str(BUILD_DIR))


def pytest_configure(config):
    if not MODULE_FILE.is_file():
        raise pytest.UsageError(
            f"{MODULE_FILE} not found: build the module first (`make`), "
            "or point VDR_BUILD_DIR at the build directory that holds it")


try:
    from hypothesis import HealthCheck, settings
except ImportError:  # an interpreter without hypothesis still runs the rest
    pass
else:
    # Timing is not what these tests check: a loaded CI machine or a
    # sanitizer build must not turn slowness into failures.
    under_sanitizer = "libasan" in os.environ.get("LD_PRELOAD", "")
    settings.register_profile(
        "vederuriv",
        deadline=None,
        print_blob=True,
        suppress_health_check=[HealthCheck.too_slow] if under_sanitizer else [],
    )
    settings.load_profile("vederuriv")
