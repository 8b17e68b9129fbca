#!/bin/bash
# Re-creates the server-certificate captures of this folder: for each
# certificate of make_certificates.py (dates relative to the time of the
# run) one TLS 1.2 connection of openssl s_client -servername to openssl
# s_server (TLS 1.3 would encrypt the certificate), between the network
# namespaces of ../tls_captures/netns.sh, recorded on the client's side
# into <name>.pcap. The "fragment" capture holds two connections: the
# second is named from the certificate cache. Needs root; installs ethtool and
# Python's cryptography when they are missing.
#   make_captures.sh [OUTPUT_DIR]   (default: this folder)
set -eu

HERE=$(cd "$(dirname "$0")" && pwd)
OUT=${1:-$HERE}
mkdir -p "$OUT"
[ "$(id -u)" = 0 ] || { echo "needs root" >&2; exit 77; }
for program in openssl tcpdump; do
    command -v "$program" >/dev/null || { echo "SKIP: $program missing" >&2; exit 77; }
done
if ! command -v ethtool >/dev/null || ! /usr/bin/python3 -c 'import cryptography' 2>/dev/null; then
    packages="ethtool python3-cryptography"
    # shellcheck disable=SC2086
    flock /tmp/apt.lock apt-get install -y --no-install-recommends $packages >/dev/null 2>&1 ||
        { flock /tmp/apt.lock apt-get update >/dev/null 2>&1 &&
              flock /tmp/apt.lock apt-get install -y --no-install-recommends $packages >/dev/null 2>&1; } ||
        { echo "SKIP: cannot install $packages" >&2; exit 77; }
fi

# shellcheck source=../tls_captures/netns.sh
. "$HERE/../tls_captures/netns.sh"

/usr/bin/python3 "$HERE/make_certificates.py" "$WORK" "$(date +%s)"

connect() {
    printf 'GET / HTTP/1.0\r\n\r\n' |
        timeout 10 openssl s_client -connect "$SERVER_IP:443" -servername "$1" -tls1_2 \
            -ign_eof -quiet
}

while read -r name sni; do
    chain=()
    [ -s "$WORK/$name.rest.pem" ] && chain=(-cert_chain "$WORK/$name.rest.pem")
    ip netns exec "$SERVER" openssl s_server -quiet -www -accept 443 -tls1_2 \
        -cert "$WORK/$name.leaf.pem" -key "$WORK/$name.key" "${chain[@]}" \
        </dev/null >/dev/null 2>&1 &
    SERVER_PID=$!
    PIDS+=("$SERVER_PID")
    wait_for_port 443
    connections=1
    [ "$name" = fragment ] && connections=2
    capture "$name" 443 bash -c "$(declare -f connect); SERVER_IP=$SERVER_IP
        for _ in \$(seq $connections); do connect $sni; done"
    kill "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
done <"$WORK/names.txt"
echo "captures written to $OUT"
