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
. "$HERE/../../../tools/netns_capture.sh"
netns_require_root
netns_install_missing dig:bind9-dnsutils dnsmasq:dnsmasq-base

TAG=zg$$
CLIENT=${TAG}c
SERVER=${TAG}s
SERVER_IP=10.78.0.2

netns_begin
netns_add "$CLIENT" "$SERVER"
netns_link "$CLIENT" "${TAG}a" 10.78.0.1 "$SERVER" "${TAG}b" "$SERVER_IP"

# A resolver that knows one name and asks nobody else.
netns_spawn "$SERVER" dnsmasq --no-daemon --no-resolv --no-hosts --port=53 \
    --listen-address="$SERVER_IP" --bind-interfaces \
    --address=/www.example.test/192.0.2.80 --pid-file= >/dev/null 2>&1
sleep 0.5

# capture NAME FILTER COMMAND...: one client command recorded into NAME.pcap.
capture() {
    local name=$1 filter=$2
    shift 2
    netns_record_start "$OUT/$name.pcap" "$CLIENT" "${TAG}a" "$filter"
    ip netns exec "$CLIENT" "$@" >/dev/null
    netns_record_stop
}

capture dns_udp "port 53" dig +notcp +tries=1 @"$SERVER_IP" www.example.test A
capture dns_tcp "port 53" dig +tcp +tries=1 @"$SERVER_IP" www.example.test A
capture ping icmp ping -c 2 -i 0.2 "$SERVER_IP"

/usr/bin/python3 "$HERE/make_address_capture.py" "$OUT"
echo "captures written to $OUT"
