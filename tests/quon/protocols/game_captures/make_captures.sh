#!/bin/bash
# Re-creates the game fixture captures of this folder with a real program
# between two network namespaces, recorded with tcpdump on the client's side
# of the link:
#   armagetron_query  armagetronad-dedicated answering a server-information
#                     query ("big request": descriptor 53, no data) that a
#                     Python socket sends from the other namespace, as the
#                     game's server browser does
#   armagetron_reply  the same exchange with the query cut out: the
#                     server's answer alone
# Needs root; installs armagetronad-dedicated when it is missing, and skips
# (77) when it cannot.
#   make_captures.sh [OUTPUT_DIR]   (default: this folder)
set -eu

HERE=$(cd "$(dirname "$0")" && pwd)
OUT=${1:-$HERE}
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
# shellcheck source=../../../tools/netns_capture.sh
. "$HERE/../../../tools/netns_capture.sh"

SERVER_PROGRAM=/usr/games/armagetronad-dedicated.real
netns_require_root
[ -x "$SERVER_PROGRAM" ] || netns_install_packages armagetronad-dedicated
netns_install_missing tcpdump:tcpdump ethtool:ethtool
netns_begin

TAG=zg$$
CLIENT=${TAG}c
SERVER=${TAG}s
CLIENT_IP=10.87.0.1
SERVER_IP=10.87.0.2
GAME_PORT=4534
netns_add "$CLIENT" "$SERVER"
netns_link "$CLIENT" "${TAG}a" "$CLIENT_IP" "$SERVER" "${TAG}b" "$SERVER_IP"

# A server of its own folders. It is not told to stay away from the master
# servers: nothing outside the namespaces can be reached anyway.
mkdir -p "$WORK/user" "$WORK/var" "$WORK/config"
netns_spawn "$SERVER" "$SERVER_PROGRAM" --datadir /usr/share/games/armagetronad \
    --configdir /etc/armagetronad --userdatadir "$WORK/user" --userconfigdir "$WORK/config" \
    --vardir "$WORK/var" >"$WORK/server.log" 2>&1
for _ in $(seq 100); do
    ip netns exec "$SERVER" ss -Hun "sport = :$GAME_PORT" | grep -q . && break
    sleep 0.1
done

# ask REQUEST_HEX: sends a request from a fresh socket until an answer
# comes (at most 10 tries, a second apart).
ask() {
    ip netns exec "$CLIENT" /usr/bin/python3 - "$SERVER_IP" "$GAME_PORT" "$1" <<'PYTHON'
import socket
import sys

server = (sys.argv[1], int(sys.argv[2]))
request = bytes.fromhex(sys.argv[3])
with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
    sock.settimeout(1.0)
    for _ in range(10):
        sock.sendto(request, server)
        try:
            sock.recvfrom(65535)
            break
        except socket.timeout:
            continue
PYTHON
}

# An idle server naps and answers the server-information query ("big
# request": descriptor 53, message id 0, no data words, sender id 0) only
# once a "small request" (descriptor 52), as a server browser sends first,
# has woken it. The wake-up is not recorded.
ask 0034000000000000
netns_record "$OUT/armagetron_query.pcap" "$CLIENT" "${TAG}a" "udp port $GAME_PORT" \
    ask 0035000000000000
tcpdump -r "$OUT/armagetron_query.pcap" -w "$OUT/armagetron_reply.pcap" "src host $SERVER_IP" \
    2>/dev/null

echo "captures written to $OUT"
