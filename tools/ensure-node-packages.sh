#!/usr/bin/env bash
# Installs the npm packages of a package-lock.json into a folder of the build
# tree with `npm ci`, once per change of the lock file:
#   tools/ensure-node-packages.sh sim/web build/node
# Node and npm come from Debian (nodejs, npm) when the machine has neither.
set -euo pipefail
src=$1
dest=$2
here=$(dirname "$0")

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  "$here/ensure-packages.sh" nodejs npm
fi

mkdir -p "$dest"
stamp="$dest/.installed-lock"
if [ -d "$dest/node_modules" ] && [ -f "$stamp" ] && cmp -s "$src/package-lock.json" "$stamp"; then
  exit 0
fi
cp "$src/package.json" "$src/package-lock.json" "$dest/"
echo "Installing npm packages (npm ci) into $dest"
(cd "$dest" && npm ci --no-audit --no-fund --loglevel=error)
cp "$src/package-lock.json" "$stamp"
