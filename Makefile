# The README's commands. Each one installs what is missing first.
BUILD      ?= build
TESTBUILD  ?= build-test
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
# Seconds per fuzz target for `make fuzz`; `make test` runs each for 10.
FUZZTIME   ?= 60
# Where `make install` puts the program (bin/) and its program directory (share/peltrix/).
PREFIX     ?= /usr/local
# What the example needs: the program and its tools, not the tests and benchmarks.
RUNTARGETS = peltrix peltrix-synth peltrix-peakmatch

.PHONY: all deps build run install test bench fuzz valgrind valgrind-window clean

all: build

deps:
	sh scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(BUILD) -j $(JOBS)

run: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(BUILD) -j $(JOBS) --target $(RUNTARGETS)
	sh scripts/run-example.sh $(BUILD)

install: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(BUILD) -j $(JOBS) --target $(RUNTARGETS)
	cmake --install $(BUILD) --prefix $(PREFIX)

# The tests, then the fuzzers, then one summary of both.
test: deps
	sh scripts/check-includes.sh
	cmake -S . -B $(TESTBUILD) -DCMAKE_BUILD_TYPE=Debug -DPELTRIX_SANITIZE=ON -DPELTRIX_BENCH=OFF
	cmake --build $(TESTBUILD) -j $(JOBS)
	@status=0; \
	(cd $(TESTBUILD) && ctest --output-on-failure -j $(JOBS)) > $(TESTBUILD)/ctest.log 2>&1 || status=1; \
	grep -v -e '^ *[0-9]*/[0-9]* Test *#' -e '^ *Start ' -e 'tests passed' $(TESTBUILD)/ctest.log; \
	$(MAKE) --no-print-directory fuzz FUZZTIME=10 > $(TESTBUILD)/fuzz.log 2>&1 || status=1; \
	grep -e '^== ' -e 'FAILED' $(TESTBUILD)/fuzz.log; \
	echo "== summary"; \
	grep -e 'tests passed' $(TESTBUILD)/ctest.log | sed 's/^/tests: /'; \
	grep -e '^fuzz:' $(TESTBUILD)/fuzz.log || echo "fuzz: did not run, see $(TESTBUILD)/fuzz.log"; \
	exit $$status

bench: deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DPELTRIX_TESTS=OFF
	cmake --build build-bench -j $(JOBS)
	@for b in build-bench/bench/bench_*; do [ -x "$$b" ] && echo "== $$b" && "$$b" || true; done

# The fuzz targets need clang and a tree of their own; they run one after another.
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DPELTRIX_FUZZ=ON -DPELTRIX_TESTS=OFF -DPELTRIX_BENCH=OFF
	cmake --build build-fuzz -j $(JOBS) --target $(patsubst fuzz/%.cpp,fuzz_%,$(wildcard fuzz/*.cpp))
	sh fuzz/run.sh build-fuzz $(FUZZTIME)

# The bundled example under memcheck: any invalid access or definitely lost block fails.
valgrind: build
	PELTRIX_WRAP="valgrind --error-exitcode=3 --leak-check=full --errors-for-leak-kinds=definite" \
		sh scripts/run-example.sh $(BUILD)
	@grep -E "ERROR SUMMARY|definitely lost|indirectly lost" $(BUILD)/example-home/peltrix.log

# The window under memcheck in an Xvfb of its own: open it, pick a spectrum, close it through
# the window manager's protocol; any invalid access in our code fails.
valgrind-window: build
	bash tests/gui/gui_test.sh $(CURDIR)/$(BUILD) $(CURDIR) valgrind

clean:
	rm -rf $(BUILD) $(TESTBUILD) build-bench build-fuzz
