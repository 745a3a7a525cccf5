# The two commands a newcomer types: `make run` and `make test`.
# Other presets: make build PRESET=release, make test PRESET=tsan, make fuzz.

PRESET ?= debug
RUN_PRESET ?= release

.PHONY: all setup build test run fuzz format clean

all: build

setup:
	@scripts/setup.sh

build: setup
	@cmake --preset $(PRESET) >/dev/null
	@cmake --build build/$(PRESET)

test: build
	@ctest --preset $(PRESET)

# Builds only what it runs (library, shell, workbench); tests come with `make test`.
run: setup
	@cmake --preset $(RUN_PRESET) >/dev/null
	@cmake --build build/$(RUN_PRESET) --target programs
	@scripts/run.sh build/$(RUN_PRESET)

fuzz:
	@scripts/setup.sh --fuzz
	@cmake --preset fuzz >/dev/null
	@cmake --build build/fuzz

format:
	@git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format -i

clean:
	@rm -rf build
