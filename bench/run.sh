#!/usr/bin/env bash
# The benchmark: mervolt against `cat` reading the same user file and against
# the floor (bench/floor.cpp: map, sum the totals, nothing more), for every
# order of totals and every state of the page cache; peak memory; instructions
# per record under callgrind; the sample board and what its run costs; growth
# with size.
#
#   bench/run.sh            # about ten minutes, 1 GB of disk at a time in $BENCH_DIR
#
# cat, the floor and mervolt are timed in interleaved rounds (bench/rounds.cpp:
# each once a round, each round starting one further along), so that a busy
# machine weighs on all three alike; a ratio is the median of the rounds' ratios.
#
# Settings: BENCH_DIR (default /tmp/mervolt-bench), BENCH_RECORDS (1000000),
# BENCH_ROUNDS (30). Needs valgrind, GNU time and strace (Debian: valgrind
# time strace) and Google Benchmark.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=${BENCH_DIR:-/tmp/mervolt-bench}
records=${BENCH_RECORDS:-1000000}
rounds=${BENCH_ROUNDS:-30}
orders=(random rising falling equal skew adversarial)

# The build the README's Installing section makes (RelWithDebInfo, -O2), with the benchmarks.
cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMERVOLT_TESTS=OFF \
  -DMERVOLT_BENCH=ON >/dev/null
cmake --build "$root/build-bench" >/dev/null
mervolt=$root/build-bench/mervolt
floor=$root/build-bench/bench/floor
timer=$root/build-bench/bench/rounds
make_users=$root/build-bench/make_users

rm -rf "$work"
mkdir -p "$work/board"
cd "$work/board"

# The medians in milliseconds of cat, the floor and mervolt, then of mervolt's
# time over cat's and over the floor's, round by round; with a first argument,
# a command run before each timing (to drop the cache).
time_side_by_side() {
  local prepare=()
  [ $# -gt 0 ] && prepare=(--prepare "$1")
  "$timer" "$rounds" "${prepare[@]}" 'cat USERS.DAT' "$floor" "$mervolt 10"
}

# One row: what, the medians, and mervolt's time over the floor's and over cat's.
row() {
  local what=$1 cat=$2 least=$3 ours=$4 over_cat=$5 over_floor=$6
  awk -v w="$what" -v c="$cat" -v f="$least" -v m="$ours" -v oc="$over_cat" -v of="$over_floor" \
    'BEGIN { printf "%-32s %8.1f %8.1f %8.1f %8.2fx %7.2fx\n", w, c, m, f, of, oc }'
}

drop='dd if=USERS.DAT iflag=nocache count=0 status=none'
echo "== Whole run (mervolt 10) against cat USERS.DAT and the floor, $records records, medians of $rounds rounds, ms"
echo "   blocks: written in 1 MB blocks, warm; records: one record per write, warm (small pieces of page cache);"
echo "   read back: dropped, then read once by mervolt's builder; read by cat: dropped, then read once by cat"
echo "   (readahead's small pieces first, large ones after); cold: dropped before each run"
printf "%-32s %8s %8s %8s %9s %8s\n" "order, state of the page cache" "cat" "mervolt" "floor" "/floor" "/cat"
for order in "${orders[@]}"; do
  for state in blocks records "read back" "read by cat" cold; do
    case $state in
      blocks | cold) "$make_users" --generate "$order" "$records" USERS.DAT ;;
      records) "$make_users" --generate "$order" "$records" USERS.DAT --record-writes ;;
      "read back") "$make_users" --generate "$order" "$records" USERS.DAT --dropped ;;
      "read by cat")
        "$make_users" --generate "$order" "$records" USERS.DAT
        sync
        $drop
        cat USERS.DAT >/dev/null
        ;;
    esac
    sync
    if [ "$state" = cold ]; then
      # shellcheck disable=SC2046
      row "$order, $state" $(time_side_by_side "$drop")
    else
      # shellcheck disable=SC2046
      row "$order, $state" $(time_side_by_side)
    fi
  done
done

echo
echo "== Growth: random order, written in blocks"
for count in $((records / 10)) "$records"; do
  "$make_users" --generate random "$count" USERS.DAT
  # shellcheck disable=SC2046
  row "$count records" $(time_side_by_side)
done

echo
echo "== The sample board (examples/USERS.DAT)"
cp "$root/examples/USERS.DAT" USERS.DAT
# shellcheck disable=SC2046
row "61 records, $(df --output=fstype . | tail -1)" $(time_side_by_side)
# What that run spends making the replacement lasting: flushing each bulletin
# and its directory, and naming and renaming it.
strace -T -e trace=fsync,linkat,renameat -o "$work/strace" "$mervolt" 10 >/dev/null 2>&1
awk -F'[<>]' '/</ { split($1, call, "("); spent[call[1]] += $2; count[call[1]]++ }
  END { for (c in spent) printf "%-30s %8.2f ms in %d calls\n", "  of which " c, spent[c] * 1000, count[c] }' \
  "$work/strace" | sort
# The same in memory, where flushing the bulletins to disk costs nothing: the start-up alone.
if [ -d /dev/shm ] && shm=$(mktemp -d /dev/shm/mervolt-bench-XXXXXX); then
  cp "$root/examples/USERS.DAT" "$shm/USERS.DAT"
  # shellcheck disable=SC2046
  (cd "$shm" && row "61 records, tmpfs" $(time_side_by_side))
  rm -rf "$shm"
fi

echo
echo "== Peak resident memory (GNU time), KB"
for count in 1000 10000000; do
  rm -f USERS.DAT
  if [ "$count" -le 1000 ]; then
    "$make_users" --generate random "$count" USERS.DAT
  else
    # Sparse: ten million empty records take no disk, and are read as any others.
    "$make_users" --generate random 1000 USERS.DAT
    truncate -s $((count * 1000)) USERS.DAT
  fi
  /usr/bin/time -f '%M' -o "$work/peak" "$mervolt" 10 >/dev/null 2>&1
  printf "%-34s %9s\n" "$count records" "$(cat "$work/peak")"
done

echo
echo "== Instructions per record (callgrind, whole run, 100000 records)"
for order in "${orders[@]}"; do
  "$make_users" --generate "$order" 100000 USERS.DAT
  valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" "$mervolt" 10 >/dev/null 2>&1
  awk -v o="$order" '/^summary:/ { printf "%-34s %9.1f\n", o, $2 / 100000 }' "$work/callgrind.out"
done

echo
echo "== The ranking table's offer alone (Google Benchmark, 50000 records in memory)"
"$root/build-bench/bench/rank_table_bench" --benchmark_min_time=0.2 2>/dev/null | tail -n +4

rm -rf "$work"
