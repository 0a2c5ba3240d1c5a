# Sourced by the share tests: a Samba server of the test's own on 127.0.0.1:445,
# in the network namespace the test made, which shares the directory WORK/share
# as "board" to guests.
#
#   start_loopback_smbd SMBD WORK [OPTION...]
#
# SMBD is smbd's path; its state, locks and logs go under WORK; each OPTION is a
# further line of the share's section. Sets smbd_pid (smbd in the foreground, so
# that it is smbd's own pid: smbd makes a session and a process group of its
# own, and as it stops it ends its helpers in that group). Skips the test with
# the caller's skip() when the server cannot serve.
start_loopback_smbd() {
  local smbd=$1 work=$2 option
  shift 2
  mkdir -p "$work"/{state,run,log,private,cache,lock}
  {
    cat <<CONF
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
  log file = $work/log/smbd.%m
  ncalrpc dir = $work/run/ncalrpc
[board]
  path = $work/share
  read only = no
  guest ok = yes
CONF
    for option in "$@"; do printf '  %s\n' "$option"; done
  } > "$work/smb.conf"
  "$smbd" -s "$work/smb.conf" -F < /dev/null > "$work/log/smbd.out" 2>&1 &
  smbd_pid=$!
  local wait
  for wait in $(seq 1 50); do smbclient -N //127.0.0.1/board -c ls > /dev/null 2>&1 && break; sleep 0.1; done
  smbclient -N //127.0.0.1/board -c ls > /dev/null 2>&1 ||
    skip "smbd could not serve on 127.0.0.1:445 in the test's network namespace"
}
