#!/usr/bin/env bash
# The benchmark: mervolt against the durable floor (bench/floor.cpp: read the
# totals, sum them, and replace two files of the bulletins' sizes as lastingly
# as the bulletins are replaced; of its two forms, mapping the file or reading
# it, the one faster in the median), for every order of totals and every state
# of the page cache,
# beside `cat` and a build of mervolt whose scan loop is shifted (so that no
# figure hangs on where the loop lands); small boards on disk and in memory;
# peak memory; instructions per record under callgrind; growth with size.
#
#   bench/run.sh            # about half an hour, 1 GB of disk at a time in $BENCH_DIR
#
# All are timed in interleaved rounds (bench/rounds.cpp: each once a round,
# each round starting one further along), so that a busy machine weighs on all
# alike; a ratio is the median of the rounds' ratios to the floor's form that
# is faster in the median (one program, as a run is). Where a state is one that
# runs change or that a run meets once (the file read back after it left the
# page cache, or dropped), it is made afresh before every timing, so that each
# run meets it as a user's first run after it does, and each round a new
# layout of the page cache.
#
# Settings: BENCH_DIR (default /tmp/mervolt-bench), BENCH_RECORDS (1000000),
# BENCH_ROUNDS (30), BENCH_ORDERS (every order). Needs valgrind, GNU time and
# strace (Debian: valgrind time strace) and Google Benchmark.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=${BENCH_DIR:-/tmp/mervolt-bench}
records=${BENCH_RECORDS:-1000000}
rounds=${BENCH_ROUNDS:-30}
read -r -a orders <<<"${BENCH_ORDERS:-random rising falling equal skew adversarial middle-peak zipf}"

# The build the README's Installing section makes (RelWithDebInfo, -O2), with the benchmarks.
cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMERVOLT_TESTS=OFF \
  -DMERVOLT_BENCH=ON >/dev/null
cmake --build "$root/build-bench" >/dev/null
# The same with 37 bytes of no-ops before the scan's loop.
cmake -S "$root" -B "$root/build-bench-shifted" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMERVOLT_TESTS=OFF \
  -DMERVOLT_SCAN_PADDING=37 >/dev/null
cmake --build "$root/build-bench-shifted" --target mervolt >/dev/null
mervolt=$root/build-bench/mervolt
shifted=$root/build-bench-shifted/mervolt
floor=$root/build-bench/bench/floor
timer=$root/build-bench/bench/rounds
make_users=$root/build-bench/make_users

rm -rf "$work"
mkdir -p "$work/board"
cd "$work/board"

# A user file written within two seconds of a run is read again once it has
# been quiet that long (a board may have been caught writing it): the files
# made here are dated a minute back, so that every run reads one settled.
settle() {
  sync
  touch -d '-1 minute' USERS.DAT
}

# The floor writes files of the bulletins' own sizes, as a run with a count of 10 writes them.
"$make_users" --generate random 1000 USERS.DAT
"$mervolt" 10 >/dev/null 2>&1
sizes="$(stat -c %s ZANDRIK.ANS) $(stat -c %s ZANDRIK.ASC)"

