#!/bin/bash
# Re-creates the SSH fixture captures of this folder with real programs
# between two network namespaces joined by a veth link (no segmentation
# offload), recorded with tcpdump on the client's side:
#   openssh          ssh (key, batch mode) against sshd -D -e with its own
#                    configuration
#   openssh_3des     the same with -c 3des-cbc, against an sshd that allows it
#   dropbear         the same client against dropbear -F -E
#   paramiko         a python3-paramiko client (key) against sshd
#   silent_server    ssh against a server that accepts and never answers:
#                    only the client's identification line is sent
# The link's MTU is 9000, so that each KEXINIT (OpenSSH's client offers
# about 1,500 bytes) travels in one segment. Needs root; installs
# openssh-server, dropbear-bin and python3-paramiko when they are missing
# and skips (77) when it cannot.
#   make_captures.sh [OUTPUT_DIR]   (default: this folder)
set -eu

HERE=$(cd "$(dirname "$0")" && pwd)
OUT=${1:-$HERE}
mkdir -p "$OUT"
[ "$(id -u)" = 0 ] || { echo "SKIP: needs root for network namespaces" >&2; exit 77; }
for program in ssh ssh-keygen tcpdump; do
    command -v "$program" >/dev/null || { echo "SKIP: $program missing" >&2; exit 77; }
done
PACKAGES="openssh-server dropbear-bin python3-paramiko ethtool"
SSHD=/usr/sbin/sshd
DROPBEAR=/usr/sbin/dropbear
if [ ! -x "$SSHD" ] || [ ! -x "$DROPBEAR" ] || ! command -v dropbearkey >/dev/null ||
    ! /usr/bin/python3 -c 'import paramiko' 2>/dev/null; then
    # shellcheck disable=SC2086
    flock /tmp/apt.lock apt-get install -y -q --no-install-recommends $PACKAGES >/dev/null 2>&1 ||
        { flock /tmp/apt.lock apt-get update -q >/dev/null 2>&1 &&
          flock /tmp/apt.lock apt-get install -y -q --no-install-recommends $PACKAGES \
              >/dev/null 2>&1; } ||
        { echo "SKIP: cannot install $PACKAGES" >&2; exit 77; }
fi

TAG=zh$$
CLIENT=${TAG}c
SERVER=${TAG}s
SERVER_IP=10.78.0.2
WORK=$(mktemp -d)
SERVER_PID=

