#!/usr/bin/env bash
# The system calls of a run on a board of 5,000 users whose user file is in
# the page cache, counted by strace, against the durable floor's
# (bench/floor.cpp: every record's total brought into the CPU, then two files
# of the bulletins' sizes replaced by a temporary file, a flush, a rename and
# the directory's flush), counted the same way. On a board on a share each
# call is a round trip to the server: the count must not creep back up.
#
#   syscall_count_test.sh MERVOLT MAKE_USERS FLOOR EXAMPLES WORK
#
# A second run, where the bulletins and their case-insensitive lookups and the
# sweep for leftovers find last night's files, is counted too.
set -euo pipefail
mervolt=$(realpath "$1") make_users=$(realpath "$2") floor=$(realpath "$3") examples=$(realpath "$4")
work=$(realpath -m "$5")
# Calls past the floor's that a run may make: what a run makes now (47), and
# the few more a run of reading costs where the mapping of the user file finds
# its page cache in small pieces.
allowed_above_floor=50

skip() { echo "SKIPPED: $*"; exit 0; }
command -v strace > /dev/null || skip "strace is not installed (Debian package strace)"
strace -f -o /dev/null true 2> /dev/null || skip "strace cannot trace here (no ptrace)"

rm -rf "$work"
mkdir -p "$work/board"
cd "$work/board"
"$make_users" --generate random 5000 USERS.DAT
touch -d '-1 hour' USERS.DAT
cp "$examples/header.ans" "$examples/header.asc" .
cat USERS.DAT > /dev/null  # in the page cache

# The number of calls strace counts for a command.
calls() {
  strace -f -c -o "$work/summary" "$@" > /dev/null
  awk '$NF == "total" { print ($4 ~ /^[0-9]+$/) ? $4 : $3 }' "$work/summary"
}

fail=0
for run in first second; do
  used=$(calls "$mervolt" --quiet 25 header.ans header.asc)
  [[ -s ZANDRIK.ANS && -s ZANDRIK.ASC ]] || { echo "FAIL: the $run run made no bulletins"; exit 1; }
  sizes="$(stat -c %s ZANDRIK.ANS) $(stat -c %s ZANDRIK.ASC)"
  least=$(calls "$floor" map $sizes)
  rm -f FLOOR.ANS FLOOR.ASC
  echo "$run run: $used system calls, the floor $least"
  if (( used > least + allowed_above_floor )); then
    echo "FAIL: the $run run made $used system calls, more than the floor's $least and $allowed_above_floor"
    fail=1
  fi
done
exit $fail
