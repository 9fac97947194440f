# huectl: build the firmware images, test everything, run the virtual board.
#
#   make              build huectl and huectl_plus, print their flash and RAM use
#   make test         build everything and run every test
#   make sim          run huectl_plus on the virtual board in this terminal (IMAGE=huectl);
#                     builds huectl-sim and huectl-soak
#   make web          run it in a web browser at http://127.0.0.1:8080/ (WEB=[ADDR:]PORT)
#   make debug        debug huectl_plus on the virtual board with gdb-multiarch (IMAGE=huectl)
#   make install      put huectl-sim and huectl-soak in PREFIX/bin (PREFIX=~/.local)
#   make flash IMAGE=huectl|huectl_plus   program a connected LaunchPad
#   make bench        print the virtual board's speed figures beside QEMU's
#   make fuzz         fuzz both images on the host build (FUZZ_TIME seconds each)
#   make format       apply clang-format
#   make clean        remove build/
#   make help         show this list

MAKEFLAGS += --no-print-directory
IMAGE ?= huectl_plus
JOBS ?= $(shell nproc)
PREFIX ?= $(HOME)/.local

# Debian packages, by what needs them. A missing package is reported with one
# apt-get line for every group, so a fresh machine needs one round.
BUILD_PACKAGES := cmake make gcc-arm-none-eabi libnewlib-arm-none-eabi \
  libstdc++-arm-none-eabi-newlib
SIM_PACKAGES := g++ pkg-config libunicorn-dev libcapstone-dev libelf-dev libcli11-dev \
  nlohmann-json3-dev libboost-dev libyaml-cpp-dev
# chromium: the browser tests of the web page; gdb-multiarch: the tests debug
# the images with the real client; clang and lld: the tests build the images
# with clang too; python3-pytest: the control channel's pytest example runs in
# the suite.
TEST_PACKAGES := libgtest-dev clang-format git sigrok-cli chromium gdb-multiarch clang lld \
  python3-pytest
DEBUG_PACKAGES := gdb-multiarch
FUZZ_PACKAGES := clang libclang-rt-14-dev
FLASH_PACKAGES := openocd
# Only measured against by make bench; nothing else uses it.
BENCH_PACKAGES := qemu-system-arm
ALL_PACKAGES := $(BUILD_PACKAGES) $(SIM_PACKAGES) $(TEST_PACKAGES) $(FUZZ_PACKAGES) \
  $(FLASH_PACKAGES) $(BENCH_PACKAGES)

ENSURE := HUECTL_ALL_PACKAGES="$(ALL_PACKAGES)" tools/ensure-packages.sh
# npm packages, with npm ci into build/node: xterm.js for the web page,
# puppeteer-core for its browser tests.
ENSURE_NODE := tools/ensure-node-packages.sh sim/web build/node
WEB ?= 127.0.0.1:8080

.PHONY: all help firmware host release tools test sim web debug install flash bench format clean

all: firmware

help:
	@sed -n '3,/^$$/{s/^# \{0,1\}//;p}' Makefile

firmware:
	@$(ENSURE) $(BUILD_PACKAGES)
	@cmake --preset firmware >/dev/null
	@cmake --build --preset firmware -j $(JOBS)

host: firmware
	@$(ENSURE) $(SIM_PACKAGES) $(TEST_PACKAGES)
	@tools/build-firmware-variants.sh $(JOBS)
	@$(ENSURE_NODE)
	@cmake --preset host >/dev/null
	@cmake --build --preset host -j $(JOBS)

# The optimised tools only: no tests, no fuzzing toolchain.
release: firmware
	@$(ENSURE) $(SIM_PACKAGES)
	@$(ENSURE_NODE)
	@cmake --preset release >/dev/null

test: host
	@ctest --preset host -j $(JOBS)

# The images and the tools a user runs, huectl-sim and huectl-soak; a build
# with nothing to do prints nothing (tools/quiet-build.sh).
QUIET := tools/quiet-build.sh
tools:
	@$(ENSURE) $(BUILD_PACKAGES) $(SIM_PACKAGES)
	@$(ENSURE_NODE)
	@cmake --preset firmware >/dev/null
	@$(QUIET) cmake --build --preset firmware -j $(JOBS) --target huectl huectl_plus
	@cmake --preset release >/dev/null
	@$(QUIET) cmake --build --preset release -j $(JOBS) --target huectl-sim huectl-soak

sim: tools
	@build/release/sim/program/huectl-sim build/firmware/$(IMAGE).elf

web: tools
	@build/release/sim/program/huectl-sim --web $(WEB) build/firmware/$(IMAGE).elf

# The board serves gdb on 127.0.0.1:$(GDB_PORT), its serial port a
# pseudo-terminal (the path is printed first); gdb loads the image's symbols,
# connects and runs to main. Ctrl-C reaches gdb alone (which interrupts the
# board); the board ends with gdb however gdb ends (tools/debug.sh).
GDB_PORT ?= 3333
debug: tools
	@$(ENSURE) $(DEBUG_PACKAGES)
	@tools/debug.sh build/release/sim/program/huectl-sim build/firmware/$(IMAGE).elf $(GDB_PORT)

install: tools
	@cmake --install build/release --prefix $(PREFIX) >/dev/null
	@tools/say-installed.sh "$(abspath $(PREFIX))/bin" huectl-sim huectl-soak

bench: release
	@cmake --build --preset release -j $(JOBS) --target huectl-bench
	@$(ENSURE) $(BENCH_PACKAGES) || echo "make bench: no qemu-system-arm, so no comparison with QEMU"
	@build/release/sim/bench/huectl-bench build/firmware/huectl.elf build/firmware/huectl_plus.elf

flash:
	@case "$(IMAGE)" in huectl|huectl_plus) ;; *) \
	  echo "make flash: IMAGE=$(IMAGE) is not an image: use IMAGE=huectl or IMAGE=huectl_plus" >&2; \
	  exit 2;; esac
	@$(MAKE) firmware
	@$(ENSURE) $(FLASH_PACKAGES)
	@tools/flash.sh build/firmware/$(IMAGE).elf

format:
	@git ls-files -- '*.cpp' '*.h' '*.c' | xargs clang-format -i

clean:
	rm -rf build

# make fuzz [FUZZ_TIME=s] [FUZZ_FORKS=n]: build the libFuzzer targets with clang
# and fuzz each image for FUZZ_TIME seconds on FUZZ_FORKS processes. New inputs
# collect in build/fuzz/corpus-<image>, crash files in build/fuzz/artifacts.
FUZZ_TIME ?= 60
FUZZ_FORKS ?= 4

.PHONY: fuzz
fuzz:
	@$(ENSURE) $(SIM_PACKAGES) $(TEST_PACKAGES) $(FUZZ_PACKAGES)
	@$(ENSURE_NODE)
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)
	@mkdir -p build/fuzz/artifacts
	@for image in huectl huectl_plus; do \
	  mkdir -p build/fuzz/corpus-$$image; \
	  build/fuzz/fuzz/$${image}_fuzz -fork=$(FUZZ_FORKS) -max_total_time=$(FUZZ_TIME) \
	    -max_len=4096 -dict=fuzz/commands.dict -artifact_prefix=build/fuzz/artifacts/$$image- \
	    build/fuzz/corpus-$$image fuzz/corpus fuzz/regressions || exit 1; \
	done
