#!/bin/bash
# Re-creates the VPN fixture captures of this folder with real programs
# between two network namespaces, recorded with tcpdump
# on the client's side of the link:
#   openvpn_udp_sha1    openvpn in TLS mode over UDP, --tls-auth, --auth SHA1
#                       (a 20-byte HMAC), --dev null
#   openvpn_tcp_md5     the same over --proto tcp-server, --auth MD5 (16 bytes)
#   openvpn_udp_plain   over UDP without --tls-auth
#   tinc_tunnel         two tinc 1.0 daemons: the TCP meta connection, then
#                       the tunnel's UDP packets (a ping through the tunnel)
#   ike_v2_strongswan   strongswan (charon) on both sides: IKE_SA_INIT, then
#                       IKE_AUTH, over port 500
#   ike_v2_sa_init      ike-scan --ikev2 against the strongswan responder:
#                       the IKE_SA_INIT request and response
#   ike_v1_main_mode    ike-scan (IKEv1 Main Mode) against the same responder
# WireGuard is not here: its kernel module is needed for wg to send
# anything, and its messages are crafted rows instead (rows/wireguard.txt).
# Needs root; installs openvpn, tinc, ike-scan and strongswan when they are
# missing, and skips (77) when it cannot.
#   make_captures.sh [OUTPUT_DIR]   (default: this folder)
set -eu

HERE=$(cd "$(dirname "$0")" && pwd)
OUT=${1:-$HERE}
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
# shellcheck source=../../../tools/netns_capture.sh
. "$HERE/../../../tools/netns_capture.sh"
netns_require_root

PACKAGES="openvpn tinc ike-scan strongswan-charon strongswan-swanctl tcpdump openssl ethtool"
missing() {
    for program in openvpn tincd ike-scan swanctl tcpdump openssl; do
        command -v "$program" >/dev/null || return 0
    done
    [ -x /usr/lib/ipsec/charon ] || return 0
    return 1
}
# shellcheck disable=SC2086
if missing; then netns_install_packages $PACKAGES; fi

TAG=zv$$
CLIENT=${TAG}c
SERVER=${TAG}s
CLIENT_IP=10.79.0.1
SERVER_IP=10.79.0.2
DAEMONS=()
netns_begin
netns_add "$CLIENT" "$SERVER"
netns_link "$CLIENT" "${TAG}a" "$CLIENT_IP" "$SERVER" "${TAG}b" "$SERVER_IP"

# daemon NAMESPACE COMMAND...: runs COMMAND in the namespace in a process
# group of its own (so stopping it stops what it started); its log goes
# to WORK.
daemon() {
    local ns=$1
    shift
    netns_spawn "$ns" "$@" >>"$WORK/daemons.log" 2>&1
    DAEMONS+=("$NETNS_LAST_PID")
    LAST_DAEMON=$NETNS_LAST_PID
}
stop_daemons() {
    for pid in "${DAEMONS[@]}"; do kill -- -"$pid" 2>/dev/null || true; done
    for pid in "${DAEMONS[@]}"; do wait "$pid" 2>/dev/null || true; done
    DAEMONS=()
}

# ---- OpenVPN ----------------------------------------------------------------

# A certificate authority with a server and a client certificate, and a
# tls-auth key.
pki() {
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3650 \
        -subj "/CN=Zolt VPN Test CA" -keyout "$WORK/ca.key" -out "$WORK/ca.crt" 2>/dev/null
    local name
    for name in server client; do
        openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
            -subj "/CN=$name" -keyout "$WORK/$name.key" -out "$WORK/$name.csr" 2>/dev/null
        openssl x509 -req -in "$WORK/$name.csr" -CA "$WORK/ca.crt" -CAkey "$WORK/ca.key" \
            -CAcreateserial -days 3650 -out "$WORK/$name.crt" 2>/dev/null
    done
    openvpn --genkey secret "$WORK/ta.key" >/dev/null
}
pki

