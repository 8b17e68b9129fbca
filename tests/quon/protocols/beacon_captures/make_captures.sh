#!/bin/bash
# Re-creates the device-discovery fixture captures of this folder with
# Debian's programs between two network namespaces joined by a veth link,
# recorded with tcpdump on the client's side:
#   wsd_wsdd     wsdd announcing itself (Hello, over IPv4 and IPv6) in one
#                namespace, and wsdd in discovery mode searching (Probe)
#                from the other, which the first answers (ProbeMatches,
#                unicast)
#   bjnp_probe   the BJNP backend of cups-backend-bjnp run without
#                arguments, its discovery mode: it broadcasts its probes on
#                every interface
# Needs root; installs the programs when they are missing, and skips (77)
# when it cannot.
#   make_captures.sh [OUTPUT_DIR]   (default: this folder)
set -eu

HERE=$(cd "$(dirname "$0")" && pwd)
OUT=${1:-$HERE}
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
. "$HERE/../../../tools/netns_capture.sh"
netns_require_root
BJNP=/usr/lib/cups/backend/bjnp
netns_install_missing wsdd:wsdd tcpdump:tcpdump ethtool:ethtool
[ -x "$BJNP" ] || netns_install_packages cups-backend-bjnp

TAG=zb$$
CLIENT=${TAG}c
SERVER=${TAG}s
CLIENT_IP=10.73.1.1
SERVER_IP=10.73.1.2
CLIENT_LINK=${TAG}a
SERVER_LINK=${TAG}b

netns_begin
netns_add "$CLIENT" "$SERVER"
netns_link "$CLIENT" "$CLIENT_LINK" "$CLIENT_IP" "$SERVER" "$SERVER_LINK" "$SERVER_IP"
# The client's address with its broadcast address, which the BJNP backend
# probes; multicast and broadcast leave by the link, as on a LAN.
ip -n "$CLIENT" addr del "$CLIENT_IP/24" dev "$CLIENT_LINK"
ip -n "$CLIENT" addr add "$CLIENT_IP/24" brd + dev "$CLIENT_LINK"
ip -n "$CLIENT" route add default dev "$CLIENT_LINK"
ip -n "$SERVER" route add default dev "$SERVER_LINK"
# The link-local IPv6 addresses must have passed duplicate detection
# before wsdd binds to them.
for _ in $(seq 50); do
    ip -n "$CLIENT" -6 addr show dev "$CLIENT_LINK" tentative | grep -q inet6 ||
        ip -n "$SERVER" -6 addr show dev "$SERVER_LINK" tentative | grep -q inet6 || break
    sleep 0.1
done
sleep 1

# ---- WS-Discovery ------------------------------------------------------------------

# The host announces itself when it starts (Hello) and answers probes;
# the searcher (-D discovery mode, -o without a host of its own) probes
# when it starts. Fixed UUIDs and names keep the captures comparable.
netns_record_start "$OUT/wsd_wsdd.pcap" "$CLIENT" "$CLIENT_LINK" "udp port 3702"
netns_spawn "$SERVER" wsdd -i "$SERVER_LINK" -t -n zoltprinter -w ZOLT \
    -U 8d6a1c52-73b0-4d1e-9a51-000000000073 >"$WORK/wsdd_host.log" 2>&1
HOST_PID=$NETNS_LAST_PID
sleep 2
netns_spawn "$CLIENT" wsdd -i "$CLIENT_LINK" -D -o -l "$WORK/wsdd.sock" \
    >"$WORK/wsdd_search.log" 2>&1
SEARCH_PID=$NETNS_LAST_PID
sleep 4
netns_stop "$SEARCH_PID"
netns_stop "$HOST_PID"
netns_record_stop

# ---- BJNP --------------------------------------------------------------------------

# Without arguments a CUPS backend lists the devices it finds: the BJNP
# backend broadcasts its discovery probes and waits for answers, of which
# there are none here.
netns_record "$OUT/bjnp_probe.pcap" "$CLIENT" "$CLIENT_LINK" "udp portrange 8611-8614" \
    ip netns exec "$CLIENT" timeout 20 "$BJNP"
