# vederuriv: build and test entry points.
#   make        install missing Debian packages, build build/vederuriv.abi3.so,
#               run examples/main_road.py
#   make test   native GoogleTests, pytest on /usr/bin/python3 and on the oldest
#               and newest pyenv CPython, then `make asan`
#   make asan   AddressSanitizer + UBSan build in build-asan/ and its test runs
#   make bench  every bench/*.py against the release build

BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= 8
PYTHON     := /usr/bin/python3
CMAKE_ARGS := -DPython3_EXECUTABLE=$(PYTHON)

# Steps run in order; each build is parallel inside cmake.
.NOTPARALLEL:
MAKEFLAGS += --no-print-directory
.PHONY: all deps build example test native pytest pyenv asan asan-build bench clean

all: example

deps:
	@bash scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS) >/dev/null
	cmake --build $(BUILD) -j$(JOBS)

example: build
	PYTHONPATH=$(BUILD) $(PYTHON) examples/main_road.py

test: build native pytest pyenv example asan

# ctest reports "No tests were found" and passes while tests/native is empty.
native: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

pytest: build
	VDR_BUILD_DIR=$(abspath $(BUILD)) bash scripts/run-pytest.sh $(PYTHON)

pyenv: build
	VDR_BUILD_DIR=$(abspath $(BUILD)) bash scripts/pyenv-pytest.sh $(abspath $(BUILD))/pyenv-path

asan-build: deps
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DVDR_SANITIZE=ON $(CMAKE_ARGS) >/dev/null
	cmake --build $(ASAN_BUILD) -j$(JOBS)

# The interpreter is not instrumented, so the ASan runtime is preloaded, with
# libstdc++ so that ASan finds the real __cxa_throw (the interpreter does not
# link it); the interpreter's deliberate leaks at exit are not ours to report,
# and a huge allocation must fail as MemoryError rather than abort. pytest captures
# only sys.stderr, so a sanitizer report written to fd 2 reaches the log before
# the process dies.
asan: asan-build
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j$(JOBS)
	VDR_BUILD_DIR=$(abspath $(ASAN_BUILD)) \
	  LD_PRELOAD="$$(g++ -print-file-name=libasan.so) $$(g++ -print-file-name=libstdc++.so)" \
	  ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 PYTHONMALLOC=malloc \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  bash scripts/run-pytest.sh $(PYTHON) --capture=sys

bench: build
	@set -e; files="$(wildcard bench/*.py)"; \
	[ -n "$$files" ] || echo "bench: no bench/*.py yet"; \
	for f in $$files; do echo "=== $$f"; PYTHONPATH=$(BUILD) $(PYTHON) $$f; done

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
