#!/usr/bin/env bash
# Power cuts on a board's disk, on each filesystem a board lives on: vfat,
# ext4 (data=ordered, and data=journal as ext4_journal), xfs, f2fs, exFAT and
# btrfs. A Linux guest under qemu runs mervolt on a board on that disk and
# loses its power, whatever it had not yet written to the disk lost with it:
#
# - at a point of the run: a shim preloaded into mervolt (power_cut_shim.cpp)
#   counts the run's fsync, fdatasync, rename, renameat, renameat2, link and
#   linkat calls and, right after call N has returned, restarts the guest at
#   once (sysrq's "b", which writes nothing), and qemu ends (-no-reboot). A
#   first run lists the calls; then the power is cut after each of them, one
#   run a cut, so that every window of a run is seen and can be repeated;
# - at random: qemu is killed 0.5 to 3 seconds after the run ended 0.
#
# The host makes the filesystem (mkfs), the guest copies the board onto it
# from its initramfs and flushes it (sync) before the run. After the cut the
# guest boots again and mounts the disk, which replays the filesystem's
# journal or log as the board's machine would after a power cut, writes the
# size and MD5 of USERS.DAT and each bulletin on its console, and unmounts;
# then the host runs the filesystem's own fsck, read-only, on the disk. (That
# second boot is also the next cut's: it checks the last disk first, then
# runs on a new one.) After every cut:
# - each bulletin is the old one whole or the new one whole, byte for byte
#   (the new ones are those the same binary writes on the build machine);
# - both are new after a run that ended 0, and each is new once the flush of
#   the directory after its own rename has returned (on vfat, the flush of the
#   renamed file after that);
# - USERS.DAT is as it was, byte for byte;
# - the fsck finds nothing beyond what a cut itself leaves (FAT's and exFAT's
#   dirty bit; on FAT, in the middle of a replacement, clusters no file holds).
# Each cut that breaks one is reported with the call it came after and what
# was found, and the test fails.
#
#   power_cut_test.sh MERVOLT SHIM EXAMPLES WORK FILESYSTEM [RANDOM [POINTS]]
#
# FILESYSTEM is vfat, ext4, ext4_journal, xfs, f2fs, exfat or btrfs; RANDOM the
# random cuts (2 by default, the first of them the run that lists the calls);
# POINTS the calls to cut after, as "all" (the default), "none" or numbers
# ("3,4,8"). The guest's kernel is Debian's, unpacked from its package
# (linux-image-amd64) into $MERVOLT_GUEST_KERNEL_ROOT (by default
# /var/cache/mervolt-guest/root); .ci/run puts it there. Its drivers are
# loaded with what they need (guest_kernel.sh), as its modules.dep (made with
# busybox's depmod where the package has none) and their soft dependencies
# say. A missing piece skips the test and names its package.
# MERVOLT_GUEST_KEEP=1 keeps WORK.
set -euo pipefail
[ $# -ge 5 ] || { echo "usage: $0 MERVOLT SHIM EXAMPLES WORK FILESYSTEM [RANDOM [POINTS]]" >&2; exit 2; }
mervolt=$(realpath "$1") shim=$(realpath "$2") examples=$(realpath "$3") work=$(realpath -m "$4") fs=$5
random_cuts=${6:-2} points=${7:-all}
[ "$random_cuts" -ge 1 ] || { echo "the first run is a random cut: RANDOM is 1 or more" >&2; exit 2; }
PATH=$PATH:/usr/sbin:/sbin

# Each filesystem: how it is made, mounted and checked, and its drivers in the guest.
options=defaults
case $fs in
  vfat) type=vfat size=8M make=(mkfs.vfat) check=(fsck.fat -n) drivers="vfat nls_cp437 nls_ascii"
        tools="mkfs.vfat:dosfstools fsck.fat:dosfstools" ;;
  ext4 | ext4_journal)
        type=ext4 size=16M make=(mkfs.ext4 -q -F) check=(e2fsck -f -n) drivers=ext4
        tools="mkfs.ext4:e2fsprogs e2fsck:e2fsprogs"
        [ "$fs" = ext4 ] || options=data=journal ;;
  xfs)  type=xfs size=320M make=(mkfs.xfs -q -f) check=(xfs_repair -n -f) drivers=xfs  # 300 MB at the least
        tools="mkfs.xfs:xfsprogs xfs_repair:xfsprogs" ;;
  f2fs) type=f2fs size=64M make=(mkfs.f2fs -q -f) check=(fsck.f2fs --dry-run) drivers=f2fs
        tools="mkfs.f2fs:f2fs-tools fsck.f2fs:f2fs-tools" ;;
  exfat) type=exfat size=16M make=(mkfs.exfat) check=(fsck.exfat -n) drivers="exfat nls_utf8"
         tools="mkfs.exfat:exfatprogs fsck.exfat:exfatprogs" ;;
  btrfs) type=btrfs size=128M make=(mkfs.btrfs -q -f) check=(btrfs check --readonly) drivers=btrfs  # 109 MiB at the least
         tools="mkfs.btrfs:btrfs-progs btrfs:btrfs-progs" ;;
  *) echo "no such filesystem here: $fs (vfat, ext4, ext4_journal, xfs, f2fs, exfat, btrfs)" >&2; exit 2 ;;
