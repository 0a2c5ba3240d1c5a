# Sourced by the sshfs test and the sshfs bench: an SSH server of their own on
# 127.0.0.1:22, in the network namespace they made, which serves SFTP to the
# client key WORK/client_key alone.
#
#   start_loopback_sshd WORK
#
# The keys, the configuration and sshd's output go under WORK (its log/ must
# exist). Sets sshd_pid: sshd leads a process group of its own (setsid), its
# sessions in it, so that it is stopped by its pid. Skips with the caller's
# skip() when the server cannot serve.
start_loopback_sshd() {
  local work=$1 wait
  ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
  ssh-keygen -q -t ed25519 -N '' -f "$work/client_key"
  cat > "$work/sshd_config" <<CONF
ListenAddress 127.0.0.1:22
HostKey $work/host_key
AuthorizedKeysFile $work/client_key.pub
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PidFile $work/sshd.pid
Subsystem sftp internal-sftp
CONF
  setsid /usr/sbin/sshd -D -e -f "$work/sshd_config" < /dev/null > "$work/log/sshd.out" 2>&1 &
  sshd_pid=$!
  for wait in $(seq 1 50); do (exec 3<> /dev/tcp/127.0.0.1/22) 2> /dev/null && break; sleep 0.1; done
  (exec 3<> /dev/tcp/127.0.0.1/22) 2> /dev/null || skip "sshd could not serve on 127.0.0.1:22 in the test's network namespace"
}
