#!/usr/bin/env bash
# A board directory on an SFTP server, reached through sshfs (a FUSE client)
# as a Linux sysop mounts one, with -o kernel_cache: the client keeps the pages
# it read across opens, and the status its last open fetched. The board writes
# USERS.DAT on the server, in the real directory, while runs read it through
# the client; a second client, mounted as another machine would, writes it too.
#
# - Rewritten three seconds before a run, after an earlier run read it, it is
#   ranked as the server holds it now, never as the client read it before.
# - Caught between the two writes of an update 1.5 s apart, a run ends with
#   one version whole or with status 162, never with rows of both.
# - Truncated and rewritten 1.5 s later through the second client, it is read
#   again as any change is: a run ends with the whole file or with status 162,
#   never with status 100 for an emptiness that did not stay.
#
#   sshfs_test.sh MERVOLT MAKE_USERS WORK
#
# Runs as root in network and mount namespaces of its own (the script starts
# itself again under unshare -n -m): its sshd listens on 127.0.0.1:22 there,
# whatever the machine serves on its own 22, and the sshfs mounts are seen
# there alone. sshd and the two sshfs clients are the script's own jobs and
# are stopped by their pids. A missing piece skips the test.
set -euo pipefail
mervolt=$(realpath "$1") make_users=$(realpath "$2") work=$(realpath -m "$3")

skip() { echo "SKIPPED: $*"; exit 0; }
[ "$(id -u)" = 0 ] || skip "needs root for network and mount namespaces and sshd"
[ -w /dev/fuse ] || skip "needs /dev/fuse for sshfs"
[ -x /usr/sbin/sshd ] || skip "sshd is not installed (Debian package openssh-server)"
for tool in ssh-keygen:openssh-client ssh:openssh-client sshfs:sshfs fusermount3:fuse3 unshare:util-linux \
            mountpoint:util-linux; do
  command -v "${tool%%:*}" > /dev/null || skip "${tool%%:*} is not installed (Debian package ${tool##*:})"
done
# The loopback of a new namespace starts down; iproute2's ip or busybox's brings it up.
if command -v ip > /dev/null; then ip=(ip)
elif [ -x /usr/sbin/ip ]; then ip=(/usr/sbin/ip)
elif command -v busybox > /dev/null && busybox --list 2> /dev/null | grep -q -x ip; then ip=(busybox ip)
else skip "ip is not installed (Debian package iproute2)"
fi

# The namespaces are the script's own when its network namespace differs from the one it was started in.
if [ -z "${MERVOLT_SSHFS_STARTED_IN:-}" ] || [ "$(readlink /proc/self/ns/net)" = "$MERVOLT_SSHFS_STARTED_IN" ]; then
  unshare -n -m true 2> /dev/null || skip "unshare -n -m could not make namespaces here"
  MERVOLT_SSHFS_STARTED_IN=$(readlink /proc/self/ns/net) exec unshare -n -m -- bash "$0" "$mervolt" "$make_users" "$work"
fi
"${ip[@]}" link set lo up 2> /dev/null || skip "${ip[*]} could not bring up the loopback in the test's network namespace"
# sshd wants its privilege separation directory, which only its service makes:
# where there is none, a /run of this namespace's own has it.
if [ ! -d /run/sshd ]; then
  mount -t tmpfs -o mode=0755,size=1m mervolt-sshfs-run /run && mkdir -m 0755 /run/sshd ||
    skip "no /run/sshd for sshd, and none could be made in the test's mount namespace"
fi

