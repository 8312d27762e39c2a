# Set-up and everyday commands.  `make run` builds vorna and runs it on the
# sample WAD that ships in samples/; `make test` builds and runs every test;
# `make sample` regenerates samples/sample.wad from tools/make_sample.cc.
# `make install` (PREFIX, default /usr/local, and DESTDIR), `make uninstall`
# and `make deb` (Debian packages in $(BUILD)/deb) go through CMake's install
# rules.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
DESTDIR ?=

# What an install needs built: the programs, both libraries, the man pages.
INSTALL_TARGETS = vorna vorna-check vorna_builder vorna_shared vorna_docs

.PHONY: all build run test sample deps clean install uninstall deb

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

install: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(BUILD) -j $(JOBS) --target $(INSTALL_TARGETS)
	DESTDIR=$(DESTDIR) cmake --install $(BUILD)

# Removes what the last install from $(BUILD) wrote, as its manifest names
# it (under the same DESTDIR), then the folders of Vorna's own.
uninstall:
	@test -f $(BUILD)/install_manifest.txt || \
	  { echo "No install from $(BUILD) to undo"; exit 1; }
	sed 's|^|$(DESTDIR)|' $(BUILD)/install_manifest.txt | xargs -r -d '\n' rm -f
	sed 's|^|$(DESTDIR)|; s|/[^/]*$$||' $(BUILD)/install_manifest.txt | \
	  sort -ru | grep -E '/(include/vorna|doc/vorna/examples|doc/vorna)$$' | \
	  xargs -r -d '\n' rmdir --ignore-fail-on-non-empty
	rm -f $(BUILD)/install_manifest.txt

deb: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr
	cmake --build $(BUILD) -j $(JOBS) --target $(INSTALL_TARGETS)
	rm -f $(BUILD)/deb/*.deb
	cd $(BUILD) && cpack -G DEB
	@ls $(BUILD)/deb/*.deb

clean:
	rm -rf $(BUILD)
