#!/bin/bash
# Re-creates the BitTorrent fixture captures of this folder with real
# programs between two network namespaces: mktorrent makes a torrent of a
# small file, opentracker (next to the seeder) serves the announces, and
# two transmission-daemon instances, driven by transmission-remote, seed
# and fetch it (peer wire over TCP and uTP, the DHT between the two, local
# peer discovery to 239.192.152.143:6771). aria2c then fetches the same
# torrent as a second client, with its own tracker GET and TCP handshake.
# Recorded with tcpdump on the fetching side of the link.
# Needs root; installs the programs when they are missing.
#   make_captures.sh [OUTPUT_DIR]   (default: this folder)
set -eu

HERE=$(cd "$(dirname "$0")" && pwd)
OUT=${1:-$HERE}
mkdir -p "$OUT"
. "$HERE/../../../tools/netns_capture.sh"
netns_require_root
netns_install_missing mktorrent:mktorrent opentracker:opentracker \
    transmission-daemon:transmission-daemon transmission-remote:transmission-cli aria2c:aria2

TAG=zb$$
SEED=${TAG}s
PEER=${TAG}p
SEED_IP=10.62.0.1
PEER_IP=10.62.0.2
PEER_TCP_IP=10.62.0.3
ARIA_IP=10.62.0.4

netns_begin
netns_add "$SEED" "$PEER"
for ns in "$SEED" "$PEER"; do
    ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1
done
netns_link "$SEED" "${TAG}a" "$SEED_IP" "$PEER" "${TAG}b" "$PEER_IP"
# Each client of the fetching side has an address of its own: the seeder
# keeps one peer per address, and an abandoned uTP connection lingers.
ip -n "$PEER" addr add "$PEER_TCP_IP/24" dev "${TAG}b"
ip -n "$PEER" addr add "$ARIA_IP/24" dev "${TAG}b"
# Local peer discovery is multicast: it leaves by the link.
ip -n "$SEED" route add 224.0.0.0/4 dev "${TAG}a"
ip -n "$PEER" route add 224.0.0.0/4 dev "${TAG}b"

# ---- the torrent and the tracker -----------------------------------------
mkdir -p "$WORK/seed" "$WORK/fetch2"
head -c 98304 /dev/urandom >"$WORK/seed/data.bin"
mktorrent -l 15 -a "http://$SEED_IP/announce" -o "$WORK/data.torrent" "$WORK/seed/data.bin" \
    >/dev/null
# Debian's opentracker serves only the torrents of its access list.
transmission-show "$WORK/data.torrent" | sed -n 's/^ *Hash: *//p' >"$WORK/whitelist"
chmod -R a+rwX "$WORK"
# The tracker listens on the web's port: on BitTorrent's own port 6969 the
# port alone would send the announces to the BitTorrent dissector before
# HTTP saw them.
netns_spawn "$SEED" opentracker -i "$SEED_IP" -p 80 -P 6969 -u nobody -d / -w "$WORK/whitelist"
netns_wait_tcp "$SEED" "$SEED_IP" 80

# ---- two transmission daemons --------------------------------------------
# settings.json of one daemon: its peer port, DHT, LPD and uTP (the
# second argument, true or false) on, the address it binds to, no
# encryption preference that would hide the handshake, RPC on loopback.
daemon_settings() {
    local dir=$1 utp=$2 address=$3
    mkdir -p "$dir"
    cat >"$dir/settings.json" <<EOF
{
    "dht-enabled": true,
    "lpd-enabled": true,
    "utp-enabled": $utp,
    "bind-address-ipv4": "$address",
    "pex-enabled": true,
    "encryption": 0,
    "peer-port": 51413,
    "peer-port-random-on-start": false,
    "port-forwarding-enabled": false,
    "rpc-enabled": true,
    "rpc-bind-address": "127.0.0.1",
    "rpc-port": 9091,
    "rpc-authentication-required": false,
    "rpc-whitelist-enabled": false,
    "rpc-host-whitelist-enabled": false,
    "speed-limit-up-enabled": false,
    "message-level": 1
}
EOF
}
daemon_settings "$WORK/tr-seed" true "$SEED_IP"
daemon_settings "$WORK/tr-peer" true "$PEER_IP"
daemon_settings "$WORK/tr-peer-tcp" false "$PEER_TCP_IP"
# start_daemon NS CONFIG FOLDER TENTHS: a daemon in NS given the torrent,
# for FOLDER, waited for until it holds the whole file (at most TENTHS
# tenths of a second). Its pid is in NETNS_LAST_PID.
start_daemon() {
    local ns=$1 config=$2 folder=$3 tenths=$4
    netns_spawn "$ns" transmission-daemon -f -g "$config" -w "$folder"
    netns_wait_tcp "$ns" 127.0.0.1 9091 100
    ip netns exec "$ns" transmission-remote 127.0.0.1:9091 -a "$WORK/data.torrent" -w "$folder" \
        >/dev/null
    for _ in $(seq "$tenths"); do
        ip netns exec "$ns" transmission-remote 127.0.0.1:9091 -t 1 -i 2>/dev/null |
            grep -q "Percent Done: 100%" && break
        sleep 0.1
    done
}
# The seeder checks its copy before it announces.
start_daemon "$SEED" "$WORK/tr-seed" "$WORK/seed" 100

# fetch FOLDER CONFIG: one run of the fetching daemon until it has the
# whole file, then a few seconds more for the DHT pings and local peer
# discovery, which run on their own timers.
fetch() {
    local folder=$1 config=$2
    mkdir -p "$folder"
    chmod a+rwx "$folder"
    start_daemon "$PEER" "$config" "$folder" 300
    sleep 8
    netns_stop "$NETNS_LAST_PID"
    cmp "$WORK/seed/data.bin" "$folder/data.bin"
}

# uTP, with the DHT on the same port pair and local peer discovery.
netns_record_start "$OUT/transmission_utp.pcap" "$PEER" "${TAG}b" "ip"
fetch "$WORK/fetch" "$WORK/tr-peer"
netns_record_stop
# The peer wire over TCP, from a daemon without uTP.
netns_record_start "$OUT/transmission_tcp.pcap" "$PEER" "${TAG}b" "tcp"
fetch "$WORK/fetch-tcp" "$WORK/tr-peer-tcp"
netns_record_stop

# ---- aria2c as a second client -------------------------------------------
netns_record "$OUT/aria2.pcap" "$PEER" "${TAG}b" "tcp" \
    ip netns exec "$PEER" timeout 30 aria2c --enable-dht=false --bt-enable-lpd=false \
    --enable-peer-exchange=false --seed-time=0 --bt-require-crypto=false \
    --bt-min-crypto-level=plain --listen-port=6881 --interface="$ARIA_IP" -d "$WORK/fetch2" "$WORK/data.torrent"

cmp "$WORK/seed/data.bin" "$WORK/fetch2/data.bin"
ls -l "$OUT"/*.pcap
