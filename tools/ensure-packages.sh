#!/usr/bin/env bash
# Makes sure the Debian packages named on the command line are installed.
# As root it installs what is missing with apt-get; otherwise it prints one
# apt-get line that installs everything missing for every target (the
# packages in HUECTL_ALL_PACKAGES as well as these), so that one round does,
# and fails.
set -euo pipefail

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}
missing_of() {
  local pkg
  for pkg in "$@"; do
    installed "$pkg" || echo "$pkg"
  done
}

mapfile -t missing < <(missing_of "$@")
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
  exit 0
fi

# shellcheck disable=SC2086 # the list is split on purpose
mapfile -t everything < <(missing_of "$@" ${HUECTL_ALL_PACKAGES:-} | sort -u)
install="apt-get install -y --no-install-recommends ${everything[*]}"
echo "Missing packages: ${missing[*]}" >&2
if command -v sudo >/dev/null 2>&1; then
  echo "Run this once (it installs what every make target needs):" >&2
  echo "  sudo apt-get update && sudo $install" >&2
else
  echo "Run this once as root, e.g. after su - (it installs what every make target needs):" >&2
  echo "  apt-get update && $install" >&2
fi
exit 1
