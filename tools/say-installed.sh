#!/usr/bin/env bash
# After make install: says where the tools went and, when that folder is not
# on the PATH, the line that puts it there.
#   tools/say-installed.sh DIR TOOL...
set -euo pipefail
dir=$1
shift
echo "Installed $* in $dir"
case ":${PATH}:" in
  *":$dir:"* | *":$dir/:"*) ;;
  *)
    shown=$dir
    case "$dir" in "$HOME"/*) shown="\$HOME/${dir#"$HOME"/}" ;; esac
    echo "$dir is not on your PATH; add it (in ~/.profile or ~/.bashrc to keep it):"
    echo "  export PATH=\"$shown:\$PATH\""
    ;;
esac