esac

skip() { echo "SKIPPED: $*"; exit 0; }
. "$(dirname "$0")/guest_kernel.sh"
guest_find_kernel
guest_find_tools $tools
accel=tcg  # (KVM inside a virtual machine may hang the guest at boot)

rm -rf "$work"
mkdir -p "$work/initramfs"/{bin,dev,proc,mnt,check,tmp,modules,board}
guest=""
trap '[ -z "$guest" ] || kill -9 "$guest" 2> /dev/null || true; [ -n "${MERVOLT_GUEST_KEEP:-}" ] || rm -rf "$work"' EXIT

# The drivers of a virtio disk and of the filesystem, each after what it needs.
guest_modules "$work" "$work/initramfs/modules" virtio_pci virtio_blk $drivers

# The guest: busybox, mervolt and the shim with the libraries they load, the drivers, the board.
cp "$busybox" "$work/initramfs/bin/busybox"
ln -s busybox "$work/initramfs/bin/sh"
cp "$mervolt" "$work/initramfs/bin/mervolt"
cp "$shim" "$work/initramfs/bin/power_cut_shim.so"
for library in $( (ldd "$mervolt"; ldd "$shim") | grep -o '/[^ ]*' | sort -u); do
  mkdir -p "$work/initramfs$(dirname "$library")"
  cp -L "$library" "$work/initramfs$library"
done
# The board as a run of the build machine leaves it, of the top 40 callers: the old bulletins, larger than the
# new ones of the top 10 (on FAT, clusters that the old entry may still claim once they are free). The files
# keep their times, here and on the guest's disk: a user file written in the last two seconds is waited for.
board=$work/initramfs/board
cp -p "$examples/USERS.DAT" "$examples/header.ans" "$examples/header.asc" "$board/"
(cd "$board" && "$mervolt" 40 header.ans header.asc > /dev/null 2>&1) || { echo "the build machine's run failed"; exit 1; }
# Told by the kernel's command line: mervolt_check, the disk to check; mervolt_run, the disk to run on;
# mervolt_cut, the call to cut after.
cat > "$work/initramfs/init" <<GUEST
#!/bin/sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t devtmpfs dev /dev
for module in $loaded; do insmod /modules/\$module || echo "GUEST-NO-MODULE \$module"; done
echo 1 > /proc/sys/kernel/sysrq
disk() {
  for wait in \$(seq 1 100); do [ -b /dev/\$1 ] && return 0; sleep 0.1; done
  echo "GUEST-NO-DISK \$1"; return 1
}
if [ -n "\${mervolt_check:-}" ]; then
  if disk \$mervolt_check && mount -t $type -o $options /dev/\$mervolt_check /check; then
    for file in USERS.DAT ZANDRIK.ANS ZANDRIK.ASC; do
      if [ ! -e /check/\$file ]; then
        echo "GUEST-FILE \$file missing"
      elif sum=\$(md5sum /check/\$file 2>&1); then
        echo "GUEST-FILE \$file \$(stat -c %s /check/\$file) \${sum%% *}"
      else
        echo "GUEST-FILE \$file \$(stat -c %s /check/\$file) unreadable: \$sum"
      fi
    done
    ls -la /check | sed 's/^/GUEST-LS /'
    dmesg | grep -F "\$mervolt_check)" | sed 's/^/GUEST-LOG /'
    if umount /check; then echo GUEST-CHECKED; else echo "GUEST-CHECK-FAILED: the disk would not unmount"; fi
  else
    dmesg | tail -n 5 | sed 's/^/GUEST-LOG /'
    echo "GUEST-CHECK-FAILED: the disk would not mount"
  fi
