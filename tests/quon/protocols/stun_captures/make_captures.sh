#!/bin/bash
# Re-creates the STUN and TURN fixture captures of this folder with real
# programs between two network namespaces joined by a veth link, recorded
# with tcpdump on the client's side. The server namespace runs coturn's
# turnserver (long-term credentials: user alice, realm zolt.example) and
# turnutils_peer, which echoes what the relay sends it.
#   turn_udp        turnutils_uclient over UDP: Allocate (401 with the
#                   realm, then the authenticated request), permissions, a
#                   channel bind and relayed data as ChannelData
#   turn_udp_send   the same with Send and Data indications instead of
#                   channels (-s)
#   turn_tcp        turnutils_uclient over TCP (messages back to back on
#                   the stream, without RFC 4571 framing)
#   binding         turnutils_stunclient: Binding requests with RFC 5780's
#                   attributes and their responses
#   classic         stun (stun-client): classic Binding requests without
#                   the magic cookie
# Needs root; installs coturn and stun-client when they are missing.
#   make_captures.sh [OUTPUT_DIR]   (default: this folder)
set -eu

HERE=$(cd "$(dirname "$0")" && pwd)
OUT=${1:-$HERE}
mkdir -p "$OUT"
. "$HERE/../../../tools/netns_capture.sh"
netns_require_root
command -v tcpdump >/dev/null || { echo "SKIP: tcpdump missing" >&2; exit 77; }
netns_install_missing turnserver:coturn turnutils_uclient:coturn stun:stun-client

TAG=zs$$
CLIENT=${TAG}c
SERVER=${TAG}s
CLIENT_IP=10.81.0.1
SERVER_IP=10.81.0.2
# A second server address, so that the RFC 5780 tests have an alternate
# address to name in OTHER-ADDRESS.
SERVER_IP2=10.81.0.3

netns_begin
netns_add "$CLIENT" "$SERVER"
netns_link "$CLIENT" "${TAG}a" "$CLIENT_IP" "$SERVER" "${TAG}b" "$SERVER_IP"
ip netns exec "$SERVER" ip addr add "$SERVER_IP2/24" dev "${TAG}b"

netns_spawn "$SERVER" turnserver -n --no-cli --no-tls --no-dtls --log-file=stdout \
    --listening-ip="$SERVER_IP" --listening-ip="$SERVER_IP2" --relay-ip="$SERVER_IP" \
    --listening-port=3478 --lt-cred-mech --user=alice:secret --realm=zolt.example \
    --allowed-peer-ip="$SERVER_IP" --pidfile="$WORK/turnserver.pid" >"$WORK/turnserver.log" 2>&1
netns_spawn "$SERVER" turnutils_peer -L "$SERVER_IP" -p 3480 >/dev/null 2>&1
netns_wait_tcp "$CLIENT" "$SERVER_IP" 3478

# capture NAME FILTER COMMAND...: the command in the client namespace,
# recorded into NAME.pcap.
capture() {
    local name=$1 filter=$2
    shift 2
    netns_record "$OUT/$name.pcap" "$CLIENT" "${TAG}a" "$filter" \
        timeout 20 ip netns exec "$CLIENT" "$@"
}

UCLIENT=(turnutils_uclient -u alice -w secret -n 4 -l 120 -z 50 -c -e "$SERVER_IP" -r 3480)
capture turn_udp "udp port 3478" "${UCLIENT[@]}" "$SERVER_IP"
capture turn_udp_send "udp port 3478" "${UCLIENT[@]}" -s "$SERVER_IP"
capture turn_tcp "tcp port 3478" "${UCLIENT[@]}" -t "$SERVER_IP"
# The client's padding test sends a datagram larger than the link's MTU;
# its fragments are left out (the first one alone is no whole datagram).
capture binding "udp port 3478 and (ip[6:2] & 0x3fff) == 0" turnutils_stunclient "$SERVER_IP"
capture classic "udp port 3478" stun "$SERVER_IP" 0

echo "captures in $OUT"