# openvpn_capture NAME PROTO AUTH TLS_AUTH(yes/no)
openvpn_capture() {
    local name=$1 proto=$2 auth=$3 tls_auth=$4
    local common=(--dev null --auth "$auth" --ca "$WORK/ca.crt" --verb 3 --ping 1
                  --data-ciphers AES-128-GCM)
    local server_proto=udp client_proto=udp
    if [ "$proto" = tcp ]; then
        server_proto=tcp-server
        client_proto=tcp-client
    fi
    local server_auth=() client_auth=()
    if [ "$tls_auth" = yes ]; then
        server_auth=(--tls-auth "$WORK/ta.key" 0)
        client_auth=(--tls-auth "$WORK/ta.key" 1)
    fi
    netns_record_start "$OUT/$name.pcap" "$CLIENT" "${TAG}a" "host $SERVER_IP and port 1194"
    daemon "$SERVER" openvpn "${common[@]}" "${server_auth[@]}" --proto "$server_proto" \
        --local "$SERVER_IP" --port 1194 --tls-server --dh none \
        --cert "$WORK/server.crt" --key "$WORK/server.key"
    sleep 1
    daemon "$CLIENT" openvpn "${common[@]}" "${client_auth[@]}" --proto "$client_proto" \
        --remote "$SERVER_IP" 1194 --nobind --tls-client \
        --cert "$WORK/client.crt" --key "$WORK/client.key"
    local _
    for _ in $(seq 100); do
        [ "$(grep -c 'Initialization Sequence Completed' "$WORK/daemons.log" 2>/dev/null)" -ge 2 ] &&
            break
        sleep 0.1
    done
    sleep 2
    stop_daemons
    netns_record_stop
    mv "$WORK/daemons.log" "$WORK/$name.log"
}

openvpn_capture openvpn_udp_sha1 udp SHA1 yes
openvpn_capture openvpn_tcp_md5 tcp MD5 yes
openvpn_capture openvpn_udp_plain udp SHA256 no

# ---- tinc 1.0 ---------------------------------------------------------------

# tinc_node DIR NAME ADDRESS TUNNEL_ADDRESS: a node's configuration with a
# fresh RSA key.
tinc_node() {
    local dir=$1 name=$2 address=$3 tunnel=$4
    mkdir -p "$dir/hosts"
    cat >"$dir/tinc.conf" <<CONF
Name = $name
Interface = ${TAG}$name
DeviceType = tun
Device = /dev/net/tun
AddressFamily = ipv4
CONF
    printf 'Address = %s\nSubnet = %s/32\n' "$address" "$tunnel" >"$dir/hosts/$name"
    printf '#!/bin/sh\nip addr add %s/24 dev "$INTERFACE"\nip link set "$INTERFACE" up\n' \
        "$tunnel" >"$dir/tinc-up"
    chmod +x "$dir/tinc-up"
    tincd -c "$dir" -K2048 </dev/null >/dev/null 2>&1
}
tinc_node "$WORK/tinc_a" alpha "$CLIENT_IP" 10.99.0.1
tinc_node "$WORK/tinc_b" beta "$SERVER_IP" 10.99.0.2
echo "ConnectTo = beta" >>"$WORK/tinc_a/tinc.conf"
cp "$WORK/tinc_a/hosts/alpha" "$WORK/tinc_b/hosts/alpha"
cp "$WORK/tinc_b/hosts/beta" "$WORK/tinc_a/hosts/beta"

netns_record_start "$OUT/tinc_tunnel.pcap" "$CLIENT" "${TAG}a" "host $SERVER_IP and port 655"
daemon "$SERVER" tincd -c "$WORK/tinc_b" -D --pidfile="$WORK/tinc_b.pid" --logfile="$WORK/tinc_b.log" -d1
sleep 1
daemon "$CLIENT" tincd -c "$WORK/tinc_a" -D --pidfile="$WORK/tinc_a.pid" --logfile="$WORK/tinc_a.log" -d1
for _ in $(seq 50); do
    ip netns exec "$CLIENT" ping -c 1 -W 1 10.99.0.2 >/dev/null 2>&1 && break
    sleep 0.2
done
ip netns exec "$CLIENT" ping -c 3 -i 0.2 10.99.0.2 >/dev/null 2>&1 || echo "no ping through tinc" >&2
stop_daemons
netns_record_stop

# ---- IKE: strongswan and ike-scan -------------------------------------------

