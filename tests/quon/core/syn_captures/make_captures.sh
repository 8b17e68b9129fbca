#!/bin/bash
# Re-creates the SYN fixtures of this folder: os_syns.pcap with scapy
# (make_os_syns.py), and with real programs between two network namespaces
# joined by a veth (MTU 1500), recorded with tcpdump on the client's side:
#   curl_syn.pcap   one plain curl request, so the kernel's own SYN;
#   fastopen.pcap   two `curl --tcp-fastopen` requests to a server that
#                   enables TCP Fast Open, with net.ipv4.tcp_fastopen=3 on
#                   both sides: the first SYN asks for a cookie, the second
#                   carries it.
# Needs root, curl, tcpdump and tshark (installs what is missing).
#   make_captures.sh [OUTPUT_DIR]   (default: this folder)
set -eu

HERE=$(cd "$(dirname "$0")" && pwd)
OUT=${1:-$HERE}
PY=/usr/bin/python3
mkdir -p "$OUT"
[ "$(id -u)" = 0 ] || { echo "SKIP: needs root for network namespaces" >&2; exit 77; }
for tool in curl tcpdump tshark; do
    command -v "$tool" >/dev/null && continue
    flock /tmp/apt.lock apt-get install -y --no-install-recommends curl tcpdump tshark >/dev/null ||
        { echo "SKIP: cannot install $tool" >&2; exit 77; }
done

"$PY" "$HERE/make_os_syns.py" "$OUT/os_syns.pcap"

TAG=zs$$
CLIENT_NS=${TAG}c
SERVER_NS=${TAG}s
CLIENT=10.79.0.1
SERVER=10.79.0.2
SERVER_PID=

cleanup() {
    [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null || true
    wait 2>/dev/null || true
    ip netns del "$CLIENT_NS" 2>/dev/null || true
    ip netns del "$SERVER_NS" 2>/dev/null || true
}
trap cleanup EXIT

ip netns add "$CLIENT_NS"
ip netns add "$SERVER_NS"
ip link add veth_c netns "$CLIENT_NS" type veth peer name veth_s netns "$SERVER_NS"
ip -n "$CLIENT_NS" addr add "$CLIENT/24" dev veth_c
ip -n "$SERVER_NS" addr add "$SERVER/24" dev veth_s
for ns in "$CLIENT_NS" "$SERVER_NS"; do
    ip -n "$ns" link set lo up
    ip netns exec "$ns" sysctl -qw net.ipv4.tcp_fastopen=3
done
ip -n "$CLIENT_NS" link set veth_c up mtu 1500
ip -n "$SERVER_NS" link set veth_s up mtu 1500
# Neighbours known in advance: no ARP in the captures.
ip netns exec "$CLIENT_NS" ping -c 1 -W 2 "$SERVER" >/dev/null

# A small HTTP server that accepts Fast Open.
ip netns exec "$SERVER_NS" "$PY" -c "
import socket
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.setsockopt(socket.IPPROTO_TCP, socket.TCP_FASTOPEN, 16)
server.bind(('$SERVER', 8080))
server.listen(16)
while True:
    connection, _ = server.accept()
    connection.recv(4096)
    connection.sendall(b'HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nok\n')
    connection.close()
" &
SERVER_PID=$!
for _ in $(seq 50); do
    ip netns exec "$CLIENT_NS" curl -s -o /dev/null -m 1 "http://$SERVER:8080/" && break
    sleep 0.1
done
# Forget the cookie the readiness loop may have earned.
ip netns exec "$CLIENT_NS" ip tcp_metrics flush all 2>/dev/null || true

# capture <file> <command...>: runs the command in the client namespace while
# tcpdump records there.
capture() {
    local file=$1
    shift
    local log raw
    log=$(mktemp)
    raw=$(mktemp -d)
    chmod 777 "$raw"
    ip netns exec "$CLIENT_NS" tcpdump -i veth_c --immediate-mode -U -w "$raw/all.pcap" \
        tcp port 8080 2>"$log" &
    local dump=$!
    for _ in $(seq 50); do grep -q listening "$log" && break; sleep 0.1; done
    # The capture socket needs a moment after the banner.
    sleep 1
    ip netns exec "$CLIENT_NS" "$@" || true
    sleep 0.5
    kill -INT "$dump"
    wait "$dump" || true
    cp "$raw/all.pcap" "$OUT/$file"
    rm -rf "$log" "$raw"
}

capture curl_syn.pcap curl -s -o /dev/null -m 5 "http://$SERVER:8080/"
ip netns exec "$CLIENT_NS" ip tcp_metrics flush all 2>/dev/null || true
capture fastopen.pcap bash -c "curl -s -o /dev/null -m 5 --tcp-fastopen http://$SERVER:8080/a;
    sleep 0.3; curl -s -o /dev/null -m 5 --tcp-fastopen http://$SERVER:8080/b"
echo "wrote os_syns.pcap, curl_syn.pcap and fastopen.pcap in $OUT"
