# The README's commands. `make test` and `make demo` set up a fresh Debian 12
# machine (scripts/setup), configure, build and run.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: all setup configure build test demo sanitize clean

all: build

setup:
	./scripts/setup

configure: setup
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1"

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j$(JOBS)

demo: build
	./scripts/demo $(BUILD_DIR)

# The suite under AddressSanitizer with UBSan, then under ThreadSanitizer:
# two full builds (build-asan, build-tsan); not part of test. Both suites run
# whole even when the first fails; the target fails when either did.
sanitize: setup
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	status=0; \
	ctest --preset asan -j$(JOBS) || status=1; \
	ctest --preset tsan -j$(JOBS) || status=1; \
	exit $$status

clean:
	rm -rf $(BUILD_DIR)
