#!/usr/bin/env bash
# A board directory on a Samba share, reached through smbnetfs (a FUSE client)
# as a Linux sysop mounts one, with Samba's defaults "hide dot files" and
# "store dos attributes": the bulletins a run writes there, new or replaced,
# carry no DOS attribute the board did not give them (a hidden bulletin is one
# that DOS's DIR, Explorer and a board looking for normal files pass over),
# and the run leaves nothing else in the share.
#
#   samba_test.sh MERVOLT EXAMPLES WORK
#
# Runs as root in a network namespace of its own (the script starts itself
# again under unshare -n): its smbd, the smbnetfs client and the runs through
# it find 127.0.0.1:445 free there, whatever the machine serves on its own 445.
# smbd and smbnetfs are the script's own jobs and are stopped by their pids;
# smbnetfs's mount is in the machine's mount namespace and is unmounted on the
# way out. A missing piece skips the test.
set -euo pipefail
mervolt=$(realpath "$1") examples=$(realpath "$2") work=$(realpath -m "$3")

skip() { echo "SKIPPED: $*"; exit 0; }
[ "$(id -u)" = 0 ] || skip "needs root for a network namespace and smbd"
[ -w /dev/fuse ] || skip "needs /dev/fuse for smbnetfs"
for tool in smbd:samba smbnetfs:smbnetfs smbclient:smbclient unshare:util-linux; do
  command -v "${tool%%:*}" > /dev/null || [ -x "/usr/sbin/${tool%%:*}" ] ||
    skip "${tool%%:*} is not installed (Debian package ${tool##*:})"
done
smbd=$(command -v smbd || echo /usr/sbin/smbd)
# The loopback of a new namespace starts down; iproute2's ip or busybox's brings it up.
if command -v ip > /dev/null; then ip=(ip)
elif [ -x /usr/sbin/ip ]; then ip=(/usr/sbin/ip)
elif command -v busybox > /dev/null && busybox --list 2> /dev/null | grep -q -x ip; then ip=(busybox ip)
else skip "ip is not installed (Debian package iproute2)"
fi

# The namespace is the script's own when it differs from the one it was started in.
if [ -z "${MERVOLT_SAMBA_STARTED_IN:-}" ] || [ "$(readlink /proc/self/ns/net)" = "$MERVOLT_SAMBA_STARTED_IN" ]; then
  unshare -n true 2> /dev/null || skip "unshare -n could not make a network namespace here"
  MERVOLT_SAMBA_STARTED_IN=$(readlink /proc/self/ns/net) exec unshare -n -- bash "$0" "$mervolt" "$examples" "$work"
fi
"${ip[@]}" link set lo up 2> /dev/null || skip "${ip[*]} could not bring up the loopback in the test's network namespace"

rm -rf "$work"
mkdir -p "$work"/{share,state,run,log,private,cache,lock,home/.smb,mount}
chmod 777 "$work/share"
# smbd and smbnetfs each lead a process group of their own, their helpers in
# it: each is stopped by its pid, then awaited until its group is empty.
stop() {
  kill "$1" 2> /dev/null || true
  wait "$1" 2> /dev/null || true
  for wait in $(seq 1 50); do kill -0 -- "-$1" 2> /dev/null || return 0; sleep 0.1; done
}
smbd_pid='' smbnetfs_pid=''
cleanup() {
  if [ -n "$smbnetfs_pid" ]; then
    fusermount3 -u "$work/mount" 2> /dev/null || fusermount -u "$work/mount" 2> /dev/null || umount -l "$work/mount" 2> /dev/null || true
    stop "$smbnetfs_pid"
  fi
  [ -z "$smbd_pid" ] || stop "$smbd_pid"
  [ -n "${MERVOLT_SHARE_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM
. "$(dirname "$0")/loopback_smbd.sh"
start_loopback_smbd "$smbd" "$work" "hide dot files = yes" "store dos attributes = yes"

printf '[global]\n  client min protocol = SMB2\n' > "$work/home/.smb/smb.conf"
printf 'smb_query_browsers false\nhost 127.0.0.1 visible=true\nauth "guest" ""\n' > "$work/home/.smb/smbnetfs.conf"
chmod 600 "$work/home/.smb/smbnetfs.conf"
# In the foreground as well, and in a process group of its own with its helpers.
HOME=$work/home setsid smbnetfs "$work/mount" -f -o allow_other < /dev/null > "$work/log/smbnetfs.out" 2>&1 &
smbnetfs_pid=$!
board=$work/mount/127.0.0.1/board
for wait in $(seq 1 50); do [ -d "$board" ] && break; sleep 0.1; done
[ -d "$board" ] || skip "smbnetfs did not mount the share"

cp "$examples/USERS.DAT" "$examples/header.ans" "$examples/header.asc" "$board/"
attributes() { smbclient -N //127.0.0.1/board -c "allinfo $1" 2> /dev/null | sed -n 's/^attributes: //p'; }
for night in new replaced; do
  (cd "$board" && "$mervolt" 10 header.ans header.asc > "$work/run.log" 2>&1) || { cat "$work/run.log"; exit 1; }
  for bulletin in ZANDRIK.ANS ZANDRIK.ASC; do
    cmp "$work/share/$bulletin" "$examples/$bulletin"
    shown=$(attributes "$bulletin")
    echo "$night $bulletin: attributes $shown"
    case "$shown" in *H*) echo "the $night $bulletin is hidden"; exit 1 ;; esac
  done
done
left=$(ls -A "$work/share" | grep -v -x -e USERS.DAT -e header.ans -e header.asc -e ZANDRIK.ANS -e ZANDRIK.ASC || true)
[ -z "$left" ] || { echo "left in the share: $left"; exit 1; }
echo "both bulletins, new and replaced, as the share shows normal files; nothing else left"
