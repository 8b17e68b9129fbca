#!/bin/bash
# Re-creates the industrial and IoT fixture captures of this folder with
# real programs between two network namespaces, recorded with tcpdump on
# the client's side:
#   coap_get      libcoap's client asking libcoap's example server for its
#                 index (GET)
#   coap_put      the client storing a value (PUT) on the server
#   coap_observe  the client observing the server's clock for a few
#                 seconds (GET with the Observe option, then notifications)
#   rtps_ddsperf  Eclipse Cyclone DDS's ddsperf, a publisher in one
#                 namespace and a subscriber in the other: discovery over
#                 multicast, then the data over unicast
# Needs root; installs libcoap3-bin and cyclonedds-tools when they are
# missing.
#   make_captures.sh [OUTPUT_DIR]   (default: this folder)
set -eu

HERE=$(cd "$(dirname "$0")" && pwd)
OUT=${1:-$HERE}
mkdir -p "$OUT"
. "$HERE/../../../tools/netns_capture.sh"
netns_require_root
netns_install_missing coap-client-notls:libcoap3-bin ddsperf:cyclonedds-tools tcpdump:tcpdump

TAG=zi$$
CLIENT=${TAG}c
SERVER=${TAG}s
CLIENT_IP=10.79.0.1
SERVER_IP=10.79.0.2

netns_begin
netns_add "$CLIENT" "$SERVER"
netns_link "$CLIENT" "${TAG}a" "$CLIENT_IP" "$SERVER" "${TAG}b" "$SERVER_IP"

# capture NAME FILTER COMMAND...: one client run recorded into NAME.pcap.
capture() {
    local name=$1 filter=$2
    shift 2
    netns_record "$OUT/$name.pcap" "$CLIENT" "${TAG}a" "$filter" ip netns exec "$CLIENT" "$@"
}

# CoAP: libcoap's example server offers an index, a writable
# "example_data" and an observable "time".
netns_spawn "$SERVER" coap-server-notls -A "$SERVER_IP" -p 5683 -v 0
sleep 1
capture coap_get "udp port 5683" timeout 10 coap-client-notls -m get -B 5 \
    "coap://$SERVER_IP/"
capture coap_put "udp port 5683" timeout 10 coap-client-notls -m put -B 5 -e "21.5" \
    "coap://$SERVER_IP/example_data"
capture coap_observe "udp port 5683" timeout 15 coap-client-notls -m get -s 4 -B 6 \
    "coap://$SERVER_IP/time"
netns_stop "$NETNS_LAST_PID"

# RTPS: both participants find each other by SPDP multicast on the link,
# which needs a multicast route in each namespace; Cyclone DDS is told to
# use the veth link alone.
for ns_link in "$CLIENT:${TAG}a" "$SERVER:${TAG}b"; do
    ip -n "${ns_link%%:*}" route add 224.0.0.0/4 dev "${ns_link##*:}"
done
dds_config() {
    echo "<CycloneDDS><Domain><General><Interfaces><NetworkInterface name=\"$1\"/>"
    echo "</Interfaces></General></Domain></CycloneDDS>"
}
netns_spawn "$SERVER" env CYCLONEDDS_URI="$(dds_config "${TAG}b")" \
    ddsperf -D 8 pub 10Hz size 64 >/dev/null 2>&1
capture rtps_ddsperf "udp" env CYCLONEDDS_URI="$(dds_config "${TAG}a")" \
    timeout 15 ddsperf -D 4 sub
netns_stop "$NETNS_LAST_PID"

for name in coap_get coap_put coap_observe rtps_ddsperf; do
    [ -s "$OUT/$name.pcap" ] || { echo "no capture $name" >&2; exit 1; }
done
echo "captures written to $OUT"
