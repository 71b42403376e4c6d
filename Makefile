# Entry points: `make test` builds and runs every test; `make play` plays the demo show.
JOBS   ?= $(shell nproc)
CMAKE  := cmake -G Ninja -Wno-dev
ASAN   := build/asan
TSAN   := build/tsan
REL    := build/release

# Every clone of the repository (CI's is new each run) shares one compiler cache: paths below the
# clone are hashed relative to it, and the working folder, which debug information names, is left
# out of the hash. Five builds (sanitizers, release, benchmarks, fuzzing) need room beyond the
# default 5 GB.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
export CCACHE_MAXSIZE := 20G

.PHONY: setup test tsan release play bench bench-build fuzz extras tools demo clean

setup:
	@bash tools/setup.sh

# Every test runs once and a failure counts; only tests that drive a private X server with real
# input (ctest label "window") may run a second time, and each that did is listed at the end
# (tools/run_tests.sh). A failed run ends with the failed tests and the lines of their output that
# say why (tools/failed_tests.sh).
ASAN_ENV := ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1

test: setup
	$(CMAKE) -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
	  -DQEL_SANITIZE=address,undefined
	cmake --build $(ASAN) -j $(JOBS)
	$(ASAN_ENV) bash tools/run_tests.sh $(ASAN) -j $(JOBS) --timeout 600
	$(MAKE) --no-print-directory tsan || { bash tools/run_tests.sh --report $(ASAN); exit 1; }
	@bash tools/run_tests.sh --report $(ASAN)

# Every test that starts threads (suites ending in "Threaded", ctest label "threads") again under
# ThreadSanitizer, in every test binary. A race seen once is a race: nothing runs twice here.
tsan: setup
	$(CMAKE) -S . -B $(TSAN) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
	  -DQEL_SANITIZE=thread
	cmake --build $(TSAN) -j $(JOBS)
	cd $(TSAN) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  setarch -R ctest -L threads --output-on-failure -j $(JOBS) --timeout 600 \
	  || { bash $(CURDIR)/tools/failed_tests.sh .; exit 1; }

release: setup
	$(CMAKE) -S . -B $(REL) -DCMAKE_BUILD_TYPE=Release -DQEL_BUILD_TESTS=OFF
	cmake --build $(REL) -j $(JOBS)

# Plays the demo show in a window; without a display, under Xvfb with screenshots in build/play.
play: release demo
	bash tools/play.sh $(REL)/qelplayer build/demo/demo.qlshow

# The show packer, the picture decoder and the review tools of the mixer, the transitions and the
# engine, into
# $(REL)/bin.
tools: setup
	$(CMAKE) -S . -B $(REL) -DCMAKE_BUILD_TYPE=Release -DQEL_BUILD_TESTS=OFF
	cmake --build $(REL) -j $(JOBS) --target qelpack qelimg qelmix qelfx qelshot

# The bundled demo show, made from generated pictures and music and packed into
# build/demo/demo.qlshow (demo/make_demo.sh).
demo: tools
	bash demo/make_demo.sh build/demo $(REL)/bin/qelpack

bench-build: setup
	$(CMAKE) -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DQEL_BUILD_TESTS=OFF -DQEL_BUILD_BENCH=ON
	cmake --build build/bench -j $(JOBS)

bench: bench-build
	@for b in build/bench/bench_*; do [ -x "$$b" ] && "$$b"; done; true

# Line tables are all a fuzzer's crash report reads; full debug information made the 27 targets
# the largest build on disk.
fuzz: setup
	CC=clang CXX=clang++ $(CMAKE) -S . -B build/fuzz -DCMAKE_BUILD_TYPE=Debug -DQEL_BUILD_TESTS=OFF -DQEL_BUILD_FUZZ=ON \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" -DCMAKE_C_FLAGS_DEBUG="-O1 -gline-tables-only"
	cmake --build build/fuzz -j $(JOBS)

# The benchmarks and the fuzz targets built, not run: CI keeps them from falling behind the code.
extras: bench-build fuzz

clean:
	rm -rf build