# The medians in milliseconds of the floor's two forms, cat, mervolt and the
# shifted build, then of each of the last three's time over the floor's form
# that is faster in the median, round by round; with a first argument, a
# command run before each timing (to drop the cache, or bring the file back in).
time_side_by_side() {
  local prepare=()
  [ $# -gt 0 ] && prepare=(--prepare "$1")
  "$timer" "$rounds" "${prepare[@]}" --floors 2 "$floor map $sizes" "$floor read $sizes" 'cat USERS.DAT' \
    "$mervolt 10" "$shifted 10"
}

# One row: what, the medians (the floor's faster form's), and the ratios to that form.
row() {
  local what=$1 mapped=$2 read=$3 cat=$4 ours=$5 moved=$6 cat_ratio=$7 ours_ratio=$8 moved_ratio=$9
  awk -v w="$what" -v f1="$mapped" -v f2="$read" -v c="$cat" -v m="$ours" -v s="$moved" -v rc="$cat_ratio" \
    -v rm="$ours_ratio" -v rs="$moved_ratio" \
    'BEGIN { f = f1 < f2 ? f1 : f2; printf "%-32s %8.1f %8.1f %8.1f %8.2fx %8.2fx %6.2fx\n", w, f, m, c, rm, rs, rc }'
}
header() { printf "%-32s %8s %8s %8s %9s %9s %7s\n" "$1" "floor" "mervolt" "cat" "/floor" "shifted" "cat"; }

drop='dd if=USERS.DAT iflag=nocache count=0 status=none'
# The file brought back into the page cache after it left, read once as the
# builder reads it back (128 KiB at a time), or by cat.
read_back="$drop && dd if=USERS.DAT of=/dev/null bs=128k status=none"
read_by_cat="$drop && cat USERS.DAT >/dev/null"
echo "== Whole run (mervolt 10) against the durable floor, $records records, medians of $rounds rounds, ms and ratios"
echo "   blocks: written in 1 MB blocks, warm; records: one record per write, warm (small pieces of page cache);"
echo "   read back: dropped, then read once 128 KiB at a time, as mervolt's builder reads it back; read by cat:"
echo "   dropped, then read once by cat (readahead's small pieces first, large ones after); these two made afresh"
echo "   before each run; cold: dropped before each run"
header "order, state of the page cache"
for order in "${orders[@]}"; do
  for state in blocks records "read back" "read by cat" cold; do
    case $state in
      records) "$make_users" --generate "$order" "$records" USERS.DAT --record-writes ;;
      *) "$make_users" --generate "$order" "$records" USERS.DAT ;;
    esac
    settle
    prepare=()
    case $state in
      "read back") prepare=("$read_back") ;;
      "read by cat") prepare=("$read_by_cat") ;;
      cold) prepare=("$drop") ;;
    esac
    # shellcheck disable=SC2046
    row "$order, $state" $(time_side_by_side "${prepare[@]}")
  done
done

echo
echo "== Growth: random order, written in blocks"
header "records"
for count in $((records / 10)) "$records"; do
  "$make_users" --generate random "$count" USERS.DAT
  settle
  # shellcheck disable=SC2046
  row "$count records" $(time_side_by_side)
done

echo
echo "== Small boards, random order (61 is the sample board), on $(df --output=fstype . | tail -1) and in memory"
header "records, filesystem"
small_boards() {
  local where=$1
  for count in 61 5000 50000; do
    if [ "$count" = 61 ]; then cp "$root/examples/USERS.DAT" USERS.DAT; else "$make_users" --generate random "$count" USERS.DAT; fi
    settle
    # shellcheck disable=SC2046
    row "$count records, $where" $(time_side_by_side)
  done
}
small_boards "$(df --output=fstype . | tail -1)"
if [ -d /dev/shm ] && shm=$(mktemp -d /dev/shm/mervolt-bench-XXXXXX); then
  (cd "$shm" && small_boards tmpfs)
  rm -rf "$shm"
fi

echo
echo "== What the sample board's run spends making the replacement lasting"
cp "$root/examples/USERS.DAT" USERS.DAT
# What that run spends making the replacement lasting: flushing each bulletin
# and its directory, and naming and renaming it.
strace -T -e trace=fsync,linkat,renameat -o "$work/strace" "$mervolt" 10 >/dev/null 2>&1
awk -F'[<>]' '/</ { split($1, call, "("); spent[call[1]] += $2; count[call[1]]++ }
  END { for (c in spent) printf "%-30s %8.2f ms in %d calls\n", "  of which " c, spent[c] * 1000, count[c] }' \
  "$work/strace" | sort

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
  settle
  valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" "$mervolt" 10 >/dev/null 2>&1
  awk -v o="$order" '/^summary:/ { printf "%-34s %9.1f\n", o, $2 / 100000 }' "$work/callgrind.out"
done

echo
echo "== The ranking table's offer alone (Google Benchmark, 50000 records in memory)"
"$root/build-bench/bench/rank_table_bench" --benchmark_min_time=0.2 2>/dev/null | tail -n +4

rm -rf "$work"
