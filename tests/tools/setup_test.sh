#!/usr/bin/env bash
# What a user sees from the set-up helpers: the one apt-get line for every
# target, flashing without an image or without a LaunchPad, and make help.
# Each case runs a command with stand-ins for id, dpkg-query and sudo on PATH.
set -uo pipefail
src=${1:?source folder}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# stand-ins: a normal user (uid 1000) on whose machine only "make" is installed
mkdir -p "$work/bin" "$work/sudo-bin" "$work/usb/1-1" "$work/usb/1-2"
cat >"$work/bin/id" <<'SH'
#!/bin/sh
echo 1000
SH
cat >"$work/bin/dpkg-query" <<'SH'
#!/bin/sh
for last; do :; done
[ "$last" = make ] && echo 'install ok installed'
exit 0
SH
printf '#!/bin/sh\nexit 0\n' >"$work/sudo-bin/sudo"
chmod +x "$work"/bin/* "$work"/sudo-bin/*
echo 8087 >"$work/usb/1-1/idVendor"; echo 0024 >"$work/usb/1-1/idProduct"  # a hub
touch "$work/image.elf"
# only the programs the helpers use, so that no sudo of this machine is seen
for tool in bash env grep sort cat sed; do ln -s "$(command -v "$tool")" "$work/bin/$tool"; done
base=$work/bin
with_sudo=$work/bin:$work/sudo-bin

# name | PATH | command | exit status | text expected in the output
check() {
  local name=$1 path=$2 cmd=$3 want_rc=$4 want=$5 out rc
  out=$(cd "$src" && PATH=$path HUECTL_USB_DEVICES=$work/usb bash -c "$cmd" 2>&1)
  rc=$?
  if [ "$rc" -ne "$want_rc" ] || [[ "$out" != *"$want"* ]]; then
    echo "FAIL $name: exit $rc (want $want_rc), output:"
    echo "$out" | sed 's/^/    /'
    echo "  wanted: $want"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}
refuse() {  # like check, but the text must not appear
  local name=$1 path=$2 cmd=$3 unwanted=$4 out
  out=$(cd "$src" && PATH=$path bash -c "$cmd" 2>&1)
  if [[ "$out" == *"$unwanted"* ]]; then
    echo "FAIL $name: output holds '$unwanted':"
    echo "$out" | sed 's/^/    /'
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

all="HUECTL_ALL_PACKAGES='cmake make g++ clang openocd'"
check packages_one_line_for_every_target "$base" "$all tools/ensure-packages.sh make cmake" 1 \
  "apt-get update && apt-get install -y --no-install-recommends clang cmake g++ openocd"
check packages_no_sudo_advice_without_sudo "$base" "$all tools/ensure-packages.sh cmake" 1 \
  "Run this once as root"
refuse packages_no_sudo_word_without_sudo "$base" "$all tools/ensure-packages.sh cmake" "sudo"
check packages_sudo_when_installed "$with_sudo" "$all tools/ensure-packages.sh cmake" 1 \
  "sudo apt-get update && sudo apt-get install -y --no-install-recommends clang cmake g++ openocd"
check packages_nothing_missing "$base" "$all tools/ensure-packages.sh make" 0 ""
check flash_without_image "$base" "tools/flash.sh $work/none.elf" 2 \
  "make flash: no image $work/none.elf (IMAGE= is huectl or huectl_plus)"
check flash_without_launchpad "$base" "tools/flash.sh $work/image.elf" 1 \
  "make flash: no LaunchPad found on USB (no device 1cbe:00fd, its debug probe)."
check flash_says_what_to_check "$base" "tools/flash.sh $work/image.elf" 1 "DEBUG USB socket"
check make_flash_checks_image_name_first "$PATH" "make flash IMAGE=huectl_pluss" 2 \
  "make flash: IMAGE=huectl_pluss is not an image: use IMAGE=huectl or IMAGE=huectl_plus"
check make_help_lists_targets "$PATH" "make help" 0 "make install      put huectl-sim"
refuse make_help_is_only_the_list "$PATH" "make help" "MAKEFLAGS"

# make install: where the tools went and, off the PATH, the line to add.
check install_says_where "$base" "HOME=/home/u tools/say-installed.sh /home/u/.local/bin huectl-sim huectl-soak" 0 \
  "Installed huectl-sim huectl-soak in /home/u/.local/bin"
check install_gives_the_path_line "$base" "HOME=/home/u tools/say-installed.sh /home/u/.local/bin huectl-sim" 0 \
  'export PATH="$HOME/.local/bin:$PATH"'
refuse install_on_the_path_says_no_more "$base:/home/u/.local/bin" \
  "HOME=/home/u tools/say-installed.sh /home/u/.local/bin huectl-sim" "export PATH"
# make sim's builds: silent with nothing to do, the whole output otherwise.
printf '[ 50%%] Built target huectl_sim\n[100%%] Built target huectl-sim\n' >"$work/nothing.txt"
printf '[ 50%%] Building CXX object x.o\n[100%%] Built target huectl-sim\n' >"$work/built.txt"
check quiet_build_with_nothing_to_do "$base" \
  "out=\$(tools/quiet-build.sh cat $work/nothing.txt) && [ -z \"\$out\" ] && echo silent" 0 "silent"
check quiet_build_shows_a_build "$base" "tools/quiet-build.sh cat $work/built.txt" 0 "Building CXX object x.o"
check quiet_build_shows_a_failure "$base" "tools/quiet-build.sh bash -c 'echo broken; exit 3'" 3 "broken"

[ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
