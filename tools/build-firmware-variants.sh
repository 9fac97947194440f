#!/usr/bin/env bash
# Builds both images at every optimisation level with gcc and with clang,
# each build in build/firmware-variants/<compiler>-<level>, for the tests
# that run every build on the virtual board. Prints only what fails.
#
#   tools/build-firmware-variants.sh [JOBS]
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-4}
out=build/firmware-variants
mkdir -p "$out"
pids=() names=()
for compiler in gcc clang; do
  toolchain=cmake/arm-none-eabi.cmake
  [ "$compiler" = clang ] && toolchain=cmake/arm-none-eabi-clang.cmake
  for level in O0 O1 O2 O3 Os Og; do
    dir="$out/$compiler-$level"
    (
      { [ -f "$dir/CMakeCache.txt" ] ||
          cmake -S . -B "$dir" --toolchain "$toolchain" -DCMAKE_BUILD_TYPE=MinSizeRel \
            "-DHUECTL_FIRMWARE_OPT=-$level"; } &&
        cmake --build "$dir" -j "$jobs"
    ) >"$dir.log" 2>&1 &
    pids+=($!) names+=("$compiler-$level")
  done
done
status=0
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    echo "build of the images with ${names[$i]} failed:" >&2
    tail -n 20 "$out/${names[$i]}.log" >&2
    status=1
  fi
done
exit $status
