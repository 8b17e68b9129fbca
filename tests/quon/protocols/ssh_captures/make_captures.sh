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
#   openssh_mtu1500  ssh against sshd over a link of the usual 1,500-byte
#                    MTU: the client's KEXINIT (about 1,500 bytes) takes
#                    two segments
#   dbclient_late_server
#                    dropbear's client (it sends its KEXINIT without waiting
#                    for the server's line) against sshd behind a relay that
#                    holds the server's first bytes for 300 ms, as a slow
#                    server would: the client's KEXINIT comes before the
#                    server's line
# The link's MTU is 9000 for the others, so that each KEXINIT travels in one
# segment. Needs root; installs
# openssh-server, dropbear-bin and python3-paramiko when they are missing
# and skips (77) when it cannot.
#   make_captures.sh [OUTPUT_DIR]   (default: this folder)
set -eu

HERE=$(cd "$(dirname "$0")" && pwd)
OUT=${1:-$HERE}
mkdir -p "$OUT"
. "$HERE/../../../tools/netns_capture.sh"
netns_require_root
netns_install_missing ssh:openssh-client ssh-keygen:openssh-client tcpdump:tcpdump \
    sshd:openssh-server dropbear:dropbear-bin dropbearkey:dropbear-bin dbclient:dropbear-bin \
    tc:iproute2 ethtool:ethtool
# paramiko is a module, not a program: asked for by its package's name.
/usr/bin/python3 -c 'import paramiko' 2>/dev/null || netns_install_missing paramiko:python3-paramiko
SSHD=$(command -v sshd)
DROPBEAR=$(command -v dropbear)
DBCLIENT=$(command -v dbclient)

TAG=zh$$
CLIENT=${TAG}c
SERVER=${TAG}s
SERVER_IP=10.78.0.2

netns_begin
netns_add "$CLIENT" "$SERVER"
netns_link "$CLIENT" "${TAG}a" 10.78.0.1 "$SERVER" "${TAG}b" "$SERVER_IP"
ip -n "$CLIENT" link set "${TAG}a" mtu 9000
ip -n "$SERVER" link set "${TAG}b" mtu 9000

# Keys of this run only: the client's, and the servers' host keys. The
# servers see the client's public key through files of their own.
ssh-keygen -q -t ed25519 -N '' -f "$WORK/client_key"
ssh-keygen -q -t ed25519 -N '' -f "$WORK/host_ed25519"
mkdir -m 700 -p "$WORK/home/.ssh"
cp "$WORK/client_key.pub" "$WORK/home/.ssh/authorized_keys"
chmod 600 "$WORK/home/.ssh/authorized_keys"
dropbearkey -t ed25519 -f "$WORK/dropbear_ed25519" >/dev/null 2>&1
dropbearkey -y -f "$WORK/dropbear_ed25519" | grep '^ssh-' >>"$WORK/home/.ssh/authorized_keys"
mkdir -p /run/sshd

# sshd_config [EXTRA LINE]: a configuration of its own, nothing from /etc.
sshd_config() {
    cat >"$WORK/sshd_config" <<EOF
ListenAddress ${LISTEN_ADDRESS:-$SERVER_IP}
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
    netns_spawn "$SERVER" "$@" 2>>"$WORK/server.log" >&2
    SERVER_PID=$NETNS_LAST_PID
    netns_wait_tcp "$CLIENT" "$SERVER_IP" 22
    sleep 0.2
}

# capture NAME COMMAND...: the command in the client namespace, recorded
# into NAME.pcap (only connections after the readiness probe: tcpdump
# starts after it).
capture() {
    local name=$1
    shift
    netns_record "$OUT/$name.pcap" "$CLIENT" "${TAG}a" "tcp port 22" ip netns exec "$CLIENT" "$@"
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
netns_stop "$SERVER_PID"

sshd_config "Ciphers +3des-cbc"
start_server "$SSHD" -D -e -f "$WORK/sshd_config"
capture openssh_3des timeout 20 ssh "${SSH_OPTIONS[@]}" -c 3des-cbc "root@$SERVER_IP" true
netns_stop "$SERVER_PID"

# dropbear reads the user's own authorized_keys: in a mount namespace of its
# own, root's home is the run's folder.
start_server unshare -m bash -c \
    "mount --bind '$WORK/home' /root && exec '$DROPBEAR' -F -E -s -r '$WORK/dropbear_ed25519' -p '$SERVER_IP:22' -P '$WORK/dropbear.pid'"
capture dropbear timeout 20 ssh "${SSH_OPTIONS[@]}" "root@$SERVER_IP" true
netns_stop "$SERVER_PID"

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
netns_stop "$SERVER_PID"

ip -n "$CLIENT" link set "${TAG}a" mtu 1500
ip -n "$SERVER" link set "${TAG}b" mtu 1500
sshd_config
start_server "$SSHD" -D -e -f "$WORK/sshd_config"
capture openssh_mtu1500 timeout 20 ssh "${SSH_OPTIONS[@]}" "root@$SERVER_IP" true
netns_stop "$SERVER_PID"

LISTEN_ADDRESS=127.0.0.1 sshd_config
netns_spawn "$SERVER" "$SSHD" -D -e -f "$WORK/sshd_config" 2>>"$WORK/server.log" >&2
SSHD_PID=$NETNS_LAST_PID
sleep 0.5
start_server /usr/bin/python3 -c "
import socket, threading, time
def pump(source, target, delay):
    first = True
    while True:
        data = source.recv(65536)
        if not data:
            break
        if first and delay:
            time.sleep(delay)
        first = False
        target.sendall(data)
    target.shutdown(socket.SHUT_WR)
server = socket.create_server(('$SERVER_IP', 22))
while True:
    client, _ = server.accept()
    client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    upstream = socket.create_connection(('127.0.0.1', 22))
    threading.Thread(target=pump, args=(client, upstream, 0), daemon=True).start()
    threading.Thread(target=pump, args=(upstream, client, 0.3), daemon=True).start()
"
# The readiness probe went through the relay too: its held server line is
# written 300 ms later into the closed probe and draws a reset. Let that
# happen before recording, or it is caught as a second SSH flow.
sleep 1.5
capture dbclient_late_server timeout 20 "$DBCLIENT" -y -y -i "$WORK/dropbear_ed25519" \
    "root@$SERVER_IP" true
netns_stop "$SERVER_PID"
netns_stop "$SSHD_PID"

for name in openssh openssh_3des dropbear paramiko silent_server openssh_mtu1500 \
    dbclient_late_server; do
    [ -s "$OUT/$name.pcap" ] || { echo "no capture $name" >&2; exit 1; }
done
echo "captures written to $OUT"
