#!/bin/bash
# Re-creates the DTLS fixture captures of this folder with real programs
# between two network namespaces joined by a veth link, recorded with
# tcpdump on the client's side:
#   dtls12         openssl s_client -dtls1_2 against openssl s_server -dtls1_2
#   dtls12_mtu400  the same with -mtu 400 on both sides, every cipher suite
#                  and a list of registered ALPN ids offered: the
#                  ClientHello and the certificate chain travel in fragments
#   dtls10         openssl s_client -dtls1 against s_server -dtls1 (security
#                  level 0 on both sides, which DTLS 1.0 needs)
#   gnutls         gnutls-cli --udp against gnutls-serv --udp
# Then make_crafted.py derives the crafted captures from them.
# Needs root; installs gnutls-bin when it is missing.
#   make_captures.sh [OUTPUT_DIR]   (default: this folder)
set -eu

HERE=$(cd "$(dirname "$0")" && pwd)
OUT=${1:-$HERE}
mkdir -p "$OUT"
. "$HERE/../../../tools/netns_capture.sh"
netns_require_root
for program in openssl tcpdump; do
    command -v "$program" >/dev/null || { echo "SKIP: $program missing" >&2; exit 77; }
done
netns_install_missing gnutls-serv:gnutls-bin gnutls-cli:gnutls-bin

TAG=zd$$
CLIENT=${TAG}c
SERVER=${TAG}s
SERVER_IP=10.79.0.2
HOST=dtls.example.test
PORT=4433

netns_begin
netns_add "$CLIENT" "$SERVER"
netns_link "$CLIENT" "${TAG}a" 10.79.0.1 "$SERVER" "${TAG}b" "$SERVER_IP"

# A small certificate authority and a server certificate it signed, so
# that the server sends a chain of two certificates.
openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Zolt Test CA" \
    -keyout "$WORK/ca.key" -out "$WORK/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=$HOST" -keyout "$WORK/server.key" \
    -out "$WORK/server.csr" 2>/dev/null
printf 'subjectAltName=DNS:%s\n' "$HOST" >"$WORK/san.ext"
openssl x509 -req -in "$WORK/server.csr" -CA "$WORK/ca.pem" -CAkey "$WORK/ca.key" \
    -CAcreateserial -days 3650 -extfile "$WORK/san.ext" -out "$WORK/server.pem" 2>/dev/null

# A UDP server shows no listening socket to wait for: give it a moment.
start_openssl() {
    netns_spawn "$SERVER" openssl s_server -quiet -accept "$PORT" -naccept 1 \
        -cert "$WORK/server.pem" -key "$WORK/server.key" -cert_chain "$WORK/ca.pem" "$@" \
        >/dev/null 2>&1
    SERVER_PID=$NETNS_LAST_PID
    sleep 1
}

# capture NAME COMMAND...: the command in the client namespace, recorded
# into NAME.pcap.
capture() {
    local name=$1
    shift
    netns_record "$OUT/$name.pcap" "$CLIENT" "${TAG}a" "udp port $PORT" \
        ip netns exec "$CLIENT" "$@"
}

# The client sends a line once the handshake is done and leaves after a
# moment; the server's answer (an echo of nothing: -quiet) is not needed.
openssl_client() {
    (echo hello; sleep 1) | timeout 10 openssl s_client -connect "$SERVER_IP:$PORT" \
        -servername "$HOST" -quiet "$@" >/dev/null 2>&1 || true
}
declare -fx openssl_client
export SERVER_IP PORT HOST

start_openssl -dtls1_2
capture dtls12 bash -c 'openssl_client -dtls1_2'
netns_stop "$SERVER_PID"

start_openssl -dtls1_2 -mtu 400
# Every suite of the library and eight ALPN ids make the ClientHello longer
# than 400 bytes.
ALPNS=webrtc,c-webrtc,coap,stun.turn,stun.nat-discovery,sip/2,h2,http/1.1
capture dtls12_mtu400 bash -c "openssl_client -dtls1_2 -mtu 400 -cipher 'ALL:@SECLEVEL=0' -alpn $ALPNS"
netns_stop "$SERVER_PID"

start_openssl -dtls1 -cipher DEFAULT@SECLEVEL=0
capture dtls10 bash -c 'openssl_client -dtls1 -cipher DEFAULT@SECLEVEL=0'
netns_stop "$SERVER_PID"

netns_spawn "$SERVER" gnutls-serv --udp --port "$PORT" --x509certfile "$WORK/server.pem" \
    --x509keyfile "$WORK/server.key" >/dev/null 2>&1
SERVER_PID=$NETNS_LAST_PID
sleep 1
capture gnutls bash -c '(echo hello; sleep 1) | timeout 10 gnutls-cli --udp --insecure \
    --port "$PORT" --sni-hostname "$HOST" "$SERVER_IP" >/dev/null 2>&1 || true'
netns_stop "$SERVER_PID"

[ ! -f "$HERE/make_crafted.py" ] || /usr/bin/python3 "$HERE/make_crafted.py" "$OUT"
echo "captures in $OUT"
