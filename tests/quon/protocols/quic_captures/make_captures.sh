#!/bin/bash
# Re-creates the QUIC fixture captures of this folder with ngtcp2's example
# client and server (gtlsclient, gtlsserver) between two network
# namespaces, recorded with tcpdump on the client's side:
#   v1                 a version 1 connection to port 4433 and one request
#   negotiation        the client offers the reserved version 0x1a2a3a4a
#                      first; the server answers with Version Negotiation
#                      and the client starts again with version 1
#   port443            a version 1 connection to UDP port 443
#   port443_short      the same capture without its long-header packets
#                      (the packets whose first byte has bit 0x80), as a
#                      capture that starts after the handshake would be
#                      (see the fixed bit below)
# The examples of this ngtcp2 release offer no final version 2 (only a
# draft of it, which is not a version of the dissector's list), so there is
# no version 2 capture. Needs root; installs ngtcp2-client, ngtcp2-server,
# tcpdump and openssl when they are missing and skips (77) when it cannot.
#   make_captures.sh [OUTPUT_DIR]   (default: this folder)
set -eu

HERE=$(cd "$(dirname "$0")" && pwd)
OUT=${1:-$HERE}
mkdir -p "$OUT"
. "$HERE/../../../tools/netns_capture.sh"
netns_require_root
netns_install_missing gtlsclient:ngtcp2-client gtlsserver:ngtcp2-server tcpdump:tcpdump \
    openssl:openssl ethtool:ethtool

TAG=zq$$
CLIENT=${TAG}c
SERVER=${TAG}s
SERVER_IP=10.78.0.2

netns_begin
netns_add "$CLIENT" "$SERVER"
netns_link "$CLIENT" "${TAG}a" 10.78.0.1 "$SERVER" "${TAG}b" "$SERVER_IP"

# A key and a self-signed certificate of this run only, and one small page.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj "/CN=quic.example" -keyout "$WORK/key.pem" -out "$WORK/cert.pem" 2>/dev/null
mkdir -p "$WORK/htdocs"
echo "hello over QUIC" >"$WORK/htdocs/index.html"

# start_server PORT: gtlsserver on SERVER_IP:PORT; UDP gives nothing to
# wait for but the socket, so a moment is allowed for it.
start_server() {
    netns_spawn "$SERVER" gtlsserver -q -d "$WORK/htdocs" "$SERVER_IP" "$1" \
        "$WORK/key.pem" "$WORK/cert.pem" 2>>"$WORK/server.log" >&2
    SERVER_PID=$NETNS_LAST_PID
    sleep 1
}

# capture NAME PORT [CLIENT OPTION...]: one request of the client, recorded
# into NAME.pcap.
capture() {
    local name=$1 port=$2
    shift 2
    netns_record "$OUT/$name.pcap" "$CLIENT" "${TAG}a" "udp port $port" \
        ip netns exec "$CLIENT" timeout 10 gtlsclient -q --exit-on-all-streams-close \
        --timeout=3s "$@" "$SERVER_IP" "$port" "https://quic.example:$port/index.html"
}

start_server 4433
capture v1 4433
capture negotiation 4433 -v 0x1a2a3a4a --preferred-versions v1
netns_stop "$SERVER_PID"

# Both peers allow greasing of the fixed bit (RFC 9287), so once the
# handshake is done each short header carries bit 0x40 or not at random;
# a short header is only recognised with it, and a server packet without
# it ends the test. The port-443 run is repeated until every packet up to
# the client's third short header carries it (and the client's packets end
# in different bytes), so that the copy without long headers shows the
# short-header test; that takes a few dozen runs at most.
start_server 443
made=
for attempt in $(seq 300); do
    capture port443 443
    # Only the short-header packets of the port-443 capture.
    if /usr/bin/python3 - "$OUT/port443.pcap" "$OUT/port443_short.pcap" <<'PY'; then
import sys
from scapy.all import UDP, rdpcap, wrpcap
packets = [p for p in rdpcap(sys.argv[1]) if UDP in p and bytes(p[UDP].payload)[:1] and
           not bytes(p[UDP].payload)[0] & 0x80]
wrpcap(sys.argv[2], packets)
client_tails = []
for packet in packets:
    payload = bytes(packet[UDP].payload)
    if not payload[0] & 0x40:
        sys.exit(1)
    if packet[UDP].dport == 443:
        client_tails.append(payload[-1])
        if len(client_tails) == 3:
            break
sys.exit(0 if len(client_tails) == 3 and client_tails[0] != client_tails[1] != client_tails[2]
         else 1)
PY
        made=$attempt
        break
    fi
done
if [ -z "$made" ]; then
    echo "make_captures.sh: no port-443 run kept the fixed bit on its first short headers" >&2
    exit 1
fi
echo "port443: run $made kept the fixed bit" >&2
netns_stop "$SERVER_PID"
chmod 644 "$OUT"/*.pcap
