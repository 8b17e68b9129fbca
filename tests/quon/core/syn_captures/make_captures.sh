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
. "$HERE/../../../tools/netns_capture.sh"
netns_require_root
netns_install_missing curl:curl tcpdump:tcpdump tshark:tshark

"$PY" "$HERE/make_os_syns.py" "$OUT/os_syns.pcap"

TAG=zs$$
CLIENT_NS=${TAG}c
SERVER_NS=${TAG}s
CLIENT=10.79.0.1
SERVER=10.79.0.2

netns_begin
netns_add "$CLIENT_NS" "$SERVER_NS"
for ns in "$CLIENT_NS" "$SERVER_NS"; do
    ip netns exec "$ns" sysctl -qw net.ipv4.tcp_fastopen=3
done
netns_link "$CLIENT_NS" "${TAG}a" "$CLIENT" "$SERVER_NS" "${TAG}b" "$SERVER"
ip -n "$CLIENT_NS" link set "${TAG}a" mtu 1500
ip -n "$SERVER_NS" link set "${TAG}b" mtu 1500
# Neighbours known in advance: no ARP in the captures.
ip netns exec "$CLIENT_NS" ping -c 1 -W 2 "$SERVER" >/dev/null

# A small HTTP server that accepts Fast Open.
netns_spawn "$SERVER_NS" "$PY" -c "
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
"
netns_wait_tcp "$CLIENT_NS" "$SERVER" 8080
# Forget the cookie the readiness loop may have earned.
ip netns exec "$CLIENT_NS" ip tcp_metrics flush all 2>/dev/null || true

# capture <file> <command...>: runs the command in the client namespace while
# tcpdump records there.
capture() {
    local file=$1
    shift
    netns_record_start "$OUT/$file" "$CLIENT_NS" "${TAG}a" "tcp port 8080"
    # The capture socket needs a moment after the banner.
    sleep 1
    ip netns exec "$CLIENT_NS" "$@" || true
    netns_record_stop
}

capture curl_syn.pcap curl -s -o /dev/null -m 5 "http://$SERVER:8080/"
ip netns exec "$CLIENT_NS" ip tcp_metrics flush all 2>/dev/null || true
capture fastopen.pcap bash -c "curl -s -o /dev/null -m 5 --tcp-fastopen http://$SERVER:8080/a;
    sleep 0.3; curl -s -o /dev/null -m 5 --tcp-fastopen http://$SERVER:8080/b"
echo "wrote os_syns.pcap, curl_syn.pcap and fastopen.pcap in $OUT"
