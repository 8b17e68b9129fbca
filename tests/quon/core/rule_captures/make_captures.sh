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
[ "$(id -u)" = 0 ] || { echo "needs root" >&2; exit 77; }

OUT=$(cd "${1:-$(dirname "$0")}" && pwd)
TAG=zrul$$
CLIENT_NS=${TAG}c
SERVER_NS=${TAG}s
CLIENT=10.78.0.1
SERVER=10.78.0.2
PY=/usr/bin/python3
PIDS=()
PAGES=$(mktemp -d)
chmod 755 "$PAGES"
echo "<html><body>protocols file test page</body></html>" >"$PAGES/index.html"

cleanup() {
    rm -rf "$PAGES"
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    ip netns del "$CLIENT_NS" 2>/dev/null || true
    ip netns del "$SERVER_NS" 2>/dev/null || true
}
trap cleanup EXIT

ip netns add "$CLIENT_NS"
ip netns add "$SERVER_NS"
ip link add "${TAG}a" netns "$CLIENT_NS" type veth peer name "${TAG}b" netns "$SERVER_NS"
ip -n "$CLIENT_NS" addr add "$CLIENT/24" dev "${TAG}a"
ip -n "$SERVER_NS" addr add "$SERVER/24" dev "${TAG}b"
for ns in "$CLIENT_NS" "$SERVER_NS"; do ip -n "$ns" link set lo up; done
ip -n "$CLIENT_NS" link set "${TAG}a" up
ip -n "$SERVER_NS" link set "${TAG}b" up
# Neighbours known in advance: no ARP in the captures.
ip netns exec "$CLIENT_NS" ping -c 1 -W 2 "$SERVER" >/dev/null

for port in 80 8081; do
    ip netns exec "$SERVER_NS" "$PY" -m http.server "$port" --bind "$SERVER" \
        --directory "$PAGES" >/dev/null 2>&1 &
    PIDS+=($!)
done
for port in 80 8081; do
    for _ in $(seq 50); do
        ip netns exec "$CLIENT_NS" curl -s -o /dev/null -m 1 "http://$SERVER:$port/" && break
        sleep 0.1
    done
done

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
    ip netns exec "$CLIENT_NS" tcpdump -i "${TAG}a" --immediate-mode -U -w "$raw/all.pcap" ip \
        2>"$log" &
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

capture custom_port.pcap "tcp.port == 8081" curl -s -o /dev/null -m 5 "http://$SERVER:8081/"
capture host_header.pcap "tcp.port == 80" curl -s -o /dev/null -m 5 \
    -H "Host: rules.example.test" "http://$SERVER/"
echo "captures written to $OUT"
