#!/usr/bin/env bash
# MERVOLT.EXE against the DOS floor (floor.asm: the user file read 48 KB at a
# time, every total added up, two files of the bulletins' sizes written,
# committed and renamed into place), under DOSBox with a fixed number of
# cycles a millisecond, so that the guest's time counts the instructions the
# guest runs, whatever the host's load. The DOS calls themselves are DOSBox's
# own code and cost the guest next to nothing: what is timed is the program's
# instructions, its calls into DOS and the BIOS, and what DOSBox charges for
# the bytes they move.
#
#   bench/dos/run.sh [MERVOLT.EXE]        # default: build-dos/dos-image/MERVOLT.EXE
#
# Boards of 100 and 5,000 users (random order), each run with 25 and with 200
# ranks. Each round runs the floor and MERVOLT.EXE for both counts, starting
# one further along the four each round, each timed by timer.asm in the chip's
# ticks. Printed: the medians of the rounds' ratios, MERVOLT.EXE over the floor
# of the same count, and 200 ranks over 25.
#
# Settings: BENCH_DIR (default /tmp/mervolt-dos-bench), BENCH_ROUNDS (9),
# BENCH_CYCLES (20000), BENCH_BOARDS ("100 5000"), MAKE_USERS (default
# build/make_users). Needs nasm and dosbox (Debian: nasm dosbox).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
image=$(realpath "${1:-$root/build-dos/dos-image/MERVOLT.EXE}")
make_users=$(realpath "${MAKE_USERS:-$root/build/make_users}")
work=${BENCH_DIR:-/tmp/mervolt-dos-bench}
rounds=${BENCH_ROUNDS:-9}
cycles=${BENCH_CYCLES:-20000}
read -r -a boards <<<"${BENCH_BOARDS:-100 5000}"

for tool in nasm dosbox; do
  command -v "$tool" >/dev/null || { echo "run.sh: needs $tool (Debian package $tool)" >&2; exit 1; }
done

rm -rf "$work"
mkdir -p "$work/tools"
nasm -f bin -o "$work/tools/FLOOR.COM" "$root/bench/dos/floor.asm"
nasm -f bin -o "$work/tools/TIMER.COM" "$root/bench/dos/timer.asm"
cp "$image" "$work/tools/MERVOLT.EXE"

# Runs the batch file $2 (lines, LF-ended) in DOSBox with the board $1 as C:
# and the tools and results as E:.
dosbox_run() {
  local board=$1
  printf '%s\r\n' '@ECHO OFF' 'C:' 'CD \' >"$work/tools/RUN.BAT"
  sed 's/$/\r/' "$2" >>"$work/tools/RUN.BAT"
  printf 'EXIT\r\n' >>"$work/tools/RUN.BAT"
  cat >"$work/dosbox.conf" <<CONF
[sdl]
output=surface
[dosbox]
memsize=16
[cpu]
core=normal
cputype=386
cycles=fixed $cycles
[mixer]
nosound=true
[speaker]
pcspeaker=false
tandy=off
[autoexec]
mount c "$board"
mount e "$work/tools"
E:\\RUN.BAT
CONF
  HOME=$work SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
    timeout 1200 dosbox -conf "$work/dosbox.conf" -noconsole </dev/null >"$work/dosbox.log" 2>&1
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '%-8s %-6s %12s %12s %8s\n' users ranks "floor ms" "mervolt ms" ratio
for users in "${boards[@]}"; do
  board=$work/board-$users
  mkdir -p "$board"
  (cd "$board" && "$make_users" --generate random "$users" USERS.DAT >/dev/null)
  touch -d '-1 minute' "$board/USERS.DAT"

  # The bulletins' sizes for each count, from a run of each.
  for ranks in 25 200; do
    printf 'E:\\MERVOLT.EXE %s > NUL\n' "$ranks" >"$work/batch"
    dosbox_run "$board" "$work/batch"
    [[ -f $board/ZANDRIK.ANS ]] || { echo "run.sh: MERVOLT.EXE made no bulletins" >&2; exit 1; }
    declare "sizes_$ranks=$(stat -c %s "$board/ZANDRIK.ANS") $(stat -c %s "$board/ZANDRIK.ASC")"
  done

  commands=("F25 E:\\FLOOR.COM $sizes_25" "M25 E:\\MERVOLT.EXE 25" "F200 E:\\FLOOR.COM $sizes_200"
            "M200 E:\\MERVOLT.EXE 200")
  : >"$work/batch"
  for ((round = 0; round < rounds; ++round)); do
    for ((i = 0; i < 4; ++i)); do
      read -r label command <<<"${commands[(round + i) % 4]}"
      printf 'ECHO %s >> E:\\TIMES.TXT\nE:\\TIMER.COM %s >> E:\\TIMES.TXT\n' "$label" "$command" >>"$work/batch"
    done
  done
  rm -f "$work/tools/TIMES.TXT"
  dosbox_run "$board" "$work/batch"
  tr -d '\r' <"$work/tools/TIMES.TXT" >"$work/times-$users.txt"

  # Label, ticks, status; a round is four such, one of each.
  awk -v out="$work/rounds-$users.txt" '
    /^[FM][0-9]+ *$/ { label = $1; next }
    NF == 2 && label != "" {
      if ($2 != 0) { print "run.sh: " label " ended with status " $2 > "/dev/stderr"; bad = 1 }
      t[label] = $1; label = ""
      if (++n % 4 == 0) print t["F25"], t["M25"], t["F200"], t["M200"] > out
    }
    END { exit bad }' "$work/times-$users.txt"
  [[ -s $work/rounds-$users.txt ]] || { echo "run.sh: no rounds timed (see $work/times-$users.txt)" >&2; exit 1; }

  ms() { awk -v c="$1" '{ print $c / 1193.182 }' "$work/rounds-$users.txt" | median; }
  ratio() { awk -v a="$1" -v b="$2" '{ print $a / $b }' "$work/rounds-$users.txt" | median; }
  printf '%-8s %-6s %12.2f %12.2f %8.3f\n' "$users" 25 "$(ms 1)" "$(ms 2)" "$(ratio 2 1)"
  printf '%-8s %-6s %12.2f %12.2f %8.3f\n' "$users" 200 "$(ms 3)" "$(ms 4)" "$(ratio 4 3)"
  printf '%-8s %-6s %12s %12s %8.3f\n' "$users" 200/25 "" "" "$(ratio 4 2)"
done
echo "(DOSBox, core=normal, cycles=fixed $cycles; medians of $rounds rotated rounds)"
