#!/bin/sh
# Runs OpenSSH's sshd for the SSH tests, in the foreground, on 127.0.0.1 only:
#   test_sshd.sh DIR PORT COMMAND [CONFIG-LINE...]
# Everything it uses is made fresh in DIR (test-only keys, never trusted
# outside a test):
#   host_ed25519(.pub)    the server's host key
#   other_host_ed25519    a second host key, for "the key has changed"
#   id_ed25519(.pub)      the client key sshd accepts
#   known_hosts           the server's key, as a client records it
#   password              the password sshd accepts for the user (mode 600)
# COMMAND is forced for every session; CONFIG-LINEs come first in the
# configuration and so win over its defaults (PasswordAuthentication no).  Passwords are checked through
# pam_wrapper's pam_matrix, so no account of the machine is touched.
set -eu
dir=$1 port=$2 command=$3
shift 3
mkdir -p "$dir"
cd "$dir"
dir=$(pwd)
user=$(id -un)
wrapper=$(find /usr/lib -name libpam_wrapper.so 2>/dev/null | head -n 1)
matrix=$(find /usr/lib -name pam_matrix.so 2>/dev/null | head -n 1)
[ -n "$wrapper" ] && [ -n "$matrix" ] || { echo "test_sshd: pam_wrapper is not installed" >&2; exit 3; }
[ -f host_ed25519 ] || ssh-keygen -q -t ed25519 -N "" -C "wirebar test host" -f host_ed25519
[ -f other_host_ed25519 ] || ssh-keygen -q -t ed25519 -N "" -C "wirebar test host" -f other_host_ed25519
[ -f id_ed25519 ] || ssh-keygen -q -t ed25519 -N "" -C "wirebar test client" -f id_ed25519
cp id_ed25519.pub authorized_keys
printf '[127.0.0.1]:%s %s\n' "$port" "$(cut -d' ' -f1,2 host_ed25519.pub)" > known_hosts
printf 'test-only-%s\n' "$$" > password
chmod 600 password
mkdir -p pam
printf '%s:%s:sshd\n' "$user" "$(cat password)" > passdb
cat > pam/sshd <<PAM
auth     required  $matrix passdb=$dir/passdb
account  required  $matrix passdb=$dir/passdb
password required  $matrix passdb=$dir/passdb
session  required  $matrix passdb=$dir/passdb
PAM
cp pam/sshd pam/other
: > sshd_config
for line in "$@"; do printf '%s\n' "$line" >> sshd_config; done
cat >> sshd_config <<CONF
ListenAddress 127.0.0.1:$port
HostKey $dir/host_ed25519
PidFile none
AuthorizedKeysFile $dir/authorized_keys
StrictModes no
PermitRootLogin yes
PubkeyAuthentication yes
PasswordAuthentication yes
KbdInteractiveAuthentication yes
UsePAM yes
ForceCommand $command
PermitTTY yes
X11Forwarding no
AllowTcpForwarding no
PrintMotd no
LogLevel ERROR
CONF
mkdir -p /run/sshd
exec env LD_PRELOAD="$wrapper" PAM_WRAPPER=1 PAM_WRAPPER_SERVICE_DIR="$dir/pam" \
    /usr/sbin/sshd -D -e -f "$dir/sshd_config"
