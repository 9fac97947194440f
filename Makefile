# huectl: build the firmware images, test everything, run the virtual board.
#
#   make              build huectl and huectl_plus, print their flash and RAM use
#   make test         build everything and run every test
#   make sim          run huectl_plus on the virtual board in this terminal
#   make flash IMAGE=huectl|huectl_plus   program a connected LaunchPad
#   make bench        print the virtual board's speed figures
#   make fuzz         fuzz both images on the host build (FUZZ_TIME seconds each)
#   make format       apply clang-format

MAKEFLAGS += --no-print-directory
IMAGE ?= huectl_plus
JOBS ?= $(shell nproc)

BUILD_PACKAGES := cmake make g++ pkg-config gcc-arm-none-eabi libnewlib-arm-none-eabi \
  libstdc++-arm-none-eabi-newlib
HOST_PACKAGES := libgtest-dev libunicorn-dev libcapstone-dev libelf-dev libcli11-dev \
  nlohmann-json3-dev clang clang-format libclang-rt-14-dev git
FLASH_PACKAGES := openocd

ENSURE := tools/ensure-packages.sh

.PHONY: all firmware host release test sim flash bench format clean

all: firmware

firmware:
	@$(ENSURE) $(BUILD_PACKAGES)
	@cmake --preset firmware >/dev/null
	@cmake --build --preset firmware -j $(JOBS)

host: firmware
	@$(ENSURE) $(HOST_PACKAGES)
	@cmake --preset host >/dev/null
	@cmake --build --preset host -j $(JOBS)

release: firmware
	@$(ENSURE) $(HOST_PACKAGES)
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)

test: host
	@ctest --preset host -j $(JOBS)

sim: release
	@build/release/sim/cli/huectl-sim build/firmware/$(IMAGE).elf

bench: release
	@build/release/sim/bench/huectl-bench build/firmware/huectl.elf build/firmware/huectl_plus.elf

flash: firmware
	@$(ENSURE) $(FLASH_PACKAGES)
	openocd -f board/ti_ek-tm4c123gxl.cfg \
	  -c "program build/firmware/$(IMAGE).elf verify reset exit"

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build

# make fuzz [FUZZ_TIME=s] [FUZZ_FORKS=n]: build the libFuzzer targets with clang
# and fuzz each image for FUZZ_TIME seconds on FUZZ_FORKS processes. New inputs
# collect in build/fuzz/corpus-<image>, crash files in build/fuzz/artifacts.
FUZZ_TIME ?= 60
FUZZ_FORKS ?= 4

.PHONY: fuzz
fuzz:
	@$(ENSURE) $(HOST_PACKAGES)
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)
	@mkdir -p build/fuzz/artifacts
	@for image in huectl huectl_plus; do \
	  mkdir -p build/fuzz/corpus-$$image; \
	  build/fuzz/fuzz/$${image}_fuzz -fork=$(FUZZ_FORKS) -max_total_time=$(FUZZ_TIME) \
	    -max_len=4096 -dict=fuzz/commands.dict -artifact_prefix=build/fuzz/artifacts/$$image- \
	    build/fuzz/corpus-$$image fuzz/corpus fuzz/regressions || exit 1; \
	done
