#!/usr/bin/env bash
# make debug: the virtual board serving gdb on 127.0.0.1:PORT, its serial port
# a pseudo-terminal (the path is printed first), and gdb-multiarch attached
# with the image's symbols, stopped at main.
#
#   tools/debug.sh SIM IMAGE PORT [GDB ARGUMENTS...]
#
# The board ends with gdb, however gdb ends: quit, a kill, a closed terminal,
# and this script killed (the board gets SIGTERM when its parent dies). gdb
# runs alone in the terminal's foreground, so Ctrl-C reaches gdb only (which
# interrupts the board), not the board nor make. A board that cannot serve
# gdb (the port is taken) ends this script with its status before gdb starts,
# so gdb never attaches to anything else listening there.
set -u

if [ $# -lt 3 ]; then
  echo "usage: $0 SIM IMAGE PORT [GDB ARGUMENTS...]" >&2
  exit 2
fi
sim=$1 image=$2 port=$3
shift 3
here=$(cd "$(dirname "$0")/.." && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/huectl-debug.XXXXXX") || exit 2
board=""
stop_board() {
  if [ -n "$board" ]; then
    kill -TERM "$board" 2>/dev/null
    wait "$board" 2>/dev/null
    board=""
  fi
  rm -rf "$work"
}
trap stop_board EXIT
trap 'exit 129' HUP
trap 'exit 143' TERM
# Ctrl-C is gdb's; should one reach this script, it goes on waiting for gdb.
trap ':' INT

# Job control, on a terminal: gdb gets the terminal's foreground to itself,
# the board its own process group.
[ -t 0 ] && set -m

# The board's stderr comes through a FIFO, read until it says it serves gdb.
mkfifo "$work/stderr" || exit 2
pdeathsig=()
command -v setpriv >/dev/null 2>&1 && pdeathsig=(setpriv --pdeathsig TERM)
"${pdeathsig[@]}" "$sim" --gdb "127.0.0.1:$port" --serial pty "$image" </dev/null \
  2>"$work/stderr" &
board=$!
exec 3<"$work/stderr"
ready=no
while IFS= read -r line <&3; do
  printf '%s\n' "$line" >&2
  case $line in
    *"gdb: target remote"*) ready=yes; break ;;
  esac
done
if [ "$ready" != yes ]; then
  wait "$board"
  status=$?
  board=""
  echo "make debug: the board does not serve gdb on port $port (exit status $status);" \
    "is another make debug running? GDB_PORT= picks another port" >&2
  exit "$status"
fi
# The rest of what the board says, as it says it.
cat <&3 >&2 &
exec 3<&-

gdb-multiarch -q -x "$here/sim/gdb_board/huectl.gdb" "$@" "$image" \
  -ex "target remote :$port" -ex 'break main' -ex 'continue'
status=$?
exit "$status"
