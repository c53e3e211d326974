# The newcomer's commands. Each one installs what it needs and builds first.
BUILD    ?= build
JOBS     ?= $(shell nproc)
CMAKE_FLAGS ?=

FUZZ_BUILD ?= build-fuzz
FUZZ_TIME ?= 60
FUZZ_TARGETS ?=

.PHONY: all bootstrap configure build test demo install-demo bench bench-build asan tsan fuzz \
	windows windows-test clean format

all: build

bootstrap:
	@scripts/bootstrap

configure: bootstrap
	cmake -S . -B $(BUILD) -DTARNWICK_WERROR=ON $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: build
	@scripts/demo $(BUILD)

# The driver installer: an installation and a removal in a throw-away store and sandbox.
install-demo: build
	@scripts/install-demo $(BUILD)

bench: bench-build
	@scripts/run-benchmarks $(BUILD)

# The benchmark programs only (they are not part of the default build); CI builds them so that
# they cannot rot, without running them.
bench-build: configure
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer.
asan:
	@$(MAKE) --no-print-directory test BUILD=build-asan CMAKE_FLAGS="-DTARNWICK_ASAN=ON -DTARNWICK_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug"

# The threaded tests under ThreadSanitizer.
tsan:
	@scripts/bootstrap
	cmake -S . -B build-tsan -DTARNWICK_WERROR=ON -DTARNWICK_TSAN=ON -DTARNWICK_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && ctest --output-on-failure -j $(JOBS) -L threads

# Every fuzz target built with clang as a libFuzzer program (with ASan and UBSan) and run for
# FUZZ_TIME seconds on a copy of its corpus; FUZZ_TARGETS="reg_file ..." runs only those.
fuzz:
	@scripts/bootstrap fuzz
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTARNWICK_FUZZ=ON -DTARNWICK_BENCH=OFF -DTARNWICK_WERROR=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	@scripts/fuzz $(FUZZ_BUILD) $(FUZZ_TIME) $(FUZZ_TARGETS)

# The 32-bit Windows build in build-win32/ (DLLs and test programs, cross-compiled with
# mingw-w64; ACE is built from Debian's source package once per build folder), and its tests
# run under Wine. Only these two targets need the cross compiler and Wine.
windows:
	@scripts/bootstrap windows
	@JOBS=$(JOBS) scripts/windows build build-win32

windows-test: windows
	@JOBS=$(JOBS) scripts/windows test build-win32

format:
	git ls-files '*.h' '*.cpp' | xargs clang-format -i

clean:
	rm -rf build build-asan build-tsan build-fuzz build-win32
