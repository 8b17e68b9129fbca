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

HERE=$(cd "$(dirname "$0")" && pwd)
OUT=$(cd "${1:-$HERE}" && pwd)
. "$HERE/../../../tools/netns_capture.sh"

TAG=zrisk$$
CLIENT_NS=${TAG}c
SERVER_NS=${TAG}s
CLIENT=10.77.0.1
SERVER=10.77.0.2
PY=/usr/bin/python3

netns_begin
netns_add "$CLIENT_NS" "$SERVER_NS"
netns_link "$CLIENT_NS" "${TAG}a" "$CLIENT" "$SERVER_NS" "${TAG}b" "$SERVER"
# Neighbours known in advance: no ARP in the captures.
ip netns exec "$CLIENT_NS" ping -c 1 -W 2 "$SERVER" >/dev/null

# record <file> <display filter> <command...>: runs the command while
# tcpdump records on the client's side, then keeps the packets that match
# the filter (tshark), so that each capture holds one flow.
record() {
    local file=$1 filter=$2
    shift 2
    netns_record_start "$WORK/all.pcap" "$CLIENT_NS" "${TAG}a" ip
    # The capture socket needs a moment after the banner.
    sleep 1
    "$@" || true
    netns_record_stop
    tshark -r "$WORK/all.pcap" -Y "$filter" -F pcap -w "$OUT/$file" 2>/dev/null
    rm -f "$WORK/all.pcap"
}

# capture <file> <display filter> <command...>: the command in the client
# namespace, recorded.
capture() {
    local file=$1 filter=$2
    shift 2
    record "$file" "$filter" ip netns exec "$CLIENT_NS" "$@"
}

capture curl_refused.pcap "tcp.port == 8081" curl -s -m 5 "http://$SERVER:8081/"

netns_spawn "$SERVER_NS" "$PY" -m http.server 8080 --bind "$SERVER" >/dev/null 2>&1
netns_wait_tcp "$CLIENT_NS" "$SERVER" 8080
capture curl_ordinary.pcap "tcp.port == 8080" curl -s -o /dev/null -m 5 "http://$SERVER:8080/"

capture udp_unanswered.pcap "udp.port == 9999 && !icmp" bash -c \
    "exec 3>/dev/udp/$SERVER/9999; for i in 1 2 3; do echo ping >&3; sleep 0.2; done"

# probe <flags> <port>: one TCP segment with these flags from the client.
probe() {
    ip netns exec "$CLIENT_NS" "$PY" -c "from scapy.all import IP, TCP, send
send(IP(dst='$SERVER')/TCP(sport=45678, dport=$2, flags='$1', seq=1000), verbose=0)"
}

capture_probe() {
    record "$1" "tcp.port == $3" probe "$2" "$3"
}

capture_probe kernel_null_scan.pcap "" 8081
capture_probe kernel_xmas_scan.pcap FPU 8081
capture_probe kernel_fin_scan.pcap F 8081
capture_probe kernel_null_scan_open.pcap "" 8080
