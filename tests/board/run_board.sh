#!/bin/sh
# Runs the board's stand-in (BOARD.COM, board.asm) in DOSBox with no screen
# and no sound: drive C: is the site folder, D: the folder that holds the
# program, and the program runs in C:\ with the given arguments.
#
#   run_board.sh SITE BOARD.COM VARIANT RECORDS RUN DATABASE
#
# BOARD.GO and BOARD.END of an earlier run are removed from SITE first; the
# program makes them as it starts its loop and when it ends. Exit status:
# 0 the board wrote every record; 2 it ended early (BOARD.END says why);
# 3 DOSBox did not run it (its own output is on standard error).
set -u
if [ $# -ne 6 ]; then
  echo "usage: run_board.sh SITE BOARD.COM VARIANT RECORDS RUN DATABASE" >&2
  exit 3
fi
site=$(cd "$1" && pwd) || exit 3
program_dir=$(cd "$(dirname "$2")" && pwd) || exit 3
program=$(basename "$2")
work=$(mktemp -d "${TMPDIR:-/tmp}/qat_board.XXXXXX") || exit 3
trap 'rm -rf "$work"' EXIT
rm -f "$site/BOARD.GO" "$site/BOARD.END"

# DOSBox splits a mount line at blanks outside quotes; a quote inside a path
# cannot be written at all.
case "$site$program_dir" in
  *'"'*) echo "run_board.sh: a folder name holds a double quote" >&2; exit 3 ;;
esac

# Fixed cycles: the board's waits run on DOSBox's emulated clock, which then
# keeps pace with the host's without taking a whole core.
cat >"$work/board.conf" <<EOF
[sdl]
fullscreen=false
output=surface
[dosbox]
memsize=4
[cpu]
core=normal
cycles=fixed 20000
[mixer]
nosound=true
[speaker]
pcspeaker=false
tandy=off
disney=false
[sblaster]
sbtype=none
[gus]
gus=false
[midi]
mpu401=none
[serial]
serial1=disabled
serial2=disabled
[ipx]
ipx=false
[autoexec]
mount c "$site"
mount d "$program_dir"
c:
d:\\$program $3 $4 $5 $6
exit
EOF

# DOSBox keeps its own settings under HOME: a folder of its own, thrown away.
if ! command -v dosbox >/dev/null 2>&1; then
  echo "run_board.sh: dosbox is not installed (scripts/install-deps.sh installs it)" >&2
  exit 3
fi
HOME=$work SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
  dosbox -conf "$work/board.conf" -exit >"$work/dosbox.out" 2>&1
status=$?
if [ ! -f "$site/BOARD.END" ]; then
  echo "run_board.sh: DOSBox (exit status $status) did not run $program to its end:" >&2
  cat "$work/dosbox.out" >&2
  exit 3
fi
case "$(cat "$site/BOARD.END")" in
  OK*) exit 0 ;;
  *) echo "run_board.sh: $program ended early: $(cat "$site/BOARD.END")" >&2; exit 2 ;;
esac