fi
if [ -n "\${mervolt_run:-}" ]; then
  if disk \$mervolt_run && mount -t $type -o $options /dev/\$mervolt_run /mnt && cp -p /board/* /mnt/ && sync; then
    cd /mnt
    LD_PRELOAD=/bin/power_cut_shim.so MERVOLT_CUT_LOG=/dev/console MERVOLT_CUT_AFTER=\${mervolt_cut:-} \\
      MERVOLT_CUT_BOOT=\$(cat /proc/sys/kernel/random/boot_id) /bin/mervolt 10 header.ans header.asc > /tmp/run 2>&1
    status=\$?
    [ \$status = 0 ] || sed 's/^/GUEST-SAID /' /tmp/run
    echo "GUEST-RUN-ENDED \$status"
  else
    echo "GUEST-RUN-ENDED 99 (no board on the disk)"
  fi
  sleep 3600
fi
sync
echo b > /proc/sysrq-trigger
GUEST
chmod +x "$work/initramfs/init"
(cd "$work/initramfs" && find . | cpio -o -H newc --quiet) | gzip -1 > "$work/initrd.gz"

guest_kernel_image "$work"

# What the run is to write, from the build machine's own run of the same board.
mkdir "$work/expected"
cp -p "$examples/USERS.DAT" "$examples/header.ans" "$examples/header.asc" "$work/expected/"
(cd "$work/expected" && "$mervolt" 10 header.ans header.asc > /dev/null 2>&1) || { echo "the build machine's run failed"; exit 1; }
md5() { md5sum < "$1" | cut -d ' ' -f 1; }
declare -A old new
for bulletin in ZANDRIK.ANS ZANDRIK.ASC; do
  old[$bulletin]=$(md5 "$board/$bulletin") new[$bulletin]=$(md5 "$work/expected/$bulletin")
done
users=$(md5 "$examples/USERS.DAT") users_size=$(stat -c %s "$examples/USERS.DAT")

# What the disk's fsck finds beyond what any cut leaves (FAT's and exFAT's dirty bit), read-only;
# $2 the cut. FAT cannot point an entry at new clusters and free the old ones in one write: a cut
# in the middle of a replacement may leave clusters that no file holds, which fsck gives back and
# no file misses. After a run that ended, none may be left.
check_disk() {
  local found status=0 unheld='^$'
  found=$("${check[@]}" "$1" 2>&1) || status=$?
  [ "$2" = random ] || unheld='^Reclaimed [0-9]* unused clusters\? ([0-9]* bytes)\.$'
  case $fs in
    vfat) echo "$found" | grep -v -e '^fsck.fat ' -e 'Dirty bit' -e 'removing dirty bit' -e '^$' \
            -e 'Leaving filesystem unchanged' -e "^$1: " -e "$unheld" || true ;;
    exfat) [ "$status" = 0 ] || echo "$found" | grep -v -e '^exfatprogs version' -e '^$' ;;
    f2fs) if [ "$status" != 0 ] || echo "$found" | grep -q -i -e '\[fail' -e 'fsck_chk'; then echo "$found"; fi ;;
    *) [ "$status" = 0 ] || echo "$found" ;;
  esac
}

# Boots the guest: $1 the run on a new disk ("" for none, "random" or a call to cut after), $2 the disk
# to make for it, $3 the disk to check first ("" for none). Waits until the run's status line is whole,
# or qemu has ended, and leaves the console of the boot, made afresh for it and read once, in $seen.
boots=0
boot() {
  local run=$1 image=$2 checked=$3 drives=() arguments="" wait
  boots=$((boots + 1))
  if [ -n "$run" ]; then
    rm -f "$image"
    truncate -s "$size" "$image"
    "${make[@]}" "$image" > /dev/null
    drives+=(-drive "file=$image,format=raw,if=virtio,cache=writeback")
    arguments="mervolt_run=vda"
    [ "$run" = random ] || arguments="$arguments mervolt_cut=$run"
  fi
  if [ -n "$checked" ]; then
    drives+=(-drive "file=$checked,format=raw,if=virtio,cache=writeback")
    arguments="$arguments mervolt_check=vd$([ -n "$run" ] && echo b || echo a)"
  fi
  console=$work/console.$boots
  rm -f "$console"
  qemu-system-x86_64 -machine accel=$accel -m 256 -nographic -nic none -no-reboot -kernel "$kernel" \
    -initrd "$work/initrd.gz" -append "console=ttyS0 loglevel=3 panic=-1 $arguments" "${drives[@]}" \
    > "$console" 2>&1 < /dev/null &
  guest=$!
  # Booted by emulation (TCG): a few seconds here, minutes on a slow, busy machine. The run's status is
  # taken from one read of the console, and only once its line is whole (a character follows the digits:
  # the serial line comes in pieces).
  seen=""
  for wait in $(seq 1 3000); do
    alive=$(kill -0 "$guest" 2> /dev/null && echo yes || true)
    seen=""
    IFS= read -r -d '' seen < <(tr -d '\0\r' < "$console" 2> /dev/null) || true
    [ -n "$alive" ] || break
    [[ $seen =~ GUEST-RUN-ENDED\ [0-9]+[^0-9] ]] && break
    sleep 0.1
  done
  qemu_status=""
  if [ -z "$alive" ]; then
    qemu_status=0; wait "$guest" || qemu_status=$?
    guest=""
  fi
}

# What the console of a boot says the run ended with, if it ended.
run_status() {
  [[ $seen =~ GUEST-RUN-ENDED\ ([0-9]+)[^0-9] ]] && echo "${BASH_REMATCH[1]}" || true
}
give_up() {  # the boot did not go as planned: what its console said, and the test ends
  echo "$fs, boot $boots: $1:"
  echo "$seen" | tail -n 25
  exit 1
}

# The calls of the first run, each with what it is and the bulletin it serves: a flush of a bulletin's
# new file, its link (naming an unnamed file), its rename over the old one, the flush of the directory
# after that rename, the flush of the renamed file (vfat). A flush of the new file, and its link (its
# name, "mervolt~...", is the same for both bulletins), serve the bulletin renamed next; the
# directory's, the one renamed last.
declare -A label bulletin_of kind_of
calls=0
list_calls() {
  local lines
  lines=$(echo "$seen" | grep -a -o 'mervolt-call [0-9]* .*' | awk '
    { n = $2; call = $3; what = $0; sub(/^mervolt-call [0-9]+ [a-z0-9]+ /, "", what); sub(/ = [^=]*$/, "", what)
      b = ""; if (match(what, /ZANDRIK\.(ANS|ASC)/)) b = substr(what, RSTART, RLENGTH)
      if (call ~ /sync$/) {
        if (what ~ /^directory /) { kind = "directory"; b = renamed }
        else if (what ~ /ZANDRIK\.(ANS|ASC)$/) kind = "renamed"
        else kind = "new"
      } else if (call ~ /^link/) kind = "link"
      else { kind = "rename"; renamed = b }
      number[NR] = n; function_of[NR] = call; kind_of[NR] = kind; bulletin[NR] = b; told[NR] = what }
    END { for (i = NR; i >= 1; i--) { if (bulletin[i] == "" && (kind_of[i] == "new" || kind_of[i] == "link")) bulletin[i] = bulletin[i + 1] }
          for (i = 1; i <= NR; i++) print number[i], function_of[i], kind_of[i], (bulletin[i] == "" ? "-" : bulletin[i]), told[i] }')
  local n function kind b what
  while read -r n function kind b what; do
    [ -n "$n" ] || continue
    [ "$b" != - ] || b=""
    calls=$n kind_of[$n]=$kind bulletin_of[$n]=$b
    [ -n "$b" ] || kind=other
    case $kind in
      other) label[$n]="$function of $what" ;;
      new) label[$n]="$function of $b's new file" ;;
      link) label[$n]="$function naming $b's new file" ;;
      rename) label[$n]="$function of $b's new file over $b" ;;
      directory) label[$n]="$function of the directory after $b's rename" ;;
      renamed) label[$n]="$function of the renamed $b" ;;
    esac
  done <<< "$lines"
}
# The call after which each bulletin must be new: the directory's flush after its rename, and on vfat the
# flush of the renamed file after that.
declare -A lasting
find_lasting() {
  local b n
  for b in ZANDRIK.ANS ZANDRIK.ASC; do
    lasting[$b]=""
    for n in $(seq 1 "$calls"); do
      [ "${bulletin_of[$n]}" = "$b" ] || continue
      if [ "${kind_of[$n]}" = directory ] && [ -z "${lasting[$b]}" ]; then lasting[$b]=$n; fi
      if [ "$fs" = vfat ] && [ "${kind_of[$n]}" = renamed ] && [ -n "${lasting[$b]}" ]; then lasting[$b]=$n; fi
    done
    [ -n "${lasting[$b]}" ] || give_up "the first run listed no flush of the directory after $b's rename"
  done
}

# Holds what the check of a disk found against what the cut ($1: "random" or a call) may leave.
failures=0 cuts=0 summary=()
judge() {
  local cut=$1 image=$2 what broken="" line state b n size sum
  cuts=$((cuts + 1))
  if [ "$cut" = random ]; then what="${checked_delay} ms after the run ended 0"; else what="after call $cut (${label[$cut]})"; fi
  local report=""
  if [[ $seen != *GUEST-CHECKED* ]]; then
    broken="$(echo "$seen" | grep -a -o 'GUEST-CHECK-FAILED.*' | head -n 1 | sed 's/^GUEST-CHECK-FAILED: //')"
    [ -n "$broken" ] || broken="the check did not end"
  fi
  for b in USERS.DAT ZANDRIK.ANS ZANDRIK.ASC; do
    line=$(echo "$seen" | grep -a -o "GUEST-FILE $b .*" | head -n 1 | sed "s/^GUEST-FILE $b //")
    size=${line%% *} sum=${line#* }
    if [ -z "$line" ]; then state="not read"
    elif [ "$line" = missing ]; then state=missing
    elif [[ $sum == unreadable* ]]; then state="unreadable ($size bytes: ${sum#unreadable: })"
    elif [ "$b" = USERS.DAT ]; then
      [ "$sum" = "$users" ] && [ "$size" = "$users_size" ] && state=untouched || state="changed ($size bytes)"
    elif [ "$sum" = "${new[$b]}" ]; then state=new
    elif [ "$sum" = "${old[$b]}" ]; then state=old
    elif [ "$size" = 0 ]; then state="empty (0 bytes)"
    else state="neither old nor new ($size bytes)"
    fi
    report="$report, $b $state"
    if [ "$b" = USERS.DAT ]; then
      [ "$state" = untouched ] || broken="$broken${broken:+; }USERS.DAT $state"
    elif [ "$state" != new ]; then
      if [ "$cut" = random ]; then
        broken="$broken${broken:+; }$b $state where the run had ended 0"
      elif [ "$cut" -ge "${lasting[$b]}" ]; then
        broken="$broken${broken:+; }$b $state after call ${lasting[$b]} (${label[${lasting[$b]}]}) had returned"
      elif [ "$state" != old ]; then
        broken="$broken${broken:+; }$b $state"
      fi
    fi
  done
  local found
  found=$(check_disk "$image" "$cut")
  [ -z "$found" ] || broken="$broken${broken:+; }${check[0]} finds: $(echo "$found" | head -n 12 | sed 's/^ *//' | paste -s -d ' ')"
  if [ -z "$broken" ]; then
    echo "$fs, cut $cuts, $what:${report#,}; the disk sound"
  else
    failures=$((failures + 1))
    summary+=("$fs, cut $cuts, $what: $broken")
    echo "$fs, cut $cuts, $what:${report#,}; BROKEN: $broken"
    echo "$seen" | grep -a -e '^GUEST-LS ' -e '^GUEST-LOG ' | sed 's/^/    /'
  fi
}