cleanup() {
    [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null
    wait 2>/dev/null || true
    ip netns del "$CLIENT" 2>/dev/null || true
    ip netns del "$SERVER" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

ip netns add "$CLIENT"
ip netns add "$SERVER"
ip link add "${TAG}a" netns "$CLIENT" type veth peer name "${TAG}b" netns "$SERVER"
ip -n "$CLIENT" addr add 10.78.0.1/24 dev "${TAG}a"
ip -n "$SERVER" addr add "$SERVER_IP/24" dev "${TAG}b"
for ns in "$CLIENT" "$SERVER"; do
    ip -n "$ns" link set lo up
done
ip -n "$CLIENT" link set "${TAG}a" mtu 9000 up
ip -n "$SERVER" link set "${TAG}b" mtu 9000 up
ip netns exec "$CLIENT" ethtool -K "${TAG}a" tso off gso off gro off >/dev/null 2>&1 || true
ip netns exec "$SERVER" ethtool -K "${TAG}b" tso off gso off gro off >/dev/null 2>&1 || true

# Keys of this run only: the client's, and the servers' host keys. The
# servers see the client's public key through files of their own.
ssh-keygen -q -t ed25519 -N '' -f "$WORK/client_key"
ssh-keygen -q -t ed25519 -N '' -f "$WORK/host_ed25519"
mkdir -m 700 -p "$WORK/home/.ssh"
cp "$WORK/client_key.pub" "$WORK/home/.ssh/authorized_keys"
chmod 600 "$WORK/home/.ssh/authorized_keys"
dropbearkey -t ed25519 -f "$WORK/dropbear_ed25519" >/dev/null 2>&1
mkdir -p /run/sshd

# sshd_config [EXTRA LINE]: a configuration of its own, nothing from /etc.
sshd_config() {
    cat >"$WORK/sshd_config" <<EOF
ListenAddress $SERVER_IP
Port 22
HostKey $WORK/host_ed25519
AuthorizedKeysFile $WORK/home/.ssh/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PidFile none
${1:-}
EOF
}

# start_server COMMAND...: the server in the server namespace, waited for
# until port 22 answers.
start_server() {
    ip netns exec "$SERVER" "$@" </dev/null >>"$WORK/server.log" 2>&1 &
    SERVER_PID=$!
    for _ in $(seq 50); do
        ip netns exec "$CLIENT" bash -c "exec 3<>/dev/tcp/$SERVER_IP/22" 2>/dev/null && break
        sleep 0.1
    done
    sleep 0.2
}

stop_server() {
    kill "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
    SERVER_PID=
}

# capture NAME COMMAND...: the command in the client namespace, recorded
# into NAME.pcap (only connections after the readiness probe: tcpdump
# starts after it).
capture() {
    local name=$1
    shift
    local log="$WORK/$name.tcpdump"
    ip netns exec "$CLIENT" tcpdump -i "${TAG}a" --immediate-mode -U -s 0 -w "$OUT/$name.pcap" \
        "tcp port 22" 2>"$log" &
    local dump=$!
    for _ in $(seq 100); do
        grep -q "listening on" "$log" 2>/dev/null && break
        sleep 0.1
    done
    ip netns exec "$CLIENT" "$@" >>"$WORK/client.log" 2>&1 || true
    sleep 0.5
    kill -INT "$dump"
    wait "$dump" 2>/dev/null || true
}

SSH_OPTIONS=(-i "$WORK/client_key" -o BatchMode=yes -o StrictHostKeyChecking=no
    -o UserKnownHostsFile=/dev/null -o ConnectTimeout=5 -F /dev/null)

sshd_config
start_server "$SSHD" -D -e -f "$WORK/sshd_config"
capture openssh timeout 20 ssh "${SSH_OPTIONS[@]}" "root@$SERVER_IP" true
capture paramiko timeout 20 /usr/bin/python3 -c "
import paramiko
client = paramiko.SSHClient()
client.set_missing_host_key_policy(paramiko.AutoAddPolicy())
client.connect('$SERVER_IP', username='root', key_filename='$WORK/client_key',
               allow_agent=False, look_for_keys=False, timeout=5)
client.exec_command('true')[1].channel.recv_exit_status()
client.close()
"
stop_server

sshd_config "Ciphers +3des-cbc"
start_server "$SSHD" -D -e -f "$WORK/sshd_config"
capture openssh_3des timeout 20 ssh "${SSH_OPTIONS[@]}" -c 3des-cbc "root@$SERVER_IP" true
stop_server

# dropbear reads the user's own authorized_keys: in a mount namespace of its
# own, root's home is the run's folder.
start_server unshare -m bash -c \
    "mount --bind '$WORK/home' /root && exec '$DROPBEAR' -F -E -s -r '$WORK/dropbear_ed25519' -p '$SERVER_IP:22' -P '$WORK/dropbear.pid'"
capture dropbear timeout 20 ssh "${SSH_OPTIONS[@]}" "root@$SERVER_IP" true
stop_server

# A server that takes the connection and says nothing; the client gives up
# after its timeout.
start_server /usr/bin/python3 -c "
import socket, time
server = socket.create_server(('$SERVER_IP', 22))
while True:
    connection, _ = server.accept()
    connection.settimeout(4)
    try:
        while connection.recv(4096):
            pass
    except OSError:
        pass
    connection.close()
"
capture silent_server timeout 3 ssh "${SSH_OPTIONS[@]}" "root@$SERVER_IP" true
stop_server

for name in openssh openssh_3des dropbear paramiko silent_server; do
    [ -s "$OUT/$name.pcap" ] || { echo "no capture $name" >&2; exit 1; }
done
echo "captures written to $OUT"
