#!/usr/bin/env bash
# A board directory on a share, reached through the Linux kernel's own
# clients in qemu guests (Debian's kernel: cifs.ko, nfsv4.ko, nfsd.ko):
#
#   cifs        one guest mounts a Samba share with the kernel's CIFS client
#               (SMB 3.0); the smbd runs here, in the test's network namespace,
#               and the guest reaches it at 10.0.2.2 through qemu's user
#               network, qemu itself running in that namespace;
#   nfs         one guest serves a tmpfs with its kernel's nfsd (NFSv4 alone:
#               no rpcbind) and mounts it over its own loopback;
#   nodes_cifs  two guests, two nodes of one board, mount the one Samba share;
#   nodes_nfs   two guests on a virtual network of their own (qemu's socket
#               network over the namespace's loopback): the first serves NFS
#               and mounts its own export, the second mounts it.
#
# In each, for every mount of the board and for the server's own disk beside
# a mount (the share's directory here for Samba, the export in the serving
# guest for NFS):
#   - one run writes both bulletins byte for byte as the same run on a disk
#     of the build machine (the first mount alone);
#   - ROUNDS rounds (10 by default) of two runs, one of the top 10 and one of
#     the top 12, at two places: at the same moment in odd rounds, the second
#     a random part of a run later in even ones. Both end 0, and the two
#     bulletins in place are one run's, never the colour bulletin of one
#     beside the plain bulletin of the other; the rounds in which one run
#     waited for the other are counted;
#   - held rounds, each way round: the first run is held (hold_shim.cpp) right
#     after its colour bulletin is in place, with the lock held; the second,
#     started then, must say it waits ("Another run is at work in this
#     directory") and must not end while the first is held; once let go, both
#     end 0 and the second run's pair is in place;
#   - after every round the server's directory holds the board's files alone:
#     no lock file, no temporary file left.
# Each broken round is reported with what each run said, and the test fails.
#
#   share_clients_test.sh MERVOLT SHIM EXAMPLES WORK CASE [ROUNDS]
#
# SHIM is the hold shim (libhold_shim.so). Runs as root in a network namespace
# of its own (the script starts itself again under unshare -n): smbd, the
# qemu processes and their sockets are all in it, and are stopped by their
# pids. The guests get their commands on a second serial port and write what
# they see on the first, a file here. A missing piece skips the test and
# names its package. MERVOLT_GUEST_KEEP=1 keeps WORK.
set -euo pipefail
[ $# -ge 5 ] || { echo "usage: $0 MERVOLT SHIM EXAMPLES WORK CASE [ROUNDS]" >&2; exit 2; }
mervolt=$(realpath "$1") shim=$(realpath "$2") examples=$(realpath "$3") work=$(realpath -m "$4") case=$5
rounds=${6:-10}
PATH=$PATH:/usr/sbin:/sbin

case $case in
  # The client's SMB 3 ciphers, gcm(aes) and ccm(aes), are made of templates that the crypto API asks
  # modprobe for, which the guest has not: ctr and ghash come along.
  cifs | nodes_cifs) share=cifs tools="smbd:samba smbclient:smbclient" drivers="virtio_pci virtio_net ctr ghash_generic cifs" ;;
  nfs) share=nfs tools="rpc.nfsd:nfs-kernel-server rpc.mountd:nfs-kernel-server exportfs:nfs-kernel-server"
       drivers="nfsd nfsv4" ;;
  nodes_nfs) share=nfs tools="rpc.nfsd:nfs-kernel-server rpc.mountd:nfs-kernel-server exportfs:nfs-kernel-server"
             drivers="virtio_pci virtio_net nfsd nfsv4" ;;
  *) echo "no such case: $case (cifs, nfs, nodes_cifs, nodes_nfs)" >&2; exit 2 ;;
esac
case $case in nodes_*) nodes=(a b) ;; *) nodes=(a) ;; esac

skip() { echo "SKIPPED: $*"; exit 0; }
[ "$(id -u)" = 0 ] || skip "needs root for a network namespace"
. "$(dirname "$0")/guest_kernel.sh"
guest_find_kernel
guest_find_tools unshare:util-linux $tools
# The loopback of a new namespace starts down; iproute2's ip or busybox's brings it up.
if command -v ip > /dev/null; then ip=(ip); else ip=("$busybox" ip); fi
accel=tcg  # (KVM inside a virtual machine may hang the guest at boot)

