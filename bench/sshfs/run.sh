#!/usr/bin/env bash
# mervolt against the durable floor (bench/floor.cpp) on a board directory
# mounted through sshfs, where each system call on the board is a round trip
# to the SFTP server. Both run in the mounted directory, timed in interleaved
# rounds (bench/rounds.cpp: each once a round, each round starting one further
# along), the floor in both its forms (mapping the user file, reading it).
# For each board size it prints the medians in milliseconds (floor mapping,
# floor reading, mervolt) and the median over the rounds of mervolt's time
# over the faster floor of the same round.
#
#   bench/sshfs/run.sh MERVOLT MAKE_USERS [WORK]    # as root
#
# Settings: BENCH_ROUNDS (15), BENCH_USERS ("100 5000 50000"),
# BENCH_SSHFS_OPTIONS (more -o options for sshfs, e.g. kernel_cache).
#
# The server is an sshd of the script's own, listening on 127.0.0.1:22 in a
# network namespace the script makes (it starts itself again under
# unshare -n -m), so that nothing outside sees it; the mount is seen in the
# script's mount namespace alone. sshd and sshfs are the script's own jobs,
# each stopped by its pid.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: bench/sshfs/run.sh MERVOLT MAKE_USERS [WORK]" >&2; exit 2; }
root=$(cd "$(dirname "$0")/../.." && pwd)
mervolt=$(realpath "$1") make_users=$(realpath "$2") work=$(realpath -m "${3:-/tmp/mervolt-bench-sshfs}")
rounds=${BENCH_ROUNDS:-15}
read -r -a sizes <<<"${BENCH_USERS:-100 5000 50000}"

skip() { echo "SKIPPED: $*"; exit 0; }
[ "$(id -u)" = 0 ] || skip "needs root for network and mount namespaces and sshd"
[ -w /dev/fuse ] || skip "needs /dev/fuse for sshfs"
[ -x /usr/sbin/sshd ] || skip "sshd is not installed (Debian package openssh-server)"
for tool in ssh-keygen:openssh-client sshfs:sshfs fusermount3:fuse3 unshare:util-linux mountpoint:util-linux \
            c++:g++; do
  command -v "${tool%%:*}" > /dev/null || skip "${tool%%:*} is not installed (Debian package ${tool##*:})"
done
if command -v ip > /dev/null; then ip=(ip)
elif [ -x /usr/sbin/ip ]; then ip=(/usr/sbin/ip)
else skip "ip is not installed (Debian package iproute2)"
fi

# The namespaces are the script's own when its network namespace differs from the one it was started in.
if [ -z "${MERVOLT_SSHFS_BENCH_STARTED_IN:-}" ] || [ "$(readlink /proc/self/ns/net)" = "$MERVOLT_SSHFS_BENCH_STARTED_IN" ]; then
  unshare -n -m true 2> /dev/null || skip "unshare -n -m could not make namespaces here"
  MERVOLT_SSHFS_BENCH_STARTED_IN=$(readlink /proc/self/ns/net) exec unshare -n -m -- bash "$0" "$mervolt" "$make_users" "$work"
fi
"${ip[@]}" link set lo up
if [ ! -d /run/sshd ]; then
  mount -t tmpfs -o mode=0755,size=1m mervolt-sshfs-run /run && mkdir -m 0755 /run/sshd
fi

rm -rf "$work"
mkdir -p "$work"/{server,client,log}
# sshd and sshfs each lead a process group of their own: each is stopped by its pid, then awaited.
stop() {
  kill "$1" 2> /dev/null || true
  wait "$1" 2> /dev/null || true
  for wait in $(seq 1 50); do kill -0 -- "-$1" 2> /dev/null || return 0; sleep 0.1; done
}
sshd_pid='' client_pid=''
cleanup() {
  mountpoint -q "$work/client" && { fusermount3 -u "$work/client" 2> /dev/null || umount -l "$work/client" || true; }
  for pid in "$client_pid" "$sshd_pid"; do [ -z "$pid" ] || stop "$pid"; done
  [ -n "${MERVOLT_BENCH_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

# The floor as the system-call test builds it, and the round timer.
c++ -O2 -std=c++20 -static-libstdc++ -static-libgcc -o "$work/floor" "$root/bench/floor.cpp"
c++ -O2 -std=c++20 -o "$work/rounds" "$root/bench/rounds.cpp"

. "$root/tests/shares/loopback_sshd.sh"
start_loopback_sshd "$work"

unset SSH_AUTH_SOCK
options=IdentityFile=$work/client_key,IdentitiesOnly=yes,BatchMode=yes,StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,LogLevel=ERROR
[ -z "${BENCH_SSHFS_OPTIONS:-}" ] || options=$options,$BENCH_SSHFS_OPTIONS
setsid sshfs -f -F /dev/null -o "$options" "root@127.0.0.1:$work/server" "$work/client" \
  < /dev/null > "$work/log/client.out" 2>&1 &
client_pid=$!
for wait in $(seq 1 50); do mountpoint -q "$work/client" && break; sleep 0.1; done
mountpoint -q "$work/client" || { cat "$work/log/client.out"; echo "sshfs did not mount the server's directory"; exit 1; }

echo "== mervolt --quiet 25 header.ans header.asc on sshfs (${BENCH_SSHFS_OPTIONS:-default options}), medians of $rounds rounds"
printf "%8s %12s %12s %10s %10s\n" users "floor map" "floor read" mervolt "/floor"
for users in "${sizes[@]}"; do
  board=$work/server/$users
  mkdir -p "$board"
  "$make_users" --generate random "$users" "$board/USERS.DAT"
  touch -d '-1 hour' "$board/USERS.DAT"
  cp "$root/examples/header.ans" "$root/examples/header.asc" "$board/"
  cd "$work/client/$users"
  # A second run in the directory: the bulletins and the lock's directory are there already.
  "$mervolt" --quiet 25 header.ans header.asc
  bytes="$(stat -c %s ZANDRIK.ANS) $(stat -c %s ZANDRIK.ASC)"
  read -r mapped read ours ratio < <("$work/rounds" "$rounds" --floors 2 "$work/floor map $bytes" \
    "$work/floor read $bytes" "$mervolt --quiet 25 header.ans header.asc")
  printf "%8s %12s %12s %10s %9sx\n" "$users" "$mapped" "$read" "$ours" "$ratio"
  cd "$work"
done
