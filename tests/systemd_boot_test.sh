#!/usr/bin/env bash
# The Debian package's units, booted for real: systemd-nspawn boots this
# machine's own systemd in a container whose /usr is this machine's, read-only,
# with the unpacked package laid over it, and whose /etc holds the package's
# units as a sysop copies them, the board account and the timer enabled for a
# board in "/var/boards/night one". The night before is missed, so the timer
# starts the service as the container boots. Then a night without USERS.DAT,
# and boards in /var/tmp and /home, each started by hand. Then, from outside:
# the bulletins are those a plain run of the same program writes, a replaced
# bulletin keeps its group, the log has each night's line, a good night left
# nothing of the run's in the journal, and the failed night's lines are there,
# all at priority err; `systemctl status` shows the status as mervolt gave it.
#   systemd_boot_test.sh CPACK BINARY_DIR SCRATCH
set -euo pipefail
cpack=$1 binary_dir=$2 scratch=$3

skip() { echo "SKIPPED: $*"; exit 0; }
fail() { echo "systemd_boot: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || skip "booting a container needs root"
command -v systemd-nspawn > /dev/null || skip "systemd-nspawn is not installed (Debian package systemd-container)"
[ -x /usr/lib/systemd/systemd ] || skip "systemd is not installed (Debian package systemd)"
command -v file > /dev/null || skip "file is not installed (Debian package file), which cpack needs"
command -v dpkg-shlibdeps > /dev/null || skip "dpkg-shlibdeps is not installed (Debian package dpkg-dev), which cpack needs"

rm -rf --one-file-system "$scratch"
mkdir -p "$scratch"
trap 'rm -rf --one-file-system "$scratch"' EXIT
"$cpack" -G DEB -B "$scratch/package" --config "$binary_dir/CPackConfig.cmake" > "$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack failed"; }
package=$(echo "$scratch"/package/*.deb)
dpkg-deb -x "$package" "$scratch/package-root"
examples=$scratch/package-root/usr/share/doc/mervolt/examples
program=$scratch/package-root/usr/bin/mervolt
# SystemCallArchitectures=native refuses a program of another word size (a -m32 build here).
[ "$(od -An -tx1 -j4 -N1 "$program" | tr -d ' ')" = "$([ "$(getconf LONG_BIT)" = 64 ] && echo 02 || echo 01)" ] ||
  skip "the package's mervolt is not of this machine's word size, which the unit's SystemCallArchitectures=native refuses"

# The container's root: the system's own directories, its /usr to come.
root=$scratch/root
mkdir -p "$root"/{usr,etc/systemd/system,var/log/journal,var/lib/systemd/timers,var/tmp,tmp,run,proc,sys,dev,root,home}
chmod 1777 "$root/tmp" "$root/var/tmp"
for link in /bin /sbin /lib /lib32 /lib64 /libx32; do  # this machine's links into /usr
  if [ -L "$link" ]; then ln -s "$(readlink "$link")" "$root$link"; fi
done
cp /usr/lib/os-release "$root/etc/os-release"
echo 6d6572766f6c74626f6f747465737431 > "$root/etc/machine-id"
# The board's account, and a group of the board's in which it reads its bulletins.
bbs=60117 callers=60118
cat > "$root/etc/passwd" <<EOF
root:x:0:0:root:/root:/bin/sh
bbs:x:$bbs:$bbs:board:/var/boards:/usr/sbin/nologin
nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin
EOF
cat > "$root/etc/group" <<EOF
root:x:0:
systemd-journal:x:101:
bbs:x:$bbs:
callers:x:$callers:bbs
nogroup:x:65534:
EOF

# The units as a sysop copies them, and the timer enabled as a sysop enables it.
board='/var/boards/night one'
instance=$(systemd-escape --path "$board")
unit="mervolt@$instance.service"
cp "$examples/mervolt@.service" "$examples/mervolt@.timer" "$root/etc/systemd/system/"
systemctl --root="$root" enable "mervolt@$instance.timer" > /dev/null 2>&1 ||
  fail "systemctl --root enable mervolt@$instance.timer failed"
[ -L "$root/etc/systemd/system/timers.target.wants/mervolt@$instance.timer" ] || fail "the timer was not enabled"
# The timer last elapsed three days ago: the nights since were missed.
touch -d '3 days ago' "$root/var/lib/systemd/timers/stamp-mervolt@$instance.timer"

# The boards, copies of the installed sample board; the first has a colour
# bulletin already, which the board's group reads.
others=(/var/tmp/board /home/bbs/board)
for dir in "$board" "${others[@]}"; do
  mkdir -p "$root$dir"
  cp -p "$examples"/board/* "$root$dir/"
done
printf 'last night\r\n' > "$root$board/ZANDRIK.ANS"
chmod 0640 "$root$board/ZANDRIK.ANS"
chown -R "$bbs:$bbs" "$root/var/boards" "$root/var/tmp/board" "$root/home/bbs"
chgrp "$callers" "$root$board/ZANDRIK.ANS"

# What the unit's command writes, run plainly on another copy.
exec_line=$(sed -n 's/^ExecStart=//p' "$examples/mervolt@.service")
read -ra words <<< "$exec_line"
[ "${words[0]}" = /usr/bin/mervolt ] || fail "the package's unit runs ${words[0]}"
mkdir -p "$scratch/expected/logs"
cp -p "$examples"/board/* "$scratch/expected/"
(cd "$scratch/expected" && "$program" "${words[@]:1}") || fail "a plain run of the unit's command failed"

# In the container, after the boot: wait for the timer's night, then the
# other nights, each waited for; what systemd says is kept in /root.
cat > "$root/root/nights.sh" <<EOF
#!/bin/sh
exec > /root/nights.out 2>&1
touch /root/booted
unit='$unit'
done_night() {
  [ "\$(systemctl show -P ActiveState "\$unit")" != activating ] &&
  [ "\$(systemctl show -P ExecMainExitTimestampMonotonic "\$unit")" != 0 ]
}
i=0
until done_night || [ \$i -ge 120 ]; do sleep 0.5; i=\$((i + 1)); done
done_night || { systemctl status --no-pager "\$unit"; exit 1; }
systemctl show -P InvocationID "\$unit" > /root/first-night
rm '$board/USERS.DAT'
systemctl start "\$unit"
systemctl show -P InvocationID "\$unit" > /root/second-night
systemctl status -n0 --no-pager "\$unit" > /root/second-night-status
systemctl start mervolt@$(systemd-escape --path "${others[0]}").service mervolt@$(systemd-escape --path "${others[1]}").service
echo \$? > /root/other-boards
EOF
cat > "$root/etc/systemd/system/boot-test.service" <<'EOF'
[Unit]
Description=The board's nights
After=multi-user.target
SuccessAction=poweroff
FailureAction=poweroff
[Service]
Type=oneshot
ExecStart=/bin/sh /root/nights.sh
TimeoutStartSec=180
EOF
mkdir -p "$root/etc/systemd/system/multi-user.target.wants"
ln -s /etc/systemd/system/boot-test.service "$root/etc/systemd/system/multi-user.target.wants/"

# Where this machine's PID 1 is no systemd, the container is no unit of its.
register=(--register=no)
[ -d /run/systemd/system ] || register+=(--keep-unit)
status=0
timeout -k 15 300 systemd-nspawn -q -b -D "$root" -M "mervolt-boot-$$" "${register[@]}" --private-network \
  --link-journal=no --resolv-conf=off --timezone=off --console=pipe \
  --overlay-ro="/usr:$scratch/package-root/usr:/usr" < /dev/null > "$scratch/nspawn.log" 2>&1 || status=$?
[ -e "$root/root/booted" ] || skip "systemd-nspawn could not boot a container here (status $status): $(tail -n 3 "$scratch/nspawn.log")"
report() { echo "--- in the container:"; cat "$root/root/nights.out"; journalctl -D "$root/var/log/journal" --no-pager -u "$unit"; fail "$1"; }
[ -e "$root/root/first-night" ] || report "the timer's night did not end within a minute of the boot"
[ -e "$root/root/other-boards" ] || { cat "$scratch/nspawn.log"; report "the container's nights did not end"; }
# Each night's bulletins; the colour bulletin the first night replaced keeps its group and mode.
for dir in "$board" "${others[@]}"; do
  for bulletin in ZANDRIK.ANS ZANDRIK.ASC; do
    cmp -s "$root$dir/$bulletin" "$scratch/expected/$bulletin" || report "$dir/$bulletin is not the plain run's"
  done
done
[ "$(stat -c %g:%a "$root$board/ZANDRIK.ANS")" = "$callers:640" ] ||
  report "the replaced ZANDRIK.ANS is $(stat -c %g:%a "$root$board/ZANDRIK.ANS"), not of the board's group, 640"
[ "$(stat -c %u:%g:%a "$root$board/ZANDRIK.ASC")" = "$bbs:$bbs:644" ] ||
  report "the new ZANDRIK.ASC is $(stat -c %u:%g:%a "$root$board/ZANDRIK.ASC"), not the account's, 644"
[ "$(cat "$root/root/other-boards")" = 0 ] || report "a board in /var/tmp or /home failed"

# The log: the timer's good night, then the night without USERS.DAT.
log=$(cat "$root$board/logs/mervolt.log")
stamp='20[0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9][+-][0-9][0-9]:[0-9][0-9]'
[ "$(printf '%s\n' "$log" | sed -E "s/^$stamp //")" = "mervolt status 0
mervolt status 2: USERS.DAT: file not found (open)" ] || report "the log is not the two nights' dated lines: $log"

# The journal: nothing of the good night's run; the failed night's, at err.
first=$(cat "$root/root/first-night") second=$(cat "$root/root/second-night")
[ -n "$first" ] && [ -n "$second" ] && [ "$first" != "$second" ] || report "no two nights ran ($first, $second)"
journal() { journalctl -D "$root/var/log/journal" --no-pager -q -o cat "$@"; }
good=$(journal _SYSTEMD_INVOCATION_ID="$first")
[ -z "$good" ] || report "the good night's run wrote to the journal: $good"
failed_err=$(journal -p err _SYSTEMD_INVOCATION_ID="$second")
failed_other=$(journal -p 4..7 _SYSTEMD_INVOCATION_ID="$second")
printf '%s\n' "$failed_err" | grep -qx 'USERS.DAT: file not found (open)' ||
  report "journalctl -p err lacks the failed night's failure line (others: $failed_other)"
[ -z "$failed_other" ] || report "the failed night's lines below priority err: $failed_other"
grep -q '(code=exited, status=2)$' "$root/root/second-night-status" ||
  report "systemctl status shows no status=2: $(cat "$root/root/second-night-status")"
echo "systemd_boot: the timer's night, a failed night and boards in /var/tmp and /home, in a booted container"
