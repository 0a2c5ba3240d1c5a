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
# Runs its own smbd on 127.0.0.1, port 445, as root. A missing piece skips the test.
set -euo pipefail
mervolt=$(realpath "$1") examples=$(realpath "$2") work=$(realpath -m "$3")

skip() { echo "SKIPPED: $*"; exit 0; }
[ "$(id -u)" = 0 ] || skip "needs root to run smbd"
[ -w /dev/fuse ] || skip "needs /dev/fuse for smbnetfs"
for tool in smbd:samba smbnetfs:smbnetfs smbclient:smbclient; do
  command -v "${tool%%:*}" > /dev/null || [ -x "/usr/sbin/${tool%%:*}" ] ||
    skip "${tool%%:*} is not installed (Debian package ${tool##*:})"
done
smbd=$(command -v smbd || echo /usr/sbin/smbd)

rm -rf "$work"
mkdir -p "$work"/{share,state,run,log,private,cache,lock,home/.smb,mount}
chmod 777 "$work/share"
cleanup() {
  fusermount3 -u "$work/mount" 2> /dev/null || fusermount -u "$work/mount" 2> /dev/null || umount -l "$work/mount" 2> /dev/null || true
  [ -f "$work/run/smbd-smb.conf.pid" ] && kill "$(cat "$work/run/smbd-smb.conf.pid")" 2> /dev/null || true
  pkill -f "smbd -s $work/smb.conf" 2> /dev/null || true
  sleep 0.5
  [ -n "${MERVOLT_SHARE_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
cat > "$work/smb.conf" <<CONF
[global]
  server role = standalone server
  map to guest = Bad User
  guest account = root
  smb ports = 445
  interfaces = 127.0.0.1
  bind interfaces only = yes
  disable netbios = yes
  state directory = $work/state
  cache directory = $work/cache
  lock directory = $work/lock
  pid directory = $work/run
  private dir = $work/private
  log file = $work/log/%m.log
  ncalrpc dir = $work/run/ncalrpc
[board]
  path = $work/share
  read only = no
  guest ok = yes
  hide dot files = yes
  store dos attributes = yes
CONF
"$smbd" -s "$work/smb.conf" -D
for wait in $(seq 1 50); do smbclient -N //127.0.0.1/board -c ls > /dev/null 2>&1 && break; sleep 0.1; done
smbclient -N //127.0.0.1/board -c ls > /dev/null 2>&1 || skip "smbd could not serve on 127.0.0.1:445 here (another server there?)"

printf '[global]\n  client min protocol = SMB2\n' > "$work/home/.smb/smb.conf"
printf 'smb_query_browsers false\nhost 127.0.0.1 visible=true\nauth "guest" ""\n' > "$work/home/.smb/smbnetfs.conf"
chmod 600 "$work/home/.smb/smbnetfs.conf"
HOME=$work/home smbnetfs "$work/mount" -o allow_other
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
