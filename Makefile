# The two commands: `make run` and `make test`. Everything else is a step of theirs.
.PHONY: run test deps programs build build-optimized build-asan build-fuzz test-default test-asan test-fuzz format bench clean

CMAKE ?= cmake
CTEST ?= ctest
# Tests run as many at once as this machine has cores (ninja picks its own job count the same way).
JOBS ?= $(shell nproc)

deps:
	scripts/install-deps

# The two programs and their assets only, for `make run` and `make bench`.
programs: deps
	$(CMAKE) --preset default
	$(CMAKE) --build --preset programs

build: deps
	$(CMAKE) --preset default
	$(CMAKE) --build --preset default

# The optimized tree's part of `make test`: the programs, the window suites and the cases that
# measure what a sanitizer would change. Every other test runs in the sanitizer tree.
build-optimized: deps
	$(CMAKE) --preset default
	$(CMAKE) --build --preset optimized-tests

build-asan: deps
	$(CMAKE) --preset asan
	$(CMAKE) --build --preset asan

build-fuzz: deps
	$(CMAKE) --preset fuzz
	$(CMAKE) --build --preset fuzz

test-default: build-optimized
	$(CTEST) --preset default -j$(JOBS) -L '^(e2e|ui|format|optimized)$$'

test-asan: build-asan
	$(CTEST) --preset asan -j$(JOBS)

test-fuzz: build-fuzz
	$(CTEST) --preset fuzz -j$(JOBS)

# The optimized build with the window suites, the sanitizer build with every other test, then
# the fuzzers for a bounded time. `make build && ctest --preset default` runs all in the first.
test: deps
	$(MAKE) --no-print-directory test-default
	$(MAKE) --no-print-directory test-asan
	$(MAKE) --no-print-directory test-fuzz

run: programs
	scripts/run

# The C++ and the front end formatted in place, as the `format` test of `make test` wants them.
format: deps
	scripts/format-check --fix

# The multiplexer against a direct terminal, dtach and tmux, the window's start-up, and its
# terminal tabs against xterm (the peers installed for the benchmark only), the MJPEG stream and
# the companion server under load; not part of `make test`.
bench: programs
	scripts/install-deps --bench
	/usr/bin/python3 bench/mux_bench.py --zeph-mux build/bin/zeph-mux
	xvfb-run -a -s "-screen 0 1400x1000x24 -noreset" dbus-run-session -- /usr/bin/python3 bench/startup_bench.py \
	  --desktop build/bin/zephforge-desktop --zeph-mux build/bin/zeph-mux
	xvfb-run -a -s "-screen 0 1400x1000x24 -noreset" /usr/bin/python3 bench/terminal_bench.py \
	  --desktop build/bin/zephforge-desktop --zeph-mux build/bin/zeph-mux
	xvfb-run -a -s "-screen 0 1280x800x24 -noreset" /usr/bin/python3 bench/media_bench.py --program build/bin/zephforge-desktop
	xvfb-run -a -s "-screen 0 1280x800x24 -noreset" /usr/bin/python3 bench/companion_bench.py --program build/bin/zephforge-desktop

clean:
	rm -rf build build-asan build-fuzz
