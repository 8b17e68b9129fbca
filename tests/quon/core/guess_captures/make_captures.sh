#!/bin/bash
# Re-creates the guessing fixtures of this folder with real programs: dig in
# one network namespace asking dnsmasq in another, over UDP and over TCP, and
# ping between them, each recorded with tcpdump on the client's side. The
# public-address captures are written by make_address_capture.py (scapy; those
# addresses are never sent). Needs root; installs dig and dnsmasq if missing.
#   make_captures.sh [OUTPUT_DIR]   (default: this folder)
set -eu

HERE=$(cd "$(dirname "$0")" && pwd)
OUT=${1:-$HERE}
mkdir -p "$OUT"
[ "$(id -u)" = 0 ] || { echo "needs root" >&2; exit 77; }
if ! command -v dig >/dev/null || ! command -v dnsmasq >/dev/null; then
    flock /tmp/apt.lock apt-get install -y --no-install-recommends bind9-dnsutils dnsmasq-base \
        >/dev/null || { echo "cannot install dig and dnsmasq" >&2; exit 77; }
fi

TAG=zg$$
CLIENT=${TAG}c
SERVER=${TAG}s
SERVER_IP=10.78.0.2
PIDS=()

cleanup() {
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    ip netns del "$CLIENT" 2>/dev/null || true
    ip netns del "$SERVER" 2>/dev/null || true
}
trap cleanup EXIT

ip netns add "$CLIENT"
ip netns add "$SERVER"
ip link add "${TAG}a" netns "$CLIENT" type veth peer name "${TAG}b" netns "$SERVER"
ip -n "$CLIENT" addr add 10.78.0.1/24 dev "${TAG}a"
ip -n "$SERVER" addr add "$SERVER_IP/24" dev "${TAG}b"
for ns in "$CLIENT" "$SERVER"; do ip -n "$ns" link set lo up; done
ip -n "$CLIENT" link set "${TAG}a" up
ip -n "$SERVER" link set "${TAG}b" up

# A resolver that knows one name and asks nobody else.
ip netns exec "$SERVER" dnsmasq --no-daemon --no-resolv --no-hosts --port=53 \
    --listen-address="$SERVER_IP" --bind-interfaces \
    --address=/www.example.test/192.0.2.80 --pid-file= >/dev/null 2>&1 &
PIDS+=($!)
sleep 0.5

# capture NAME FILTER COMMAND...: one client command recorded into NAME.pcap.
capture() {
    local name=$1 filter=$2
    shift 2
    ip netns exec "$CLIENT" tcpdump -i "${TAG}a" -U -s 0 -w "$OUT/$name.pcap" "$filter" 2>/dev/null &
    local dump=$!
    sleep 0.5
    ip netns exec "$CLIENT" "$@" >/dev/null
    sleep 0.5
    kill -INT "$dump"
    wait "$dump" || true
}

capture dns_udp "port 53" dig +notcp +tries=1 @"$SERVER_IP" www.example.test A
capture dns_tcp "port 53" dig +tcp +tries=1 @"$SERVER_IP" www.example.test A
capture ping icmp ping -c 2 -i 0.2 "$SERVER_IP"

/usr/bin/python3 "$HERE/make_address_capture.py" "$OUT"
echo "captures written to $OUT"
