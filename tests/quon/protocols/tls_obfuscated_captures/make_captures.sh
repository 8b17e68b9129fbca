#!/bin/bash
# Re-creates the captures of this folder: a TLS handshake hidden inside
# another stream, made by real programs between two network namespaces
# joined by a veth link (no segmentation offload) and recorded with tcpdump
# on the client's side.
#   tls_in_tls      an inner `openssl s_client` to an inner `openssl
#                   s_server`, through a stunnel4 client and a stunnel4
#                   server: the outer connection is TLS, and the inner
#                   handshake travels in its application data
#   tls_in_websocket the same inner pair through a WebSocket
#                   (python3-websockets, ws_relay.py): an HTTP upgrade, then
#                   the inner handshake in binary messages
# Only the outer connection crosses the link. Needs root; installs stunnel4
# and python3-websockets when they are missing and skips (77) when it
# cannot.
#   make_captures.sh [OUTPUT_DIR]   (default: this folder)
set -eu

HERE=$(cd "$(dirname "$0")" && pwd)
OUT=${1:-$HERE}
mkdir -p "$OUT"
. "$HERE/../../../tools/netns_capture.sh"
netns_require_root
netns_install_missing stunnel4:stunnel4 openssl:openssl tcpdump:tcpdump ethtool:ethtool
/usr/bin/python3 -c 'import websockets' 2>/dev/null || netns_install_packages python3-websockets

TAG=zo$$
CLIENT=${TAG}c
SERVER=${TAG}s
SERVER_IP=10.79.0.2

netns_begin
netns_add "$CLIENT" "$SERVER"
netns_link "$CLIENT" "${TAG}a" 10.79.0.1 "$SERVER" "${TAG}b" "$SERVER_IP"

# Certificates of this run only: the outer server's and the inner server's.
for name in outer inner; do
    openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=$name.example.test" \
        -keyout "$WORK/$name.key" -out "$WORK/$name.crt" 2>/dev/null
done

# The inner server, on the server namespace's loopback: it sends each line
# back reversed, so that the inner session goes on in round trips after
# its handshake, past the heuristic's packet limit.
netns_spawn "$SERVER" openssl s_server -quiet -accept 127.0.0.1:4433 -cert "$WORK/inner.crt" \
    -key "$WORK/inner.key" -rev >>"$WORK/server.log" 2>&1
netns_wait_tcp "$SERVER" 127.0.0.1 4433

# inner_client PORT: one inner handshake and 30 lines, a round trip each,
# through the local end of a tunnel in the client namespace.
inner_client() {
    { sleep 0.5; for line in $(seq 30); do echo "line $line"; sleep 0.05; done; sleep 0.5; } |
        ip netns exec "$CLIENT" timeout 20 openssl s_client -connect "127.0.0.1:$1" \
            -servername inner.example.test >/dev/null 2>&1 || true
}

# TLS inside TLS: stunnel in both namespaces, in the foreground.
cat >"$WORK/stunnel_server.conf" <<CONF
foreground = yes
pid =
[outer]
accept = $SERVER_IP:443
connect = 127.0.0.1:4433
cert = $WORK/outer.crt
key = $WORK/outer.key
CONF
cat >"$WORK/stunnel_client.conf" <<CONF
foreground = yes
pid =
[outer]
client = yes
accept = 127.0.0.1:8443
connect = $SERVER_IP:443
sni = outer.example.test
CONF
netns_spawn "$SERVER" stunnel4 "$WORK/stunnel_server.conf" 2>>"$WORK/stunnel.log"
netns_spawn "$CLIENT" stunnel4 "$WORK/stunnel_client.conf" 2>>"$WORK/stunnel.log"
netns_wait_tcp "$CLIENT" "$SERVER_IP" 443
netns_wait_tcp "$CLIENT" 127.0.0.1 8443
sleep 0.5
netns_record "$OUT/tls_in_tls.pcap" "$CLIENT" "${TAG}a" "tcp port 443" inner_client 8443

# TLS inside a WebSocket.
netns_spawn "$SERVER" /usr/bin/python3 "$HERE/ws_relay.py" server "$SERVER_IP" 8080 127.0.0.1 4433
netns_wait_tcp "$CLIENT" "$SERVER_IP" 8080
netns_record_start "$OUT/tls_in_websocket.pcap" "$CLIENT" "${TAG}a" "tcp port 8080"
netns_spawn "$CLIENT" /usr/bin/python3 "$HERE/ws_relay.py" client 127.0.0.1 8444 \
    "ws://ws.example.test:8080/tunnel" "$SERVER_IP"
RELAY=$NETNS_LAST_PID
# The relay serves one connection: wait for its socket without connecting.
for _ in $(seq 50); do
    ip netns exec "$CLIENT" ss -Hltn 'sport = :8444' | grep -q . && break
    sleep 0.1
done
inner_client 8444
wait "$RELAY" 2>/dev/null || true
netns_record_stop
echo "captures written to $OUT"
