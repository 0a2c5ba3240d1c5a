#!/usr/bin/env bash
# Power cuts on a board's disk, FAT as the kernel's vfat driver keeps it or
# ext4: a Linux guest under qemu runs mervolt on a board on that disk and is
# cut off (qemu killed) 0.5 to 3 seconds after the run ended 0. Whatever the
# guest had not yet written to its disk is lost, as in a power cut. After each
# cut the disk must be sound (its fsck finds nothing but the cut itself) and
# both bulletins whole and from that run.
#
#   power_cut_test.sh MERVOLT EXAMPLES WORK vfat|ext4 [CUTS]
#
# The guest's kernel is Debian's, unpacked from its package (linux-image-amd64)
# into $MERVOLT_GUEST_KERNEL_ROOT (by default /var/cache/mervolt-guest/root);
# .ci/run puts it there. A missing piece skips the test and names its package.
set -euo pipefail
mervolt=$(realpath "$1") examples=$(realpath "$2") work=$(realpath -m "$3") fs=$4 cuts=${5:-8}

skip() { echo "SKIPPED: $*"; exit 0; }
kernel_root=${MERVOLT_GUEST_KERNEL_ROOT:-/var/cache/mervolt-guest/root}
vmlinuz=$(ls "$kernel_root"/boot/vmlinuz-* 2>/dev/null | head -n 1 || true)
[ -n "$vmlinuz" ] || skip "no guest kernel in $kernel_root (Debian's linux-image-amd64, unpacked there as .ci/run does)"
modules=$(ls -d "$kernel_root"/lib/modules/* | head -n 1)
for tool in qemu-system-x86_64:qemu-system-x86 busybox:busybox-static mcopy:mtools mkfs.vfat:dosfstools \
            fsck.fat:dosfstools debugfs:e2fsprogs cpio:cpio; do
  command -v "${tool%%:*}" > /dev/null || skip "${tool%%:*} is not installed (Debian package ${tool##*:})"
done
busybox=$(command -v busybox)
file -L "$busybox" 2>/dev/null | grep -q "statically linked" || ldd "$busybox" 2>&1 | grep -q "not a dynamic" ||
  skip "busybox is not the static one (Debian package busybox-static)"
accel=tcg  # (KVM inside a virtual machine may hang the guest at boot)

rm -rf "$work"
mkdir -p "$work/initramfs"/{bin,dev,proc,mnt,modules}
trap 'kill -9 $(jobs -p) 2> /dev/null || true; [ -n "${MERVOLT_GUEST_KEEP:-}" ] || rm -rf "$work"' EXIT

# The guest: busybox, mervolt with the libraries it loads, the drivers of a virtio disk and of FAT.
cp "$busybox" "$work/initramfs/bin/busybox"
for applet in sh mount insmod sleep ls; do ln -s busybox "$work/initramfs/bin/$applet"; done
cp "$mervolt" "$work/initramfs/bin/mervolt"
for library in $(ldd "$mervolt" | grep -o '/[^ ]*'); do
  mkdir -p "$work/initramfs$(dirname "$library")"
  cp -L "$library" "$work/initramfs$library"
done
drivers="virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci virtio_blk"
drivers="$drivers fat vfat nls_cp437 nls_ascii crc16 mbcache crc32c_generic libcrc32c jbd2 ext4"
for driver in $drivers; do
  found=$(find "$modules" -name "$driver.ko" | head -n 1)
  [ -n "$found" ] && cp "$found" "$work/initramfs/modules/"
done
cat > "$work/initramfs/init" <<GUEST
#!/bin/sh
mount -t proc proc /proc
mount -t devtmpfs dev /dev
for driver in $drivers; do [ -f /modules/\$driver.ko ] && insmod /modules/\$driver.ko; done
for wait in 1 2 3 4 5 6 7 8 9 10; do [ -b /dev/vda ] && break; sleep 1; done
mount -t $fs /dev/vda /mnt || echo GUEST-NO-DISK
cd /mnt && /bin/mervolt 10 header.ans header.asc > /dev/null 2>&1
echo "GUEST-RUN-ENDED \$?"
sleep 3600
GUEST
chmod +x "$work/initramfs/init"
(cd "$work/initramfs" && find . | cpio -o -H newc --quiet) | gzip > "$work/initrd.gz"

# What the run is to write, from the build machine's own run of the same board.
mkdir "$work/expected"
cp "$examples/USERS.DAT" "$examples/header.ans" "$examples/header.asc" "$work/expected/"
(cd "$work/expected" && "$mervolt" 10 header.ans header.asc > /dev/null 2>&1) || { echo "the build machine's run failed"; exit 1; }

# The disk, made, checked and read on the build machine without mounting it.
export MTOOLS_SKIP_CHECK=1
make_disk() {
  local image=$1
  shift
  if [ "$fs" = vfat ]; then
    mkfs.vfat -C "$image" 8192 > /dev/null
    mcopy -i "$image" "$@" ::
  else
    truncate -s 16M "$image"
    mkfs.ext4 -q -F "$image"
    for file in "$@"; do debugfs -w -R "write $file $(basename "$file")" "$image" > /dev/null 2>&1; done
  fi
}
# What the disk's fsck finds beyond what any cut leaves (FAT's dirty bit, ext4's journal to replay).
check_disk() {
  if [ "$fs" = vfat ]; then
    fsck.fat -n "$1" 2>&1 | grep -v -e '^fsck.fat ' -e 'Dirty bit' -e 'removing dirty bit' -e '^$' \
      -e 'Leaving filesystem unchanged' -e "^$1: " || true
  else
    e2fsck -fy "$1" > "$work/fsck" 2>&1; [ $? -le 1 ] || cat "$work/fsck"
  fi
}
copy_out() {
  if [ "$fs" = vfat ]; then
    mcopy -n -i "$1" "::$2" "$3" 2> /dev/null || true
  else
    debugfs -R "dump /$2 $3" "$1" > /dev/null 2>&1 || true
  fi
}

failures=0
for cut in $(seq 1 "$cuts"); do
  image=$work/board.img
  rm -f "$image"
  printf 'old colour' > "$work/ZANDRIK.ANS"
  printf 'old plain' > "$work/ZANDRIK.ASC"
  make_disk "$image" "$examples/USERS.DAT" "$examples/header.ans" "$examples/header.asc" "$work/ZANDRIK.ANS" \
    "$work/ZANDRIK.ASC"
  # Each cut's guest writes a console of its own, so that no text of an earlier cut is ever read as this one's.
  console=$work/console.$cut
  rm -f "$console"
  qemu-system-x86_64 -machine accel=$accel -m 256 -nographic -no-reboot -kernel "$vmlinuz" \
    -initrd "$work/initrd.gz" -append "console=ttyS0 quiet panic=-1" \
    -drive "file=$image,format=raw,if=virtio,cache=writeback" > "$console" 2>&1 < /dev/null &
  guest=$!
  # Booted by emulation (TCG): a few seconds here, minutes on a slow, busy machine. The run's status is
  # taken from one read of the console, and only once its line is whole (a character follows the digits:
  # the serial line comes in pieces).
  ended=""
  for wait in $(seq 1 3000); do
    alive=$(kill -0 "$guest" 2> /dev/null && echo yes || true)
    ended=$(grep -a -z -o 'GUEST-RUN-ENDED [0-9][0-9]*[^0-9]' "$console" 2> /dev/null | tr -d '\0' || true)
    [ -z "$ended" ] && [ -n "$alive" ] || break
    sleep 0.1
  done
  if [ -z "$ended" ]; then
    if [ -z "$alive" ]; then
      status=0; wait "$guest" || status=$?
      echo "cut $cut: qemu ended (status $status) before the run in the guest ended:"
    else
      echo "cut $cut: the run in the guest did not end within 300 s:"
    fi
    tail -n 20 "$console"; exit 1
  fi
  status=${ended#GUEST-RUN-ENDED }
  status=${status%%[!0-9]*}
  if [ "$status" != 0 ]; then
    echo "cut $cut: the run in the guest did not end 0 (it ended $status):"; tail -n 20 "$console"; exit 1
  fi
  delay=$((500 + RANDOM % 2500))
  sleep "$((delay / 1000)).$(printf '%03d' $((delay % 1000)))"
  kill -9 "$guest"; wait "$guest" 2> /dev/null || true
  found=$(check_disk "$image")
  lost=""
  for bulletin in ZANDRIK.ANS ZANDRIK.ASC; do
    rm -f "$work/got"
    copy_out "$image" "$bulletin" "$work/got"
    cmp -s "$work/got" "$work/expected/$bulletin" || lost="$lost $bulletin"
  done
  if [ -z "$found$lost" ]; then
    echo "cut $cut, ${delay} ms after the run ended: both bulletins whole and new"
  else
    failures=$((failures + 1))
    echo "cut $cut, ${delay} ms after the run ended: not as the run left them:$lost"
    [ -z "$found" ] || echo "fsck.fat: $found"
  fi
done
echo "$fs: $failures of $cuts power cuts lost a bulletin"
[ "$failures" -eq 0 ]
