# The two commands a newcomer types: `make run` and `make test`.
# Other presets: make build PRESET=release, make test PRESET=tsan, make fuzz.
# The checks CI runs beside `make test`: make checks (format-check,
# thread-safety, thread-tests-tsan).

PRESET ?= debug
RUN_PRESET ?= release

.PHONY: all setup build test run fuzz format format-check thread-safety thread-tests-tsan checks clean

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

# Every source file is as .clang-format makes it.
format-check:
	@scripts/setup.sh --checks
	@git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format --dry-run --Werror
	@echo "format-check: every source file is formatted"

# clang's thread-safety analysis over every library of the engine (preset
# clang: a finding is an error).
thread-safety:
	@scripts/setup.sh --checks
	@cmake --preset clang >/dev/null
	@cmake --build build/clang --target zrv_api
	@echo "thread-safety: no finding"

# The tests of several threads (thread_tests) under ThreadSanitizer; a report
# fails the run.
thread-tests-tsan: setup
	@cmake --preset tsan >/dev/null
	@cmake --build build/tsan --target thread_tests
	@TSAN_OPTIONS="halt_on_error=1" build/tsan/thread_tests --gtest_brief=1

checks: format-check thread-safety thread-tests-tsan

clean:
	@rm -rf build
