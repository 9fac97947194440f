#!/usr/bin/env bash
# Runs a build command and shows what it printed only when it built
# something or failed: a build with nothing to do says nothing.
#   tools/quiet-build.sh cmake --build --preset release --target huectl-sim
set -uo pipefail
out=$("$@" 2>&1)
status=$?
if [ "$status" -ne 0 ] || grep -qvE '^\[ *[0-9]+%\] Built target |^ninja: no work to do\.?$|^$' <<<"$out"; then
  printf '%s\n' "$out"
fi
exit "$status"