# The runs: the first lists the calls and is cut at random; then one run for each point, and the
# other random cuts. Each boot checks the disk of the boot before it.
plan=(random)
checked="" checked_cut="" delay=0
for number in $(seq 0 1000); do
  run=${plan[$number]:-}
  [ -n "$run$checked" ] || break
  image=""
  [ -z "$run" ] || image=$work/disk.$number
  boot "$run" "$image" "$checked"
  status=$(run_status)
  if [ "$run" = random ]; then
    [ -n "$alive" ] || give_up "qemu ended (status $qemu_status) before the run in the guest ended"
    [ "$status" = 0 ] || give_up "the run in the guest did not end 0 (it ended $status)"
    delay=$((500 + RANDOM % 2500))
    sleep "$((delay / 1000)).$(printf '%03d' $((delay % 1000)))"
    kill -9 "$guest"; wait "$guest" 2> /dev/null || true
    guest=""
  elif [ -n "$run" ]; then
    if [ -n "$alive" ]; then
      kill -9 "$guest"; wait "$guest" 2> /dev/null || true
      guest=""
      [ -z "$status" ] || give_up "the run ended $status before the cut after call $run"
      give_up "the run in the guest did not reach call $run within 300 s"
    fi
    grep -a -q "mervolt-cut after call $run\$" <<< "$seen" ||
      give_up "qemu ended (status $qemu_status) before the cut after call $run"
  else
    [ -z "$alive" ] || { kill -9 "$guest"; wait "$guest" 2> /dev/null || true; guest=""; }
    [ -n "$qemu_status" ] || give_up "the last check did not end within 300 s"
  fi
  [ -z "$checked" ] || { judge "$checked_cut" "$checked"; [ -n "${MERVOLT_GUEST_KEEP:-}" ] || rm -f "$checked"; }
  if [ "$number" = 0 ]; then
    list_calls
    [ "$calls" -gt 0 ] || give_up "the run made none of the calls the shim counts"
    find_lasting
    echo "$fs: the run's calls:"
    for n in $(seq 1 "$calls"); do echo "  $n: ${label[$n]}"; done
    case $points in
      all) plan+=($(seq 1 "$calls")) ;;
      none) ;;
      *) for n in ${points//,/ }; do
           [[ $n =~ ^[0-9]+$ ]] && [ "$n" -ge 1 ] && [ "$n" -le "$calls" ] ||
             give_up "no call $n to cut after: the run makes $calls"
           plan+=("$n")
         done ;;
    esac
    for extra in $(seq 2 "$random_cuts"); do plan+=(random); done
  fi
  checked=$image checked_cut=$run checked_delay=$delay
  [ "$run" != random ] || checked_cut=random
done

echo "$fs: $failures of $cuts power cuts left the board as no cut may ($boots boots)"
for line in "${summary[@]}"; do echo "FAILED: $line"; done
[ "$failures" -eq 0 ]
