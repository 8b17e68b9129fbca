#!/bin/bash
# Re-creates the server-certificate captures of this folder: for each
# certificate of make_certificates.py (dates relative to the time of the
# run) one TLS 1.2 connection of openssl s_client -servername to openssl
# s_server (TLS 1.3 would encrypt the certificate), between two network
# namespaces joined by a veth link, recorded on the client's side into
# <name>.pcap. The "fragment" capture holds two connections: the
# second is named from the certificate cache. Needs root; installs ethtool and
# Python's cryptography when they are missing.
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
netns_install_missing ethtool:ethtool
/usr/bin/python3 -c 'import cryptography' 2>/dev/null || netns_install_packages python3-cryptography

TAG=zc$$
CLIENT=${TAG}c
SERVER=${TAG}s
SERVER_IP=10.78.0.2

netns_begin
netns_add "$CLIENT" "$SERVER"
netns_link "$CLIENT" "${TAG}a" 10.78.0.1 "$SERVER" "${TAG}b" "$SERVER_IP"

/usr/bin/python3 "$HERE/make_certificates.py" "$WORK" "$(date +%s)"

connect() {
    printf 'GET / HTTP/1.0\r\n\r\n' |
        timeout 10 openssl s_client -connect "$SERVER_IP:443" -servername "$1" -tls1_2 \
            -ign_eof -quiet
}

while read -r name sni; do
    chain=()
    [ -s "$WORK/$name.rest.pem" ] && chain=(-cert_chain "$WORK/$name.rest.pem")
    netns_spawn "$SERVER" openssl s_server -quiet -www -accept 443 -tls1_2 \
        -cert "$WORK/$name.leaf.pem" -key "$WORK/$name.key" "${chain[@]}" >/dev/null 2>&1
    server=$NETNS_LAST_PID
    netns_wait_tcp "$CLIENT" "$SERVER_IP" 443
    connections=1
    if [ "$name" = fragment ]; then connections=2; fi
    netns_record "$OUT/$name.pcap" "$CLIENT" "${TAG}a" "tcp port 443" ip netns exec "$CLIENT" \
        bash -c "$(declare -f connect); SERVER_IP=$SERVER_IP
            for _ in \$(seq $connections); do connect $sni; done"
    netns_stop "$server"
done <"$WORK/names.txt"
echo "captures written to $OUT"
