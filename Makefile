# Corvantile build entry points. See README.md.
#   make test   install packages, build with sanitizers, run every test
#   make run    install packages, build (release), start the main program
#   make bench  install packages, build (release), run the benchmarks

JOBS       ?= $(shell nproc)
TEST_DIR   := build/test
REL_DIR    := build/release

.PHONY: all deps test run bench build-test build-release clean

all: build-release

deps:
	@bash scripts/deps.sh

build-test: deps
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANTILE_SANITIZE=ON
	cmake --build $(TEST_DIR) -j $(JOBS)

build-release: deps
	cmake -S . -B $(REL_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(REL_DIR) -j $(JOBS)

test: build-test
	ctest --test-dir $(TEST_DIR) --output-on-failure -j $(JOBS)

run: build-release
	@bash scripts/run.sh $(REL_DIR)

bench: build-release
	@bash scripts/bench.sh $(REL_DIR)

clean:
	rm -rf build
