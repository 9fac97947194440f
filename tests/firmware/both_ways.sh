#!/usr/bin/env bash
# One build of an image on the virtual board: a short session run with loops
# skipped and again with every instruction executed (--exact) must give the
# same serial bytes, events and --stats line, and the serial bytes must be
# those every build of either image gives (expected).
#
#   both_ways.sh SIM IMAGE EXPECTED
set -euo pipefail
sim=$1 image=$2 expected=$3
[[ -f $image ]] || { echo "no image $image: make test builds it (tools/build-firmware-variants.sh)" >&2; exit 1; }
work=$(mktemp -d /tmp/huectl-both-ways-XXXXXX)
trap 'rm -rf "$work"' EXIT

# Input starts after bring-up, which takes longest in an unoptimised build.
session=(--at '20ms:send:color red\r' --at '100ms:send:blink 8\r' --at 2s:press:sw1
         --at '2500ms:send:hello\r' --at '3s:send:color blue\r' --run-for 4s --stats)
"$sim" "${session[@]}" --events "$work/skipping.jsonl" "$image" >"$work/skipping.out" 2>"$work/skipping.err"
"$sim" --exact "${session[@]}" --events "$work/exact.jsonl" "$image" >"$work/exact.out" 2>"$work/exact.err"

status=0
for part in out err jsonl; do
  if ! cmp -s "$work/skipping.$part" "$work/exact.$part"; then
    echo "$image: the .$part of the run differs with --exact:" >&2
    diff "$work/skipping.$part" "$work/exact.$part" | head -20 >&2 || true
    status=1
  fi
done
if ! cmp -s "$work/skipping.out" "$expected"; then
  echo "$image: the serial output differs from $expected:" >&2
  diff <(od -c "$expected") <(od -c "$work/skipping.out") | head -20 >&2 || true
  status=1
fi
# The LED blinked: the session reached the firmware's blink loop.
if [[ $(grep -c '"type":"led"' "$work/skipping.jsonl") -lt 4 ]]; then
  echo "$image: the LED did not blink" >&2
  status=1
fi
exit $status
