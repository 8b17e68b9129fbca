#!/bin/bash
# Re-creates the peer-to-peer fixture captures of this folder with real
# programs between two network namespaces, recorded with tcpdump on the
# first namespace's side of the link:
#   syncthing_discovery  two syncthing instances announcing themselves by
#                        local discovery: IPv4 broadcast and IPv6 multicast
#                        beacons on UDP port 21027 (global discovery,
#                        relays and NAT traversal switched off)
#   monero_levin         two monerod nodes in regtest mode, each with the
#                        other as its only (exclusive) peer: the first
#                        connection's Levin handshake; then a connection
#                        from the same client to a port where nothing
#                        listens (SYN and RST only), which the cache of the
#                        first one labels when the engine gives up on it
#   amule_ed2k           amuled logging in to an eDonkey server and asking
#                        it for the sources of a file, then calling on the
#                        source it names, a second amuled: the peers' own
#                        hello, hello answer, eMule extensions and secure
#                        identification. Debian has no eDonkey server: the
#                        server side of the first connection is a STAND-IN
#                        (ed2k_stand_in.py); the peer connection is aMule's
#                        on both sides. Only TCP is recorded (the client's
#                        UDP server-status request is not taken here)
# Needs root; installs syncthing, monero and amule-daemon when they are missing, and skips
# (77) when it cannot.
#   make_captures.sh [OUTPUT_DIR]   (default: this folder)
set -eu

HERE=$(cd "$(dirname "$0")" && pwd)
OUT=${1:-$HERE}
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
# shellcheck source=../../../tools/netns_capture.sh
. "$HERE/../../../tools/netns_capture.sh"

netns_require_root
netns_install_missing syncthing:syncthing monerod:monero amuled:amule-daemon tcpdump:tcpdump \
    ethtool:ethtool
netns_begin
chmod 755 "$WORK"

TAG=zp$$
FIRST=${TAG}a
SECOND=${TAG}b
FIRST_IP=10.86.0.1
SECOND_IP=10.86.0.2
netns_add "$FIRST" "$SECOND"
netns_link "$FIRST" "${TAG}x" "$FIRST_IP" "$SECOND" "${TAG}y" "$SECOND_IP"

# ---- syncthing local discovery ---------------------------------------------

# A generated home with only local discovery on the network: nothing tries
# to reach the internet from the namespaces.
syncthing_home() {
    local home=$WORK/syncthing_$1
    syncthing generate --home="$home" >/dev/null 2>&1
    sed -i -e 's|<globalAnnounceEnabled>true<|<globalAnnounceEnabled>false<|' \
        -e 's|<relaysEnabled>true<|<relaysEnabled>false<|' \
        -e 's|<natEnabled>true<|<natEnabled>false<|' \
        -e 's|<crashReportingEnabled>true<|<crashReportingEnabled>false<|' \
        -e 's|<autoUpgradeIntervalH>[0-9]*<|<autoUpgradeIntervalH>0<|' \
        -e 's|<urAccepted>0<|<urAccepted>-1<|' "$home/config.xml"
    echo "$home"
}

netns_record_start "$OUT/syncthing_discovery.pcap" "$FIRST" "${TAG}x" "udp port 21027"
SYNCTHING_PIDS=()
for side in "$FIRST" "$SECOND"; do
    home=$(syncthing_home "$side")
    netns_spawn "$side" env HOME="$home" STNODEFAULTFOLDER=1 STNOUPGRADE=1 \
        syncthing serve --home="$home" --no-browser --no-restart \
        --gui-address=127.0.0.1:8384 >/dev/null 2>&1
    SYNCTHING_PIDS+=("$NETNS_LAST_PID")
done
# Each instance announces itself when it starts, and every 30 s after.
sleep 4
netns_record_stop
for pid in "${SYNCTHING_PIDS[@]}"; do netns_stop "$pid"; done

# ---- monerod peers -------------------------------------------------------------

MONERO_PORT=18080
CLOSED_PORT=18099
# monerod_on NS ADDRESS PEER [OPTION...]
monerod_on() {
    local ns=$1 address=$2 peer=$3
    shift 3
    netns_spawn "$ns" monerod --regtest --fixed-difficulty 1 --non-interactive \
        --data-dir "$WORK/monero_$ns" --log-file "$WORK/monero_$ns.log" \
        --p2p-bind-ip "$address" --p2p-bind-port "$MONERO_PORT" \
        --rpc-bind-ip 127.0.0.1 --rpc-bind-port 18081 --no-igd --no-zmq \
        --add-exclusive-node "$peer:$MONERO_PORT" "$@"
}

