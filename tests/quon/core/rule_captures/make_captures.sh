#!/bin/bash
# Records the captures that the protocols-file tests replay through the pcap
# probe, with curl between two network namespaces joined by a veth pair
# (needs root):
#   custom_port.pcap  curl fetching a page from a web server on TCP port 8081
#   host_header.pcap  curl fetching a page on port 80 with the Host header
#                     rules.example.test
# The server's address is 10.78.0.2, the client's 10.78.0.1.
# Usage: make_captures.sh [output folder]
set -eu

HERE=$(cd "$(dirname "$0")" && pwd)
OUT=$(cd "${1:-$HERE}" && pwd)
. "$HERE/../../../tools/netns_capture.sh"

TAG=zrul$$
CLIENT_NS=${TAG}c
SERVER_NS=${TAG}s
CLIENT=10.78.0.1
SERVER=10.78.0.2
PY=/usr/bin/python3

netns_begin
chmod 755 "$WORK"
echo "<html><body>protocols file test page</body></html>" >"$WORK/index.html"
netns_add "$CLIENT_NS" "$SERVER_NS"
netns_link "$CLIENT_NS" "${TAG}a" "$CLIENT" "$SERVER_NS" "${TAG}b" "$SERVER"
# Neighbours known in advance: no ARP in the captures.
ip netns exec "$CLIENT_NS" ping -c 1 -W 2 "$SERVER" >/dev/null

for port in 80 8081; do
    netns_spawn "$SERVER_NS" "$PY" -m http.server "$port" --bind "$SERVER" \
        --directory "$WORK" >/dev/null 2>&1
done
for port in 80 8081; do
    netns_wait_tcp "$CLIENT_NS" "$SERVER" "$port"
done

# capture <file> <display filter> <command...>: runs the command in the
# client namespace while tcpdump records there, then keeps the packets that
# match the filter (tshark), so that each capture holds one flow.
capture() {
    local file=$1 filter=$2
    shift 2
    netns_record_start "$WORK/all.pcap" "$CLIENT_NS" "${TAG}a" ip
    # The capture socket needs a moment after the banner.
    sleep 1
    ip netns exec "$CLIENT_NS" "$@" || true
    netns_record_stop
    tshark -r "$WORK/all.pcap" -Y "$filter" -F pcap -w "$OUT/$file" 2>/dev/null
    rm -f "$WORK/all.pcap"
}

capture custom_port.pcap "tcp.port == 8081" curl -s -o /dev/null -m 5 "http://$SERVER:8081/"
capture host_header.pcap "tcp.port == 80" curl -s -o /dev/null -m 5 \
    -H "Host: rules.example.test" "http://$SERVER/"
echo "captures written to $OUT"
