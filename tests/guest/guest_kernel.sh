# Sourced by the guest tests (power_cut_test.sh, share_clients_test.sh): Debian's kernel for a qemu
# guest, the modules a guest loads, each after what it needs, and the static busybox it runs.
#
#   guest_find_kernel            sets kernel_root, vmlinuz and modules; skips where no kernel is unpacked
#   guest_find_tools TOOL:PACKAGE...
#                                skips, naming the package, where a tool is missing; sets busybox,
#                                which must be the static one
#   guest_modules WORK DIR NAME...
#                                copies each module NAME, after what it needs, into DIR; sets loaded
#                                to their file names in the order to load them; skips where one is missing
#   guest_kernel_image WORK      sets kernel to the image to boot
#
# The caller defines skip (prints "SKIPPED: ..." and exits 0). The kernel is Debian's, unpacked from its
# package (linux-image-amd64) into $MERVOLT_GUEST_KERNEL_ROOT (by default /var/cache/mervolt-guest/root);
# .ci/run puts it there. Its modules are loaded with what they need, as its modules.dep (made with
# busybox's depmod where the package has none) and their soft dependencies say.

guest_find_kernel() {
  kernel_root=${MERVOLT_GUEST_KERNEL_ROOT:-/var/cache/mervolt-guest/root}
  vmlinuz=$(ls "$kernel_root"/boot/vmlinuz-* 2>/dev/null | head -n 1 || true)
  [ -n "$vmlinuz" ] || skip "no guest kernel in $kernel_root (Debian's linux-image-amd64, unpacked there as .ci/run does)"
  modules=$(ls -d "$kernel_root"/lib/modules/* | head -n 1)
}

guest_find_tools() {
  local tool
  for tool in qemu-system-x86_64:qemu-system-x86 busybox:busybox-static cpio:cpio md5sum:coreutils "$@"; do
    command -v "${tool%%:*}" > /dev/null || skip "${tool%%:*} is not installed (Debian package ${tool##*:})"
  done
  busybox=$(command -v busybox)
  file -L "$busybox" 2>/dev/null | grep -q "statically linked" || ldd "$busybox" 2>&1 | grep -q "not a dynamic" ||
    skip "busybox is not the static one (Debian package busybox-static)"
}

module_file() {  # a module as insmod takes it, whether the package ships it compressed or not
  case $1 in
    *.xz) xz -d -c "$modules/$1" ;;
    *.zst) zstd -q -d -c "$modules/$1" ;;
    *.gz) gzip -d -c "$modules/$1" ;;
    *) cat "$modules/$1" ;;
  esac
}

needs() {  # a module by name, or an algorithm or device by alias: what it needs, then it
  local name=$1 module=${1//-/_} path dep aliased
  path=$(awk -v module="$module" -F: '$1 ~ /\.ko/ { n = $1; sub(/.*\//, "", n); sub(/\.ko(\..*)?$/, "", n)
                                      gsub(/-/, "_", n); if (n == module) { print $1; exit } }' "$guest_modules_dep")
  if [ -z "$path" ]; then
    # An alias served by the kernel itself needs nothing; else the generic module of those it names.
    tr '\0' '\n' < "$modules/modules.builtin.modinfo" 2> /dev/null | grep -q -E "^[^.]*\.alias=$name$" && return
    aliased=$(awk -v name="$name" '$1 == "alias" && $2 == name { print $3 }' "$guest_modules_dep")
    if [ -n "$aliased" ]; then
      needs "$(echo "$aliased" | grep -m 1 '_generic$' || echo "$aliased" | head -n 1)"
      return
    fi
    grep -q -E "/$module\.ko$" "$modules/modules.builtin" 2> /dev/null && return
    echo "no module $name in the guest kernel (Debian's linux-image-amd64)"
    return 1
  fi
  case " ${load_order[*]} " in *" $path "*) return ;; esac
  # What the module asks for by name once loaded (its soft dependencies), and what it links to.
  for dep in $(module_file "$path" | tr '\0' '\n' | grep -a '^softdep=' | sed -e 's/^softdep=//' -e 's/post:.*//' \
                 -e 's/pre://g' || true); do
    needs "$dep" > /dev/null || true
  done
  for dep in $(awk -v path="$path" -F': *' '$1 == path { print $2; exit }' "$guest_modules_dep"); do
    dep=${dep##*/}
    needs "${dep%%.ko*}" || return 1
  done
  case " ${load_order[*]} " in *" $path "*) ;; *) load_order+=("$path") ;; esac
}

# The modules named and what they need (their dependencies in modules.dep, and their soft ones: the
# algorithms they ask the crypto API for by name, in modules.alias), copied into $2.
guest_modules() {
  local work=$1 into=$2 driver path name
  shift 2
  guest_modules_dep=$work/modules.dep
  if [ -f "$modules/modules.dep" ] && [ -f "$modules/modules.alias" ]; then
    cat "$modules/modules.dep" "$modules/modules.alias" > "$guest_modules_dep"
  else
    "$busybox" depmod -n -b "$kernel_root" "$(basename "$modules")" > "$guest_modules_dep" 2> /dev/null
  fi
  load_order=()
  for driver in "$@"; do
    needs "$driver" > "$work/missing" || skip "$(cat "$work/missing")"
  done
  loaded=""
  mkdir -p "$into"
  for path in "${load_order[@]}"; do
    name=$(basename "${path%%.ko*}").ko
    module_file "$path" > "$into/$name" || skip "the guest kernel's $path could not be unpacked"
    loaded="$loaded $name"
  done
}

# The kernel is booted as the ELF image its bzImage unpacks (through PVH): emulated, its own unpacking takes
# two seconds of every boot. Where xz or PVH is missing, the bzImage itself.
guest_kernel_image() {
  local work=$1 offset
  kernel=$vmlinuz
  offset=$(LC_ALL=C grep -a -b -o -P '\xfd7zXZ\x00' "$vmlinuz" 2> /dev/null | head -n 1 | cut -d : -f 1 || true)
  if [ -n "$offset" ] && command -v xz > /dev/null && grep -q -s '^CONFIG_PVH=y' "$kernel_root"/boot/config-*; then
    tail -c +$((offset + 1)) "$vmlinuz" | xz -d -c > "$work/vmlinux" 2> /dev/null || true  # (what follows is not xz's)
    [ "$(head -c 4 "$work/vmlinux" | od -A n -t x1 | tr -d ' ')" != 7f454c46 ] || kernel=$work/vmlinux
  fi
}
