#!/bin/bash
# Re-creates the Modbus/TCP and KNXnet/IP fixture captures of this folder
# with real programs between two network namespaces, recorded with tcpdump
# on the client's side:
#   modbus_coils          mbpoll reading eight coils from a pymodbus server
#                         on port 1502
#   modbus_registers      mbpoll writing three holding registers, then
#                         reading four, from a pymodbus server on port 502
#   knx_tunnelling        a knxd tunnel client (driver ipt) connected to a
#                         knxd KNXnet/IP server; knxtool sends three group
#                         writes through the client, which carries them as
#                         tunnelling requests (the server confirms each one
#                         and routes it on the multicast group)
#   knx_routing           a knxd routing driver (ip) beside the server's
#                         routing: knxtool's group writes go out as routing
#                         indications on the KNX multicast group
# Needs root; installs mbpoll, python3-pymodbus (with the serial modules it
# imports), knxd and knxd-tools when they are missing.
#   make_captures.sh [OUTPUT_DIR]   (default: this folder)
set -eu

HERE=$(cd "$(dirname "$0")" && pwd)
OUT=${1:-$HERE}
mkdir -p "$OUT"
. "$HERE/../../../tools/netns_capture.sh"
netns_require_root
netns_install_missing mbpoll:mbpoll knxd:knxd knxtool:knxd-tools tcpdump:tcpdump
/usr/bin/python3 -c "import pymodbus.server" 2>/dev/null ||
    netns_install_packages python3-pymodbus python3-serial python3-serial-asyncio

TAG=zf$$
CLIENT=${TAG}c
SERVER=${TAG}s
CLIENT_IP=10.81.0.1
SERVER_IP=10.81.0.2

netns_begin
netns_add "$CLIENT" "$SERVER"
netns_link "$CLIENT" "${TAG}a" "$CLIENT_IP" "$SERVER" "${TAG}b" "$SERVER_IP"

# capture NAME FILTER COMMAND...: one client run recorded into NAME.pcap.
capture() {
    local name=$1 filter=$2
    shift 2
    netns_record "$OUT/$name.pcap" "$CLIENT" "${TAG}a" "$filter" ip netns exec "$CLIENT" "$@"
}

# Modbus/TCP: one pymodbus server per port.
for port in 502 1502; do
    netns_spawn "$SERVER" /usr/bin/python3 "$HERE/modbus_server.py" "$SERVER_IP" "$port" \
        >/dev/null 2>&1
    netns_wait_tcp "$CLIENT" "$SERVER_IP" "$port" 150
done
capture modbus_coils "tcp port 1502" timeout 10 mbpoll -m tcp -a 1 -t 0 -r 1 -c 8 -1 \
    -p 1502 "$SERVER_IP"
capture modbus_registers "tcp port 502" bash -c "
    timeout 10 mbpoll -m tcp -a 1 -t 4 -r 1 -1 -p 502 $SERVER_IP 11 22 33 &&
    timeout 10 mbpoll -m tcp -a 1 -t 4 -r 1 -c 4 -1 -p 502 $SERVER_IP"

# KNXnet/IP: the server has no bus behind it (driver dummy); it answers
# tunnel connections and routes on the multicast group. Both namespaces
# need a multicast route on their link, which is then the one interface
# that knxd's multicast picks.
for ns_link in "$CLIENT:${TAG}a" "$SERVER:${TAG}b"; do
    ip -n "${ns_link%%:*}" route add 224.0.0.0/4 dev "${ns_link##*:}"
done
netns_spawn "$SERVER" knxd -e 1.1.1 -E 1.1.10:4 -D -T -R -S -b dummy: >/dev/null 2>&1
sleep 2
# knx_client NAME DRIVER: a client knxd with DRIVER and a local socket that
# knxtool talks to, recorded while knxtool writes group values.
knx_client() {
    local name=$1 driver=$2
    local socket="$WORK/knxd-$name"
    netns_record_start "$OUT/$name.pcap" "$CLIENT" "${TAG}a" "udp port 3671"
    netns_spawn "$CLIENT" knxd -e 1.1.200 -E 1.1.201:2 -u "$socket" -b "$driver" >/dev/null 2>&1
    local client=$NETNS_LAST_PID
    for _ in $(seq 50); do [ -S "$socket" ] && break; sleep 0.1; done
    sleep 1
    ip netns exec "$CLIENT" timeout 5 knxtool groupswrite "local:$socket" 1/2/3 1 >/dev/null || true
    ip netns exec "$CLIENT" timeout 5 knxtool groupwrite "local:$socket" 1/2/4 12 34 >/dev/null || true
    ip netns exec "$CLIENT" timeout 5 knxtool groupswrite "local:$socket" 1/2/3 0 >/dev/null || true
    sleep 1
    netns_stop "$client"
    netns_record_stop
}
knx_client knx_tunnelling "ipt:$SERVER_IP"
knx_client knx_routing "ip:"

for name in modbus_coils modbus_registers knx_tunnelling knx_routing; do
    [ -s "$OUT/$name.pcap" ] || { echo "no capture $name" >&2; exit 1; }
done
echo "captures written to $OUT"
