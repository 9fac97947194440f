#!/usr/bin/env bash
# One scripted huectl-sim run, compared byte for byte with its recorded
# output: exit status, stdout (serial bytes and --print-vars), stderr
# (--stats and the stop line), the --events file and, for the runs marked
# +vcd, the --vcd file.
#
#   golden.sh SIM FIRMWARE_DIR CLI_IMAGES SIM_IMAGES CASE
#
# CASE names a line of cases.txt: `name [+vcd] image args...`, where image is
# a firmware image (huectl, huectl_plus) or a test image (cli/NAME, sim/NAME).
# The events pin every edge and byte with its time; the VCD is recorded only
# for the few runs that show the VCD writer's own cases.
# With HUECTL_GOLDEN_UPDATE=1 the recorded file is rewritten instead.
# HUECTL_SIM_EXTRA holds further options for huectl-sim that must not change
# its output (--exact: the same run with every instruction executed).
set -euo pipefail

sim=$(realpath "$1") firmware=$(realpath "$2") cli_images=$(realpath "$3") sim_images=$(realpath "$4") name=$5
here=$(cd "$(dirname "$0")" && pwd)
expected="$here/expected/$name.txt"
export HUECTL_CORPUS="$here/../../../fuzz/corpus"

line=$(grep -E "^$name " "$here/cases.txt") || { echo "no case $name in cases.txt" >&2; exit 2; }
read -r _ image args <<<"$line"
vcd=0
if [[ $image == +vcd ]]; then
  vcd=1
  read -r image args <<<"$args"
fi
case $image in
  cli/*) elf="$cli_images/${image#cli/}.elf" ;;
  sim/*) elf="$sim_images/${image#sim/}.elf" ;;
  *) elf="$firmware/$image.elf" ;;
esac
[[ -f $elf ]] || { echo "no image $elf" >&2; exit 2; }

work=$(mktemp -d /tmp/huectl-golden-XXXXXX)
trap 'rm -rf "$work"' EXIT
cp "$elf" "$work/image.elf"
cd "$work"
status=0
vcd_option=
if ((vcd)); then vcd_option="--vcd run.vcd"; fi
eval "\"\$sim\" ${HUECTL_SIM_EXTRA:-} $args --events ev.jsonl $vcd_option --stats image.elf" \
  </dev/null >stdout 2>stderr || status=$?

{
  echo "# $image $args"
  echo "## status $status"
  echo "## stdout"
  cat stdout
  echo
  echo "## stderr"
  cat stderr
  echo "## events"
  [[ -f ev.jsonl ]] && cat ev.jsonl
  if ((vcd)); then
    echo "## vcd"
    [[ -f run.vcd ]] && cat run.vcd
  fi
} >actual.txt

if [[ ${HUECTL_GOLDEN_UPDATE:-0} == 1 ]]; then
  mkdir -p "$(dirname "$expected")"
  cp actual.txt "$expected"
  echo "recorded $expected"
  exit 0
fi
if ! cmp -s actual.txt "$expected"; then
  echo "huectl-sim output differs from $expected:" >&2
  diff -u "$expected" actual.txt | head -60 >&2 || true
  exit 1
fi