# The second node listens first and opens no connection of its own, so
# that the one connection is the first node's, recorded from its start (and
# the test connection of the wait is not).
monerod_on "$SECOND" "$SECOND_IP" "$FIRST_IP" --out-peers 0
netns_wait_tcp "$FIRST" "$SECOND_IP" "$MONERO_PORT" 300
sleep 1
netns_record_start "$OUT/monero_levin.pcap" "$FIRST" "${TAG}x" \
    "tcp port $MONERO_PORT or tcp port $CLOSED_PORT"
monerod_on "$FIRST" "$FIRST_IP" "$SECOND_IP"
# The node takes a while to open its database; once its connection is up,
# a moment more for the handshake and the first timed sync.
for _ in $(seq 300); do
    ip netns exec "$FIRST" ss -Htn state established dst "$SECOND_IP:$MONERO_PORT" | grep -q . &&
        break
    sleep 0.2
done
sleep 3
ip netns exec "$FIRST" bash -c "exec 3<>/dev/tcp/$SECOND_IP/$CLOSED_PORT" 2>/dev/null || true
netns_record_stop

# ---- aMule: a login, then a peer ---------------------------------------------

SERVER_PORT=4661
PEER_PORT=4662
# amule_config DIR: a configuration of aMule's daemon of its own: eDonkey
# only (no Kad), the server list of the folder, no address filter (the
# namespaces use private addresses), and the external-connection port
# that the daemon will not start without, on the loopback, with a
# throwaway password.
amule_config() {
    mkdir -p "$1/Temp" "$1/Incoming"
    cat >"$1/amule.conf" <<CONF
[eMule]
Nick=zolt
Port=$PEER_PORT
UDPPort=4672
Autoconnect=1
Reconnect=1
ConnectToKad=0
ConnectToED2K=1
FilterLanIPs=0
ParanoidFiltering=0
IPFilterAutoLoad=0
AddServersFromServer=0
AddServersFromClient=0
TempDir=$1/Temp
IncomingDir=$1/Incoming
CheckDiskspace=0
GeoIPEnabled=0
NewVersionCheck=0
[ExternalConnect]
AcceptExternalConnections=1
ECAddress=127.0.0.1
ECPort=4712
ECPassword=$(head -c 16 /dev/urandom | md5sum | cut -d' ' -f1)
IpFilterClients=0
IpFilterServers=0
CONF
}
amule_config "$WORK/amule_first"
amule_config "$WORK/amule_second"
# The first daemon's server list (server.met): the header byte 0xE0, the
# count, and the one server's IPv4 address, port and no tags.
/usr/bin/python3 - "$SECOND_IP" "$SERVER_PORT" >"$WORK/amule_first/server.met" <<'PY'
import socket, struct, sys
sys.stdout.buffer.write(struct.pack("<BI", 0xE0, 1) + socket.inet_aton(sys.argv[1]) +
                        struct.pack("<HI", int(sys.argv[2]), 0))
PY
netns_spawn "$SECOND" /usr/bin/python3 "$HERE/ed2k_stand_in.py" "$SECOND_IP" "$SERVER_PORT" \
    "$SECOND_IP:$PEER_PORT"
netns_spawn "$SECOND" amuled -c "$WORK/amule_second" >/dev/null 2>&1
netns_wait_tcp "$FIRST" "$SECOND_IP" "$SERVER_PORT"
# Waiting for the second daemon's port by its listening socket: a test
# connection would be a peer that says nothing.
for _ in $(seq 300); do
    ip netns exec "$SECOND" ss -Hltn "sport = :$PEER_PORT" | grep -q . && break
    sleep 0.1
done
netns_record_start "$OUT/amule_ed2k.pcap" "$FIRST" "${TAG}x" \
    "tcp port $SERVER_PORT or tcp port $PEER_PORT"
# The file to download (a made-up hash) makes the client ask the server
# for its sources.
netns_spawn "$FIRST" amuled -c "$WORK/amule_first" \
    "ed2k://|file|zolt.bin|1000000|0123456789abcdef0123456789abcdef|/" >/dev/null 2>&1
AMULE_FIRST=$NETNS_LAST_PID
for _ in $(seq 600); do
    ip netns exec "$FIRST" ss -Htn state established dst "$SECOND_IP:$PEER_PORT" | grep -q . &&
        break
    sleep 0.1
done
# The peers' hello, extensions and secure identification take a moment.
sleep 4
netns_record_stop
netns_stop "$AMULE_FIRST"

echo "captures written to $OUT"
