#!/bin/bash
# Records real traffic for the end-of-classification risk tests between two
# network namespaces joined by a veth pair (needs root):
#   curl_refused.pcap    curl to a closed TCP port (the kernel answers RST)
#   curl_ordinary.pcap   curl fetching a page from a local web server
#   udp_unanswered.pcap  UDP datagrams to a port nobody listens on
#   kernel_*_scan.pcap   NULL, XMAS and FIN probes sent with scapy to a closed
#                        port and the kernel's answers; a NULL probe to an
#                        open port, which the kernel ignores
# Usage: make_real_captures.sh [output folder]
set -eu

OUT=$(cd "${1:-$(dirname "$0")}" && pwd)
CLIENT_NS=zrisk_c$$
SERVER_NS=zrisk_s$$
CLIENT=10.77.0.1
SERVER=10.77.0.2
PY=/usr/bin/python3
SERVER_PID=

cleanup() {
    [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null || true
    ip netns del "$CLIENT_NS" 2>/dev/null || true
    ip netns del "$SERVER_NS" 2>/dev/null || true
}
trap cleanup EXIT

ip netns add "$CLIENT_NS"
ip netns add "$SERVER_NS"
ip link add veth_c netns "$CLIENT_NS" type veth peer name veth_s netns "$SERVER_NS"
ip -n "$CLIENT_NS" addr add "$CLIENT/24" dev veth_c
ip -n "$SERVER_NS" addr add "$SERVER/24" dev veth_s
ip -n "$CLIENT_NS" link set veth_c up
ip -n "$SERVER_NS" link set veth_s up
ip -n "$CLIENT_NS" link set lo up
ip -n "$SERVER_NS" link set lo up
# Neighbours known in advance: no ARP in the captures.
ip netns exec "$CLIENT_NS" ping -c 1 -W 2 "$SERVER" >/dev/null

# capture <file> <display filter> <command...>: runs the command in the
# client namespace while tcpdump records there, then keeps the packets that
# match the filter (tshark), so that each capture holds one flow.
capture() {
    local file=$1 filter=$2
    shift 2
    local log raw
    log=$(mktemp)
    raw=$(mktemp -d)
    chmod 777 "$raw"
    ip netns exec "$CLIENT_NS" tcpdump -i veth_c --immediate-mode -U -w "$raw/all.pcap" ip 2>"$log" &
    local dump=$!
    for _ in $(seq 50); do grep -q listening "$log" && break; sleep 0.1; done
    # The capture socket needs a moment after the banner.
    sleep 1
    ip netns exec "$CLIENT_NS" "$@" || true
    sleep 0.5
    kill -INT "$dump"
    wait "$dump" || true
    tshark -r "$raw/all.pcap" -Y "$filter" -F pcap -w "$OUT/$file" 2>/dev/null
    rm -rf "$log" "$raw"
}

capture curl_refused.pcap "tcp.port == 8081" curl -s -m 5 "http://$SERVER:8081/"

ip netns exec "$SERVER_NS" "$PY" -m http.server 8080 --bind "$SERVER" >/dev/null 2>&1 &
SERVER_PID=$!
for _ in $(seq 50); do
    ip netns exec "$CLIENT_NS" curl -s -o /dev/null -m 1 "http://$SERVER:8080/" && break
    sleep 0.1
done
capture curl_ordinary.pcap "tcp.port == 8080" curl -s -o /dev/null -m 5 "http://$SERVER:8080/"

capture udp_unanswered.pcap "udp.port == 9999 && !icmp" bash -c \
    "exec 3>/dev/udp/$SERVER/9999; for i in 1 2 3; do echo ping >&3; sleep 0.2; done"

# probe <flags> <port>: one TCP segment with these flags from the client.
probe() {
    ip netns exec "$CLIENT_NS" "$PY" -c "from scapy.all import IP, TCP, send
send(IP(dst='$SERVER')/TCP(sport=45678, dport=$2, flags='$1', seq=1000), verbose=0)"
}

capture_probe() {
    local file=$1 flags=$2 port=$3
    local log raw
    log=$(mktemp)
    raw=$(mktemp -d)
    chmod 777 "$raw"
    ip netns exec "$CLIENT_NS" tcpdump -i veth_c --immediate-mode -U -w "$raw/all.pcap" ip 2>"$log" &
    local dump=$!
    for _ in $(seq 50); do grep -q listening "$log" && break; sleep 0.1; done
    # The capture socket needs a moment after the banner.
    sleep 1
    probe "$flags" "$port"
    sleep 0.5
    kill -INT "$dump"
    wait "$dump" || true
    tshark -r "$raw/all.pcap" -Y "tcp.port == $port" -F pcap -w "$OUT/$file" 2>/dev/null
    rm -rf "$log" "$raw"
}

capture_probe kernel_null_scan.pcap "" 8081
capture_probe kernel_xmas_scan.pcap FPU 8081
capture_probe kernel_fin_scan.pcap F 8081
capture_probe kernel_null_scan_open.pcap "" 8080