# The namespace is the script's own when it differs from the one it was started in.
if [ -z "${MERVOLT_SHARES_STARTED_IN:-}" ] || [ "$(readlink /proc/self/ns/net)" = "$MERVOLT_SHARES_STARTED_IN" ]; then
  unshare -n true 2> /dev/null || skip "unshare -n could not make a network namespace here"
  MERVOLT_SHARES_STARTED_IN=$(readlink /proc/self/ns/net) exec unshare -n -- bash "$0" "$mervolt" "$shim" \
    "$examples" "$work" "$case" "$rounds"
fi
"${ip[@]}" link set lo up 2> /dev/null || skip "${ip[*]} could not bring up the loopback in the test's network namespace"

rm -rf "$work"
mkdir -p "$work"/initramfs/{bin,dev,proc,sys,mnt,export,tmp,modules,board,etc} "$work/log"
declare -A guest_pid=() control=() drain=()
smbd_pid=""
# smbd leads a process group of its own, its helpers in it: it is stopped by its pid, then awaited
# until its group is empty.
stop_smbd() {
  kill "$smbd_pid" 2> /dev/null || true
  wait "$smbd_pid" 2> /dev/null || true
  for wait in $(seq 1 50); do kill -0 -- "-$smbd_pid" 2> /dev/null || return 0; sleep 0.1; done
}
cleanup() {
  local node
  for node in "${!guest_pid[@]}"; do
    [ "$node" = host ] || { kill -9 "${guest_pid[$node]}" 2> /dev/null && wait "${guest_pid[$node]}" 2> /dev/null; } || true
  done
  for node in "${!drain[@]}"; do kill "${drain[$node]}" 2> /dev/null && wait "${drain[$node]}" 2> /dev/null || true; done
  [ -z "$smbd_pid" ] || stop_smbd
  [ -n "${MERVOLT_GUEST_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

guest_modules "$work" "$work/initramfs/modules" $drivers

# The board, and what each run of it writes on this machine's disk: the top 10 and the top 12. The
# share starts with the bulletins of the top 40, which no run of a round writes.
for top in 10 12 40; do
  mkdir "$work/expected.$top"
  cp -p "$examples/USERS.DAT" "$examples/header.ans" "$examples/header.asc" "$work/expected.$top/"
  (cd "$work/expected.$top" && "$mervolt" "$top" header.ans header.asc > /dev/null 2>&1) ||
    { echo "the build machine's run of the top $top failed"; exit 1; }
done
cp -p "$work/expected.40"/* "$work/initramfs/board/"
md5() { md5sum < "$1" | cut -d ' ' -f 1; }
declare -A whose=()
for top in 10 12 40; do
  whose[ANS.$(md5 "$work/expected.$top/ZANDRIK.ANS")]=$top whose[ASC.$(md5 "$work/expected.$top/ZANDRIK.ASC")]=$top
done

# The guest: busybox, mervolt and the shim with the libraries they load; for NFS, the server's tools.
cp "$busybox" "$work/initramfs/bin/busybox"
ln -s busybox "$work/initramfs/bin/sh"
cp "$mervolt" "$work/initramfs/bin/mervolt"
cp "$shim" "$work/initramfs/bin/hold_shim.so"
programs=("$mervolt" "$shim")
if [ "$share" = nfs ]; then
  for tool in rpc.nfsd rpc.mountd exportfs; do
    cp "$(command -v "$tool")" "$work/initramfs/bin/$tool"
    programs+=("$(command -v "$tool")")
  done
fi
for library in $(for program in "${programs[@]}"; do ldd "$program"; done | grep -o '/[^ ]*' | sort -u); do
  mkdir -p "$work/initramfs$(dirname "$library")"
  cp -L "$library" "$work/initramfs$library"
done
printf '127.0.0.1 localhost\n10.9.0.1 node-a\n10.9.0.2 node-b\n' > "$work/initramfs/etc/hosts"
printf 'root:x:0:0:root:/:/bin/sh\nnobody:x:65534:65534:nobody:/:/bin/sh\n' > "$work/initramfs/etc/passwd"
printf 'root:x:0:\nnogroup:x:65534:\n' > "$work/initramfs/etc/group"
echo "/export *(rw,sync,no_subtree_check,no_root_squash,insecure,fsid=0)" > "$work/initramfs/etc/exports"

# Told by the kernel's command line: mervolt_node, the guest's name (a or b: its host name is node-a or
# node-b); mervolt_share, cifs or nfs; mervolt_net, user (qemu's user network, the host at 10.0.2.2), nodes
# (the socket network: node-a at 10.9.0.1, node-b at 10.9.0.2) or none; mervolt_serve, 1 for the guest
# that serves NFS. It then takes commands on its second serial port, a line each, "SEQ COMMAND ID DIR
# TOP HOLD .", "-" for an argument a command has not: SEQ counts them from 1, and the line ends in " ."
# (a line the guest's shell read only in part is no command). It says GUEST-GOT SEQ for each, and does
# each once, however often it is sent:
#   start ID DIR TOP HOLD  starts a run of the top TOP in DIR (/mnt, the mount; /export, the NFS
#                          server's own disk), held after its colour bulletin where HOLD is hold; says
#                          GUEST-HELD ID once held, GUEST-WAITING ID once it says it waits, and
#                          GUEST-ENDED ID STATUS MS as it ends, MS the milliseconds it took
#   release ID             lets the held run ID go on
#   said ID                writes what the run ID said, a line each, as GUEST-SAID ID LINE
#   pair N DIR             GUEST-PAIR N MD5-OF-ZANDRIK.ANS MD5-OF-ZANDRIK.ASC, from DIR
#   left N DIR             GUEST-LEFT N and each name in DIR besides the board's own, as NAME(SIZE_bytes)
#   reset N DIR            puts the top 40's bulletins back in DIR; GUEST-RESET N
#   end                    unmounts the share (GUEST-UNMOUNTED or GUEST-UNMOUNT-FAILED) and stops
cat > "$work/initramfs/init" <<GUEST
#!/bin/sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tmpfs tmp /tmp
for module in $loaded; do insmod /modules/\$module || echo "GUEST-NO-MODULE \$module"; done
hostname node-\$mervolt_node
ip link set lo up
fail() { echo "GUEST-FAILED \$*"; dmesg | tail -n 15 | sed 's/^/GUEST-LOG /'; sleep 3600; }
if [ "\$mervolt_net" != none ]; then
  for wait in \$(seq 1 100); do [ -e /sys/class/net/eth0 ] && break; sleep 0.1; done
  if [ "\$mervolt_net" = user ]; then address=10.0.2.15/24; else address=10.9.0.\$([ \$mervolt_node = a ] && echo 1 || echo 2)/24; fi
  ip addr add \$address dev eth0 && ip link set eth0 up || fail "no network"
fi
if [ "\$mervolt_share" = cifs ]; then
  mount -t cifs //10.0.2.2/board /mnt -o vers=3.0,username=sysop,password=board,uid=0,gid=0 ||
    fail "the Samba share would not mount"
else
  server=10.9.0.1 self=10.9.0.\$([ \$mervolt_node = a ] && echo 1 || echo 2)
  [ "\$mervolt_net" = nodes ] || server=127.0.0.1 self=127.0.0.1
  if [ "\${mervolt_serve:-}" = 1 ]; then
    mount -t tmpfs export /export && cp -p /board/* /export/ || fail "no export"
    mkdir -p /var/lib/nfs /run
    mount -t nfsd nfsd /proc/fs/nfsd || fail "nfsd would not mount"
    exportfs -r > /tmp/exportfs 2>&1 || { cat /tmp/exportfs; fail "exportfs"; }
    rpc.mountd -N 2 -N 3 > /tmp/mountd 2>&1 || { cat /tmp/mountd; fail "rpc.mountd"; }
    rpc.nfsd -N 3 -V 4 --port 2049 --grace-time 10 --lease-time 10 8 > /tmp/nfsd 2>&1 ||
      { cat /tmp/nfsd; fail "rpc.nfsd"; }
    echo GUEST-SERVING
  fi
  for wait in \$(seq 1 100); do
    mount -t nfs4 -o vers=4.2,addr=\$server,clientaddr=\$self \$server:/ /mnt 2> /tmp/mount && break
    sleep 0.3
  done
  grep -q " /mnt nfs4 " /proc/mounts || { cat /tmp/mount; fail "the NFS export would not mount"; }
  # A new server opens no file until its grace period (10 s) is over: the runs start after it.
  cat /mnt/header.ans > /dev/null || fail "the NFS export could not be read"
fi
echo "GUEST-MOUNTED \$(grep ' /mnt ' /proc/mounts)"
stty -F /dev/ttyS1 raw -echo
echo GUEST-READY
watch() {  # \$1 the run: says once it is held, once it waits, and that it ended
  held="" waiting=""
  while [ ! -e /tmp/ended.\$1 ]; do
    [ -n "\$held" ] || [ ! -e /tmp/held.\$1 ] || { held=1; echo "GUEST-HELD \$1"; }
    [ -n "\$waiting" ] || ! grep -q "Another run is at work" /tmp/said.\$1 || { waiting=1; echo "GUEST-WAITING \$1"; }
    sleep 0.05
  done
  [ -n "\$waiting" ] || ! grep -q "Another run is at work" /tmp/said.\$1 || echo "GUEST-WAITING \$1"
  echo "GUEST-ENDED \$1 \$(cat /tmp/ended.\$1)"
}
exec 3< /dev/ttyS1
last=0
while read -r seq command id dir top hold end <&3; do
  case \$seq in '' | *[!0-9]*) continue ;; esac
  case \$command in start | release | said | pair | left | reset | end) ;; *) continue ;; esac
  [ "\$end" = . ] || continue
  echo "GUEST-GOT \$seq"
  [ "\$seq" -gt "\$last" ] || continue
  last=\$seq
  case \$command in
    start)
      : > /tmp/said.\$id
      began=\$(cut -d ' ' -f 1 /proc/uptime)
      (cd \$dir && if [ "\$hold" = hold ]; then
         MERVOLT_HOLD_UNTIL=/tmp/go.\$id MERVOLT_HOLD_LOG=/tmp/held.\$id LD_PRELOAD=/bin/hold_shim.so \\
           /bin/mervolt \$top header.ans header.asc > /tmp/said.\$id 2>&1
       else
         /bin/mervolt \$top header.ans header.asc > /tmp/said.\$id 2>&1
       fi; status=\$?; now=\$(cut -d ' ' -f 1 /proc/uptime)
       echo \$status \$(( (\${now%.*}\${now#*.} - \${began%.*}\${began#*.}) * 10 )) > /tmp/ended.\$id.new
       mv /tmp/ended.\$id.new /tmp/ended.\$id) &
      watch \$id & ;;
    release) touch /tmp/go.\$id ;;
    said) sed "s/^/GUEST-SAID \$id /" /tmp/said.\$id ;;
    pair) echo "GUEST-PAIR \$id \$(md5sum < \$dir/ZANDRIK.ANS | cut -d ' ' -f 1) \$(md5sum < \$dir/ZANDRIK.ASC | cut -d ' ' -f 1)" ;;
    left) echo "GUEST-LEFT \$id" \$(cd \$dir && for name in \$(ls -A | grep -v -x -e USERS.DAT -e ZANDRIK.ANS -e ZANDRIK.ASC -e header.ans -e header.asc); do
            echo "\$name(\$(stat -c %s \$name)_bytes)"; done) ;;
    reset) cp /board/ZANDRIK.ANS /board/ZANDRIK.ASC \$dir/ && echo "GUEST-RESET \$id" ;;
    end) if umount /mnt; then echo GUEST-UNMOUNTED; else echo GUEST-UNMOUNT-FAILED; fi; break ;;
  esac
done
sync
poweroff -f
GUEST
chmod +x "$work/initramfs/init"
(cd "$work/initramfs" && find . | cpio -o -H newc --quiet) | gzip -1 > "$work/initrd.gz"
guest_kernel_image "$work"

# smbd, for the Samba cases, with Samba's defaults as a board's server has them; its guest account is
# root, so that the files a guest makes there are the account's that the runs on the server's disk use.
if [ "$share" = cifs ]; then
  mkdir -p "$work/share"
  chmod 777 "$work/share"
  cp -p "$work/initramfs/board"/* "$work/share/"
  . "$(dirname "$0")/../shares/loopback_smbd.sh"
  start_loopback_smbd "$(command -v smbd)" "$work"
fi

# Boots guest $1 with the kernel's command line $2 and qemu's network options after it.
boot() {
  local node=$1 arguments=$2
  shift 2
  rm -f "$work/console.$node" "$work/control.$node".{in,out}
  mkfifo "$work/control.$node.in" "$work/control.$node.out"
  qemu-system-x86_64 -machine accel=$accel -m 384 -smp 1 -display none -monitor none -no-reboot \
    -kernel "$kernel" -initrd "$work/initrd.gz" \
    -append "console=ttyS0 loglevel=3 panic=-1 mervolt_node=$node $arguments" \
    -serial "file:$work/console.$node" -serial "pipe:$work/control.$node" "$@" \
    < /dev/null > "$work/log/qemu.$node" 2>&1 &
  guest_pid[$node]=$!
  local fd
  exec {fd}<> "$work/control.$node.in"
  control[$node]=$fd
  # Whatever the guest writes back on the control port is read and dropped, so that its pipe never fills.
  cat 0<> "$work/control.$node.out" > /dev/null &
  drain[$node]=$!
}
# What guest $1's console says, its whole lines alone, with no carriage returns: the serial line comes
# in pieces, and a line is read only once its end has come.
console() {
  local text=""
  IFS= read -r -d '' text < <(tr -d '\0\r' 2> /dev/null < "$work/console.$1") || true
  if [[ $text != *$'\n' ]]; then
    if [[ $text == *$'\n'* ]]; then text=${text%$'\n'*}$'\n'; else text=""; fi
  fi
  printf '%s' "$text"
}
# Waits up to $3 seconds for a whole line of guest $1's console matching the extended regular
# expression $2 (from its start), and leaves it in $line; false where none came or qemu ended.
await() {
  local node=$1 pattern=$2 limit=$3 tenth
  for tenth in $(seq 0 $((limit * 10))); do
    line=$(console "$node" | grep -a -E -m 1 "^($pattern)\$" || true)
    [ -z "$line" ] || return 0
    kill -0 "${guest_pid[$node]}" 2> /dev/null || return 1
    [ "$tenth" = $((limit * 10)) ] || sleep 0.1
  done
  return 1
}
# Sends guest $1 the command $2 at once (send), and again until the guest says it has it (confirm, for
# every command sent since the last): a line on the serial port can be lost when a child of the guest's
# shell ends while the shell reads it. tell does both.
declare -A sent=()
pending=()
send() {
  local node=$1 words=($2) seq
  seq=$((${sent[$1]:-0} + 1))
  sent[$node]=$seq
  while [ ${#words[@]} -lt 5 ]; do words+=(-); done
  pending+=("$node $seq ${words[*]}")
  echo "$seq ${words[*]} ." >&"${control[$node]}"
}
confirm() {
  local one fields tries wait
  for one in "${pending[@]}"; do
    fields=($one)
    for tries in $(seq 1 20); do
      for wait in $(seq 1 30); do
        console "${fields[0]}" | grep -a -q -x "GUEST-GOT ${fields[1]}" && continue 3
        sleep 0.01
      done
      kill -0 "${guest_pid[${fields[0]}]}" 2> /dev/null || break
      echo "${fields[*]:1} ." >&"${control[${fields[0]}]}"
    done
    give_up "node-${fields[0]} did not take the command ${fields[*]:2}"
  done
  pending=()
}
tell() { send "$1" "$2"; confirm; }
give_up() {  # the guests did not go as planned: what their consoles said, and the test ends
  local node
  echo "$case: $1"
  for node in "${nodes[@]}"; do echo "--- node-$node:"; console "$node" | grep -a -v '^GUEST-SAID ' | tail -n 30; done
  exit 1
}

network=()
case $case in
  cifs | nodes_cifs) net=user ;;
  nfs) net=none ;;
  nodes_nfs) net=nodes ;;
esac
started=$SECONDS
for node in "${nodes[@]}"; do
  case $net in
    user) network=(-netdev "user,id=net0" -device "virtio-net-pci,netdev=net0") ;;
    none) network=(-nic none) ;;
    nodes) network=(-netdev "socket,id=net0,$([ "$node" = a ] && echo listen || echo connect)=127.0.0.1:4049"
                    -device "virtio-net-pci,netdev=net0,mac=52:54:00:4d:56:0$([ "$node" = a ] && echo 1 || echo 2)") ;;
  esac
  serve=0
  [ "$share" != nfs ] || [ "$node" != a ] || serve=1
  boot "$node" "mervolt_share=$share mervolt_net=$net mervolt_serve=$serve" "${network[@]}"
  # The second NFS node mounts the first's export: the first serves before it boots.
  if [ "$case" = nodes_nfs ] && [ "$node" = a ]; then
    await a "GUEST-SERVING|GUEST-FAILED.*" 600 || give_up "node-a did not start its NFS server"
    [ "$line" = GUEST-SERVING ] || give_up "node-a: ${line#GUEST-FAILED }"
  fi
done
for node in "${nodes[@]}"; do
  await "$node" "GUEST-READY|GUEST-FAILED.*" 600 || give_up "node-$node did not mount the share"
  [ "$line" = GUEST-READY ] || give_up "node-$node: ${line#GUEST-FAILED }"
  console "$node" | grep -a -o 'GUEST-MOUNTED.*' | sed "s/^GUEST-MOUNTED /node-$node mounts: /"
done
echo "$case: booted and mounted in $((SECONDS - started)) s"

# Milliseconds since the epoch.
now_ms() { local now=${EPOCHREALTIME/[.,]/}; echo $((10#$now / 1000)); }

# The server's own disk, for Samba: runs here in the share's directory, which say what they see in
# console.host as a guest does on its console.
guest_pid[host]=$$
: > "$work/console.host"
host_start() {  # $1 the run, $2 the top, $3 hold or free
  local id=$1 top=$2 hold=$3 began
  : > "$work/said.$id"
  began=$(now_ms)
  (cd "$work/share" && if [ "$hold" = hold ]; then
     MERVOLT_HOLD_UNTIL=$work/go.$id MERVOLT_HOLD_LOG=$work/held.$id LD_PRELOAD=$shim \
       "$mervolt" "$top" header.ans header.asc > "$work/said.$id" 2>&1
   else
     "$mervolt" "$top" header.ans header.asc > "$work/said.$id" 2>&1
   fi; status=$?; echo "$status $(($(now_ms) - began))" > "$work/ended.$id.new"
   mv "$work/ended.$id.new" "$work/ended.$id") < /dev/null &
  (held="" waiting=""
   while [ ! -e "$work/ended.$id" ]; do
     [ -n "$held" ] || [ ! -e "$work/held.$id" ] || { held=1; echo "GUEST-HELD $id" >> "$work/console.host"; }
     [ -n "$waiting" ] || ! grep -q "Another run is at work" "$work/said.$id" ||
       { waiting=1; echo "GUEST-WAITING $id" >> "$work/console.host"; }
     sleep 0.05
   done
   [ -n "$waiting" ] || ! grep -q "Another run is at work" "$work/said.$id" || echo "GUEST-WAITING $id" >> "$work/console.host"
   echo "GUEST-ENDED $id $(cat "$work/ended.$id")" >> "$work/console.host") < /dev/null &
}

# A place a run is at: NODE:DIR, a guest's mount (a:/mnt), or the server's own disk (host:share for
# Samba, a:/export for NFS). Runs are told apart by their ids, one for each in the whole test.
server_place=$([ "$share" = cifs ] && echo host:share || echo a:/export)
start() {  # $1 the place, $2 the run, $3 the top, $4 hold or free; confirm follows
  local node=${1%%:*} dir=${1#*:}
  if [ "$node" = host ]; then host_start "$2" "$3" "$4"; else send "$node" "start $2 $dir $3 $4"; fi
}
release() {
  local node=${1%%:*}
  if [ "$node" = host ]; then touch "$work/go.$2"; else tell "$node" "release $2"; fi
}
# The functions that tell a guest something run in the script's own shell, never in a subshell (a
# pipeline, $(...)), which would lose count of what was sent: each leaves its answer in a variable.
said() {  # what run $2 at place $1 said, in $words_said, for a report
  local node=${1%%:*}
  if [ "$node" = host ]; then words_said=$(sed "s/^/    /" "$work/said.$2")
  else
    tell "$node" "said $2"
    sleep 1
    words_said=$(console "$node" | grep -a "^GUEST-SAID $2 " | sed "s/^GUEST-SAID $2 /    /" || true)
    [ -n "$words_said" ] || words_said="    (nothing: node-$node did not answer)"
  fi
}
# The server's view of the board: whose each bulletin is (the top's of the run that wrote it), what
# else the directory holds, and the old bulletins put back.
asked=0
server_says() {  # $1 pair, left or reset: leaves the answer in $line
  asked=$((asked + 1))
  if [ "$share" = cifs ]; then
    case $1 in
      pair) line="GUEST-PAIR $asked $(md5 "$work/share/ZANDRIK.ANS") $(md5 "$work/share/ZANDRIK.ASC")" ;;
      left) line="GUEST-LEFT $asked $(cd "$work/share" && for name in $(ls -A | grep -v -x -e USERS.DAT \
                                         -e ZANDRIK.ANS -e ZANDRIK.ASC -e header.ans -e header.asc); do
                                         echo "$name($(stat -c %s "$name")_bytes)"; done | paste -s -d ' ')" ;;
      reset) cp "$work/initramfs/board/ZANDRIK.ANS" "$work/initramfs/board/ZANDRIK.ASC" "$work/share/" ;;
    esac
  else
    tell a "$1 $asked /export"
    await a "GUEST-${1^^} $asked( .*)?" 120 || give_up "node-a did not answer $1"
  fi
}
of_run() { if [ -n "$1" ]; then echo "the top $1's"; else echo "neither run's"; fi; }
pair_of() {  # $pair_is: "10" or "12" where both bulletins in place are that run's; else what each is
  server_says pair
  local fields=($line) ans asc
  ans=${whose[ANS.${fields[2]}]:-} asc=${whose[ASC.${fields[3]}]:-}
  if [ -n "$ans" ] && [ "$ans" = "$asc" ]; then pair_is=$ans; return; fi
  pair_is="ZANDRIK.ANS $(of_run "$ans"), ZANDRIK.ASC $(of_run "$asc")"
}
left_behind() {  # $gone: what the directory holds besides the board's own once the runs have let go
  local tries fields
  for tries in $(seq 1 30); do
    server_says left
    fields=($line)
    gone=$(echo "${fields[*]:2}" | sed -e 's/_bytes/ bytes/g' -e 's/(/ (/g')
    [ -n "$gone" ] || return 0
    sleep 1
  done
}

failures=0 summary=()
broke() {  # $1 what broke in round $round
  failures=$((failures + 1))
  summary+=("$round: $1")
  echo "$round: BROKEN: $1"
}
# Waits for run $2 at place $1 to end; leaves its status in $status ("" where it did not end).
ended() {
  status=""
  await "${1%%:*}" "GUEST-ENDED $2 [0-9]+ [0-9]+" "${3:-180}" || return 1
  local fields=($line)
  status=${fields[2]} took=${fields[3]}
}
# The same, where a run that does not end leaves the board to no later run: what the runs of the
# round ($3...: place, run) said, and the test ends.
must_end() {
  local place=$1 id=$2
  shift 2
  ended "$place" "$id" && return 0
  broke "the run at $place did not end within 180 s"
  report_runs "$@"
  server_says left
  local fields=($line)
  echo "  the directory holds besides the board's files: ${fields[*]:2}" | sed -e 's/_bytes/ bytes/g' -e 's/(/ (/g'
  for line in "${summary[@]}"; do echo "FAILED: $line"; done
  give_up "the runs after it could only wait for it"
}
waited() { console "${1%%:*}" | grep -a -q -x "GUEST-WAITING $2"; }
report_runs() {  # what each run of the round said
  local place id
  while [ $# -ge 2 ]; do
    place=$1 id=$2
    shift 2
    echo "  the run at $place said (after its banner):"
    said "$place" "$id"
    echo "$words_said" | tail -n +10
  done
}

# Two runs at places $1 and $2, $3 rounds: every pair in place one run's. In odd rounds they start at
# the same moment; in even ones the second starts later, by a random part of the time the first run of
# the round before took ($run_ms), so that each part of the first run meets it in some round.
free_rounds() {
  local first=$1 second=$2 count=$3 n x y pair_is statuses waits=0 one delay
  for n in $(seq 1 "$count"); do
    runs=$((runs + 1)) x=r${runs}x y=r${runs}y delay=0
    [ $((n % 2)) = 1 ] || delay=$((RANDOM % run_ms))
    round="$case, $first and $second, $([ "$delay" = 0 ] && echo "at once" || echo "$delay ms apart"), round $n"
    server_says reset
    start "$first" "$x" 10 free
    [ "$delay" = 0 ] || sleep "$((delay / 1000)).$(printf %03d $((delay % 1000)))"
    start "$second" "$y" 12 free
    confirm
    must_end "$first" "$x" "$first" "$x" "$second" "$y"
    statuses=$status run_ms=$((took > 0 ? took : 1))
    must_end "$second" "$y" "$first" "$x" "$second" "$y"
    statuses="$statuses $status"
    one=""
    if waited "$first" "$x"; then one="the top 10's waited"; fi
    if waited "$second" "$y"; then one="${one:+$one, }the top 12's waited"; fi
    [ -z "$one" ] || waits=$((waits + 1))
    pair_of
    left_behind
    if [ "$statuses" != "0 0" ]; then broke "the runs ended $statuses"; report_runs "$first" "$x" "$second" "$y"
    elif [ "$pair_is" != 10 ] && [ "$pair_is" != 12 ]; then
      broke "a mixed pair: $pair_is (${one:-neither run waited})"
      report_runs "$first" "$x" "$second" "$y"
    elif [ -n "$gone" ]; then broke "left in the directory: $gone"
    else echo "$round: the top $pair_is's pair (${one:-neither run waited})"
    fi
  done
  echo "$case, $first and $second: one run waited in $waits of $count rounds"
}

# A run at $1 held with the lock, the other at $2 started meanwhile: it waits, and ends after.
held_round() {
  local first=$1 second=$2 x y pair_is gone failures_before=$failures
  runs=$((runs + 1)) x=h${runs}x y=h${runs}y
  round="$case, $first held, $second meanwhile"
  server_says reset
  start "$first" "$x" 10 hold
  confirm
  if ! await "${first%%:*}" "GUEST-HELD $x|GUEST-ENDED $x .*" 300 || [ "$line" != "GUEST-HELD $x" ]; then
    broke "the run at $first was not held (${line:-nothing came in 300 s})"
    release "$first" "$x"
    must_end "$first" "$x" "$first" "$x"
    return
  fi
  start "$second" "$y" 12 free
  confirm
  if ! await "${second%%:*}" "GUEST-WAITING $y|GUEST-ENDED $y .*" 120; then
    broke "the run at $second neither waited nor ended in 120 s"
  elif [ "$line" != "GUEST-WAITING $y" ]; then
    local fields=($line)
    broke "the run at $second did not wait: it ended ${fields[2]} while the run at $first held the directory"
  else
    # It waits, and does not end while the first is held.
    sleep 3
    ! ended "$second" "$y" 0 || broke "the run at $second ended $status while the run at $first was held"
  fi
  release "$first" "$x"
  must_end "$first" "$x" "$first" "$x" "$second" "$y"
  [ "$status" = 0 ] || broke "the run at $first ended $status"
  must_end "$second" "$y" "$first" "$x" "$second" "$y"
  [ "$status" = 0 ] || broke "the run at $second ended $status"
  pair_of
  left_behind
  case $pair_is in
    12) ;;
    10) broke "the first run's pair in place, not the second's" ;;
    *) broke "a mixed pair: $pair_is" ;;
  esac
  [ -z "$gone" ] || broke "left in the directory: $gone"
  [ "$failures" != "$failures_before" ] || echo "$round: waited, then the second run's pair"
}

# One run: the bulletins as this machine's disk has them, byte for byte.
runs=0
round="$case, one run at a:/mnt"
start a:/mnt one 10 free
confirm
must_end a:/mnt one a:/mnt one
run_ms=$((took > 0 ? took : 1))
[ "$status" = 0 ] || { broke "the run ended $status"; report_runs a:/mnt one; }
pair_of
left_behind
if [ "$pair_is" != 10 ]; then broke "not the bulletins the same run writes on this machine's disk: $pair_is"
elif [ -n "$gone" ]; then broke "left in the directory: $gone"
else echo "$round: both bulletins as on this machine's disk, in $run_ms ms"
fi

case $case in
  cifs | nfs) free_rounds a:/mnt a:/mnt "$rounds"; held_round a:/mnt a:/mnt
              free_rounds a:/mnt "$server_place" "$rounds"; held_round a:/mnt "$server_place"
              held_round "$server_place" a:/mnt ;;
  nodes_cifs) free_rounds a:/mnt b:/mnt "$rounds"; held_round a:/mnt b:/mnt; held_round b:/mnt a:/mnt ;;
  nodes_nfs) free_rounds a:/mnt b:/mnt "$rounds"; held_round a:/mnt b:/mnt; held_round b:/mnt a:/mnt
             free_rounds b:/mnt "$server_place" "$rounds"; held_round b:/mnt "$server_place"
             held_round "$server_place" b:/mnt ;;
esac

# The guests unmount the share, which must let go, and stop: the last first, so that the NFS server
# is there while its client unmounts.
for node in $(printf '%s\n' "${nodes[@]}" | sort -r); do
  tell "$node" end
  await "$node" "GUEST-UNMOUNTED|GUEST-UNMOUNT-FAILED" 120 && [ "$line" = GUEST-UNMOUNTED ] ||
    broke "node-$node could not unmount the share"
  for wait in $(seq 1 100); do kill -0 "${guest_pid[$node]}" 2> /dev/null || break; sleep 0.1; done
done
echo "$case: $failures broken, $runs rounds and one run, in $((SECONDS - started)) s"
for line in "${summary[@]}"; do echo "FAILED: $line"; done
[ "$failures" -eq 0 ]
