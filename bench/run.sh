#!/usr/bin/env bash
# The benchmark: mervolt against `cat` reading the same user file, for every
# order of totals and every way the file came into the page cache; peak memory;
# instructions per record under callgrind; the sample board; growth with size.
#
#   bench/run.sh            # about five minutes, 1 GB of disk at a time in $BENCH_DIR
#
# Settings: BENCH_DIR (default /tmp/mervolt-bench), BENCH_RECORDS (1000000),
# BENCH_RUNS (hyperfine runs per command, 10). Needs hyperfine, valgrind and
# GNU time (Debian: hyperfine valgrind time) and Google Benchmark.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=${BENCH_DIR:-/tmp/mervolt-bench}
records=${BENCH_RECORDS:-1000000}
runs=${BENCH_RUNS:-10}
orders=(random rising falling equal skew adversarial)

cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMERVOLT_TESTS=OFF \
  -DMERVOLT_BENCH=ON >/dev/null
cmake --build "$root/build-bench" >/dev/null
mervolt=$root/build-bench/mervolt
make_users=$root/build-bench/make_users

rm -rf "$work"
mkdir -p "$work/board"
cd "$work/board"

# Medians in milliseconds of cat, mervolt and cat again, run side by side.
time_against_cat() {
  hyperfine -N --warmup 2 --runs "$runs" --export-csv "$work/times.csv" \
    'cat USERS.DAT' "$mervolt 10" 'cat USERS.DAT' >/dev/null 2>&1
  awk -F, 'NR > 1 { printf "%s ", $4 * 1000 } END { print "" }' "$work/times.csv"
}

# One row of the table: what, the three medians, and mervolt's time over the mean of cat's.
row() {
  local what=$1 cat_first=$2 ours=$3 cat_last=$4
  awk -v w="$what" -v a="$cat_first" -v m="$ours" -v b="$cat_last" \
    'BEGIN { printf "%-34s %9.1f %9.1f %9.1f %7.2fx\n", w, a, m, b, m / ((a + b) / 2) }'
}

echo "== Whole run (mervolt 10) against cat USERS.DAT, $records records, medians of $runs runs, ms"
printf "%-34s %9s %9s %9s %8s\n" "order, how the file was cached" "cat" "mervolt" "cat" "ratio"
for order in "${orders[@]}"; do
  for state in blocks records dropped; do
    case $state in
      blocks) "$make_users" --generate "$order" "$records" USERS.DAT ;;
      records) "$make_users" --generate "$order" "$records" USERS.DAT --record-writes ;;
      dropped) "$make_users" --generate "$order" "$records" USERS.DAT --dropped ;;
    esac
    # shellcheck disable=SC2046
    row "$order, $state" $(time_against_cat)
  done
done

echo
echo "== Growth: random order, written in blocks"
for count in $((records / 10)) "$records"; do
  "$make_users" --generate random "$count" USERS.DAT
  # shellcheck disable=SC2046
  row "$count records" $(time_against_cat)
done

echo
echo "== The sample board (examples/USERS.DAT)"
cp "$root/examples/USERS.DAT" USERS.DAT
# shellcheck disable=SC2046
row "61 records, $(df --output=fstype . | tail -1)" $(time_against_cat)
# The same in memory, where flushing the bulletins to disk costs nothing: the start-up alone.
if [ -d /dev/shm ] && shm=$(mktemp -d /dev/shm/mervolt-bench-XXXXXX); then
  cp "$root/examples/USERS.DAT" "$shm/USERS.DAT"
  # shellcheck disable=SC2046
  (cd "$shm" && row "61 records, tmpfs" $(time_against_cat))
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
