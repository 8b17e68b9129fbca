#!/bin/bash
# Re-creates the fixture captures of this folder with real programs between
# two network namespaces joined by a veth link, recorded with tcpdump on
# the client's side:
#   socks4       curl --socks4 through dante (danted) to a Python web server
#   socks5       curl --socks5 (no credentials) through the same proxy
#   socks5_password
#                curl with a user name and password for the proxy: it offers
#                "no authentication" and "user name and password" (05 02 00
#                02); dante, which asks for none, chooses the first
#   natpmp       natpmpc asks miniupnpd (NAT-PMP on, UPnP off) for its
#                external address, then for a TCP mapping
#   ookla_cache  the speed-test cache across flows, put together by
#   ookla_http   compose_ookla.py from two openssl s_client connections
#                and a curl download on port 8080 (recorded here) and
#                crafted "HI"/"HELLO" and unknown flows, placed in time
#                within and beyond the cache's lifetime
# Needs root; installs dante-server, miniupnpd, natpmpc and curl when they
# are missing, and skips (77) when it cannot.
#   make_captures.sh [OUTPUT_DIR]   (default: this folder)
set -eu

HERE=$(cd "$(dirname "$0")" && pwd)
OUT=${1:-$HERE}
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
. "$HERE/../../../tools/netns_capture.sh"
netns_require_root
netns_install_missing danted:dante-server miniupnpd:miniupnpd natpmpc:natpmpc curl:curl \
    openssl:openssl tcpdump:tcpdump ethtool:ethtool nft:nftables
/usr/bin/python3 -c 'import scapy' 2>/dev/null || netns_install_packages python3-scapy

TAG=zq$$
CLIENT=${TAG}c
SERVER=${TAG}s
CLIENT_IP=10.57.0.1
SERVER_IP=10.57.0.2
CLIENT_LINK=${TAG}a

netns_begin
netns_add "$CLIENT" "$SERVER"
netns_link "$CLIENT" "$CLIENT_LINK" "$CLIENT_IP" "$SERVER" "${TAG}b" "$SERVER_IP"

# A web server for the proxied requests and the speed-test download.
mkdir -p "$WORK/www"
echo "zolt proxy test" >"$WORK/www/index.html"
netns_spawn "$SERVER" /usr/bin/python3 -m http.server --bind "$SERVER_IP" --directory "$WORK/www" 80
netns_wait_tcp "$CLIENT" "$SERVER_IP" 80

# ---- SOCKS 4 and 5 -----------------------------------------------------------

cat >"$WORK/danted.conf" <<CONF
logoutput: stderr
internal: $SERVER_IP port = 1080
external: $SERVER_IP
clientmethod: none
socksmethod: none
user.privileged: root
user.unprivileged: nobody
client pass { from: 0.0.0.0/0 to: 0.0.0.0/0 }
socks pass { from: 0.0.0.0/0 to: 0.0.0.0/0 protocol: tcp }
CONF
netns_spawn "$SERVER" danted -f "$WORK/danted.conf" -p "$WORK/danted.pid" 2>>"$WORK/server.log"
netns_wait_tcp "$CLIENT" "$SERVER_IP" 1080
sleep 0.5 # the readiness probe's connection closes before the recording
for version in 4 5; do
    netns_record "$OUT/socks$version.pcap" "$CLIENT" "$CLIENT_LINK" "tcp port 1080" \
        ip netns exec "$CLIENT" curl -s -m 10 "--socks$version" "$SERVER_IP:1080" \
        "http://$SERVER_IP/index.html"
done
netns_record "$OUT/socks5_password.pcap" "$CLIENT" "$CLIENT_LINK" "tcp port 1080" \
    ip netns exec "$CLIENT" curl -s -m 10 -x "socks5://alice:secret@$SERVER_IP:1080" \
    "http://$SERVER_IP/index.html"

# ---- NAT-PMP -------------------------------------------------------------------

# The gateway's outside: one end of a veth pair that stays inside the
# server's namespace (no dummy devices here). miniupnpd answers only for a
# public address: this one never leaves the namespace. Its mappings go into
# nftables chains of the namespace's own.
ip -n "$SERVER" link add "${TAG}w" type veth peer name "${TAG}x"
ip -n "$SERVER" addr add 11.57.0.1/24 dev "${TAG}w"
ip -n "$SERVER" link set "${TAG}w" up
ip -n "$SERVER" link set "${TAG}x" up
ip netns exec "$SERVER" nft -f - <<NFT
table inet filter {
    chain miniupnpd { }
    chain prerouting_miniupnpd { type nat hook prerouting priority dstnat; }
    chain postrouting_miniupnpd { type nat hook postrouting priority srcnat; }
}
NFT
cat >"$WORK/miniupnpd.conf" <<CONF
ext_ifname=${TAG}w
listening_ip=${TAG}b
enable_natpmp=yes
enable_upnp=no
secure_mode=no
lease_file=$WORK/upnp.leases
uuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b
allow 1024-65535 10.57.0.0/24 1024-65535
deny 0-65535 0.0.0.0/0 0-65535
CONF
netns_spawn "$SERVER" miniupnpd -d -f "$WORK/miniupnpd.conf" -P "$WORK/miniupnpd.pid" \
    2>>"$WORK/server.log"
sleep 1
netns_record "$OUT/natpmp.pcap" "$CLIENT" "$CLIENT_LINK" "udp port 5351" \
    ip netns exec "$CLIENT" natpmpc -g "$SERVER_IP" -a 8080 8080 tcp 3600

# ---- Ookla's cache ---------------------------------------------------------------

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3650 \
    -subj "/CN=speedtest.test" -keyout "$WORK/server.key" -out "$WORK/server.crt" 2>/dev/null
netns_spawn "$SERVER" openssl s_server -accept "$SERVER_IP:8080" -cert "$WORK/server.crt" \
    -key "$WORK/server.key" -quiet
TLS_SERVER=$NETNS_LAST_PID
netns_wait_tcp "$CLIENT" "$SERVER_IP" 8080
# Two connections, each with a line of application data after the
# handshake.
tls_twice() {
    local _
    for _ in 1 2; do
        echo "PING" | ip netns exec "$CLIENT" timeout 5 openssl s_client -quiet \
            -connect "$SERVER_IP:8080" >/dev/null 2>&1 || true
        sleep 0.5
    done
}
netns_record "$WORK/tls.pcap" "$CLIENT" "$CLIENT_LINK" "tcp port 8080" tls_twice
netns_stop "$TLS_SERVER"

netns_spawn "$SERVER" /usr/bin/python3 -m http.server --bind "$SERVER_IP" --directory "$WORK/www" \
    8080
netns_wait_tcp "$CLIENT" "$SERVER_IP" 8080
netns_record "$WORK/http.pcap" "$CLIENT" "$CLIENT_LINK" "tcp port 8080" \
    ip netns exec "$CLIENT" curl -s -m 10 "http://$SERVER_IP:8080/downloading?n=0.8374"

/usr/bin/python3 "$HERE/compose_ookla.py" "$WORK/tls.pcap" "$WORK/http.pcap" "$OUT"

for name in socks4 socks5 socks5_password natpmp ookla_cache ookla_http; do
    [ -s "$OUT/$name.pcap" ] || { echo "no capture $name" >&2; exit 1; }
done
echo "captures written to $OUT"
