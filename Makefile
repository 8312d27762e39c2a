# Set-up and everyday commands.  `make run` builds vorna and runs it on the
# sample WAD that ships in samples/; `make test` builds and runs every test;
# `make sample` regenerates samples/sample.wad from tools/make_sample.cc.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build run test sample deps clean

all: build

deps:
	@bash tools/deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/vorna samples/sample.wad -o $(BUILD)/sample_out.wad

test: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

sample: build
	$(BUILD)/tools/make_sample samples/sample.wad

clean:
	rm -rf $(BUILD)