rm -rf "$work"
mkdir -p "$work"/{server,client,second,expected/old,expected/new,log}
# sshd and each sshfs lead a process group of their own, their helpers
# (sshd's sessions, sshfs's ssh) in it: each is stopped by its pid, then
# awaited until its group is empty.
stop() {
  kill "$1" 2> /dev/null || true
  wait "$1" 2> /dev/null || true
  for wait in $(seq 1 50); do kill -0 -- "-$1" 2> /dev/null || return 0; sleep 0.1; done
}
sshd_pid='' client_pid='' second_pid=''
cleanup() {
  for mount in client second; do
    mountpoint -q "$work/$mount" && { fusermount3 -u "$work/$mount" 2> /dev/null || umount -l "$work/$mount" || true; }
  done
  for pid in "$client_pid" "$second_pid" "$sshd_pid"; do [ -z "$pid" ] || stop "$pid"; done
  [ -n "${MERVOLT_SHARE_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

. "$(dirname "$0")/loopback_sshd.sh"
start_loopback_sshd "$work"

# The client a board's machine mounts, keeping pages across opens, and a second one, as another machine's.
unset SSH_AUTH_SOCK
login=IdentityFile=$work/client_key,IdentitiesOnly=yes,BatchMode=yes,StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,LogLevel=ERROR
setsid sshfs -f -F /dev/null -o "$login,kernel_cache" "root@127.0.0.1:$work/server" "$work/client" \
  < /dev/null > "$work/log/client.out" 2>&1 &
client_pid=$!
setsid sshfs -f -F /dev/null -o "$login" "root@127.0.0.1:$work/server" "$work/second" \
  < /dev/null > "$work/log/second.out" 2>&1 &
second_pid=$!
for wait in $(seq 1 50); do mountpoint -q "$work/client" && mountpoint -q "$work/second" && break; sleep 0.1; done
mountpoint -q "$work/client" && mountpoint -q "$work/second" || skip "sshfs did not mount the server's directory"

# Two versions of the board's user file, of one size, and the bulletins each gives.
for version in old new; do
  for i in $(seq 1 30); do
    if [ $version = old ]; then echo "Old $i | before | $((100 + i)) | 1 | 0"; else echo "New $i | after | $((200 + i)) | 2 | 0"; fi
  done > "$work/$version.table"
  "$make_users" "$work/$version.table" "$work/$version.dat"
  cp "$work/$version.dat" "$work/expected/$version/USERS.DAT"
  (cd "$work/expected/$version" && "$mervolt" 10 > /dev/null 2>&1)
done
size=$(stat -c %s "$work/old.dat")
half=$((size / 2))

# A run through the client in board directory $1, in the background.
start_run() {
  rm -f "$work/log/status"
  (cd "$work/client/$1" && code=0 && { "$mervolt" 10 > "$work/log/run.out" 2>&1 || code=$?; } && echo $code > "$work/log/status") &
  running=$!
  board=$1
}
# Waits for it; sets status, and shown: the version whose bulletins it left
# (old, new), or other (none whole, or rows of both).
finish_run() {
  wait "$running" || true
  status=$(cat "$work/log/status")
  shown=other
  for version in old new; do
    cmp -s "$work/server/$board/ZANDRIK.ANS" "$work/expected/$version/ZANDRIK.ANS" &&
      cmp -s "$work/server/$board/ZANDRIK.ASC" "$work/expected/$version/ZANDRIK.ASC" && shown=$version
  done
  true
}
fail() { echo "FAILED: $*"; cat "$work/log/run.out"; exit 1; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# The client's pages of a file it read: a rewrite on the server three seconds later is ranked.
mkdir "$work/server/cached"
cp "$work/old.dat" "$work/server/cached/USERS.DAT"
start_run cached; finish_run
[ "$status" = 0 ] && [ $shown = old ] || fail "the first run through the client: status $status, shows $shown"
dd if="$work/new.dat" of="$work/server/cached/USERS.DAT" conv=notrunc status=none
sleep 3
start_run cached; finish_run
echo "a run 3 s after the server rewrote the file the client had read: status $status, shows $shown"
[ "$status" = 0 ] && [ $shown = new ] || fail "the run did not rank what the server holds"

# An update in two writes 1.5 s apart, a run begun between them. The client
# keeps the file's old status (asked for just before), so its times show no write.
for night in 1 2 3; do
  dir=update-$night
  mkdir "$work/server/$dir"
  cp "$work/old.dat" "$work/server/$dir/USERS.DAT"
  stat "$work/client/$dir/USERS.DAT" > /dev/null
  first=$(now_ms)
  dd if="$work/new.dat" of="$work/server/$dir/USERS.DAT" bs=$half count=1 conv=notrunc status=none
  start_run "$dir"
  sleep 1.5
  dd if="$work/new.dat" of="$work/server/$dir/USERS.DAT" bs=$half skip=1 seek=1 conv=notrunc status=none
  second=$(now_ms)
  finish_run
  echo "an update in two writes $((second - first)) ms apart, a run between them: status $status, shows $shown"
  case $status in
    162) ;;
    # Judged where the load kept the update half done for well under two seconds.
    0) [ $((second - first)) -ge 1900 ] || [ $shown != other ] || fail "the run showed the update half done" ;;
    *) fail "status $status" ;;
  esac
done

# Another client truncates the file, and 1.5 s later writes it again whole.
for night in 1 2 3; do
  dir=rewrite-$night
  mkdir "$work/server/$dir"
  cp "$work/new.dat" "$work/server/$dir/USERS.DAT"
  stat "$work/client/$dir/USERS.DAT" > /dev/null
  truncate -s 0 "$work/second/$dir/USERS.DAT"
  started=$(now_ms)
  start_run "$dir"
  sleep 1.5
  dd if="$work/new.dat" of="$work/second/$dir/USERS.DAT" bs=1M conv=notrunc status=none
  rewritten=$(now_ms)
  finish_run
  echo "truncated, and written again $((rewritten - started)) ms after a run began: status $status, shows $shown"
  case $status in
    0) [ $shown = new ] || fail "the run showed what the file never held" ;;
    162) ;;
    # A run's third reading begins four seconds after its first: the file is
    # whole by then, unless the load held the rewrite for that long.
    100) [ $((rewritten - started)) -ge 3000 ] || fail "status 100 for a file that was whole again" ;;
    *) fail "status $status" ;;
  esac
done
echo "what the server holds is ranked, an update is never shown half done, and a file cut short is read again"