# charon_conf DIR NAME: a charon configuration whose control sockets are in
# DIR; charon itself runs with a private /run (its PID file and stroke
# socket), so that one can run in each namespace and nothing is left on
# the host.
charon_conf() {
    local dir=$1
    mkdir -p "$dir"
    cat >"$dir/strongswan.conf" <<CONF
charon {
    install_routes = no
    filelog {
        log { path = $dir/charon.log
              default = 1 }
    }
    plugins {
        vici { socket = unix://$dir/charon.vici }
    }
}
CONF
}
charon_start() {
    local ns=$1 dir=$2
    daemon "$ns" env STRONGSWAN_CONF="$dir/strongswan.conf" sh -c \
        'mount -t tmpfs tmpfs /run && exec /usr/lib/ipsec/charon'
    local _
    for _ in $(seq 50); do
        [ -S "$dir/charon.vici" ] && break
        sleep 0.2
    done
    ip netns exec "$ns" swanctl --load-all --file "$dir/swanctl.conf" \
        --uri "unix://$dir/charon.vici" >>"$WORK/swanctl.log" 2>&1 ||
        echo "swanctl could not load $dir/swanctl.conf" >&2
}

charon_conf "$WORK/responder"
cat >"$WORK/responder/swanctl.conf" <<CONF
connections {
    ikev2 {
        version = 2
        local_addrs = $SERVER_IP
        proposals = aes256-sha256-modp2048,aes128-sha1-modp1024
        local { auth = psk
                id = $SERVER_IP }
        remote { auth = psk }
        children { net { esp_proposals = aes128-sha256 } }
    }
    ikev1 {
        version = 1
        local_addrs = $SERVER_IP
        proposals = aes128-sha1-modp2048
        local { auth = psk
                id = $SERVER_IP }
        remote { auth = psk }
        children { net { esp_proposals = aes128-sha1 } }
    }
}
secrets {
    ike-test { secret = "zolt test only" }
}
CONF
charon_conf "$WORK/initiator"
cat >"$WORK/initiator/swanctl.conf" <<CONF
connections {
    server {
        version = 2
        local_addrs = $CLIENT_IP
        remote_addrs = $SERVER_IP
        proposals = aes256-sha256-modp2048
        local { auth = psk
                id = $CLIENT_IP }
        remote { auth = psk
                 id = $SERVER_IP }
        children { net { esp_proposals = aes128-sha256
                         mode = transport } }
    }
}
secrets {
    ike-test { secret = "zolt test only" }
}
CONF
charon_start "$SERVER" "$WORK/responder"

# strongswan on both sides: IKE_SA_INIT, then IKE_AUTH.
charon_start "$CLIENT" "$WORK/initiator"
netns_record_start "$OUT/ike_v2_strongswan.pcap" "$CLIENT" "${TAG}a" "host $SERVER_IP and udp"
ip netns exec "$CLIENT" swanctl --initiate --child net --timeout 10 \
    --uri "unix://$WORK/initiator/charon.vici" >>"$WORK/swanctl.log" 2>&1 ||
    echo "strongswan could not set up its IKE SA" >&2
netns_record_stop
kill -- -"$LAST_DAEMON" 2>/dev/null || true
wait "$LAST_DAEMON" 2>/dev/null || true

# ike-scan binds port 500 of its own namespace. Its IKEv2 request offers
# its default proposal (AES-CBC 256 and 128, 3DES, DES; SHA1 and MD5;
# MODP_1024), from which the responder picks AES-CBC 128 with SHA1; in
# IKEv1 it offers AES-CBC 128, SHA1, a pre-shared key and MODP_2048.
netns_record_start "$OUT/ike_v2_sa_init.pcap" "$CLIENT" "${TAG}a" "host $SERVER_IP and udp"
ip netns exec "$CLIENT" ike-scan --ikev2 "$SERVER_IP" >>"$WORK/ike-scan.log" 2>&1 || true
netns_record_stop
netns_record_start "$OUT/ike_v1_main_mode.pcap" "$CLIENT" "${TAG}a" "host $SERVER_IP and udp"
ip netns exec "$CLIENT" ike-scan --trans=7/128,2,1,14 "$SERVER_IP" >>"$WORK/ike-scan.log" 2>&1 || true
netns_record_stop
stop_daemons

for name in openvpn_udp_sha1 openvpn_tcp_md5 openvpn_udp_plain tinc_tunnel ike_v2_strongswan \
    ike_v2_sa_init ike_v1_main_mode; do
    [ -s "$OUT/$name.pcap" ] || { echo "no capture $name" >&2; exit 1; }
done
echo "captures written to $OUT"
