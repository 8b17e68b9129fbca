#!/bin/bash
# Re-creates the TLS fixture captures of this folder with real programs
# between two network namespaces joined by a veth link (MTU 1500, no
# segmentation offload), recorded with tcpdump on the client's side:
#   tls12, tls13        openssl s_client against openssl s_server
#   nginx               curl against nginx
#   small_mtu           the same link at MTU 200: ClientHello and the
#                       certificate chain span several segments
#   fatal_alert         a TLS 1.3-only client against a TLS 1.2-only server
#   slow_hello          Python's ssl module sending its hello 3.5 s after
#                       the TCP handshake
#   powershell          s_server on port 5986, a client without ALPN
# and the hellos of the programs Debian ships (hello_*): s_client without a
# server name, with the ALPN lists h2,http/1.1 and foo, with TLS 1.0 only
# at security level 0 on both sides, and naming a service of
# the built-in host lists; curl, gnutls-cli and Python's ssl module against
# s_server and nginx.
# Then make_crafted.py derives the crafted captures from them. Needs root;
# installs nginx, ethtool and gnutls-bin when they are missing.
#   make_captures.sh [OUTPUT_DIR]   (default: this folder)
set -eu

HERE=$(cd "$(dirname "$0")" && pwd)
OUT=${1:-$HERE}
mkdir -p "$OUT"
. "$HERE/../../../tools/netns_capture.sh"
netns_require_root
for program in openssl curl tcpdump; do
    command -v "$program" >/dev/null || { echo "SKIP: $program missing" >&2; exit 77; }
done
netns_install_missing nginx:nginx-light ethtool:ethtool gnutls-cli:gnutls-bin
NGINX=$(command -v nginx)

TAG=zt$$
CLIENT=${TAG}c
SERVER=${TAG}s
SERVER_IP=10.78.0.2
HOST=tls.example.test

netns_begin
netns_add "$CLIENT" "$SERVER"
netns_link "$CLIENT" "${TAG}a" 10.78.0.1 "$SERVER" "${TAG}b" "$SERVER_IP"

set_mtu() {
    ip -n "$CLIENT" link set "${TAG}a" mtu "$1"
    ip -n "$SERVER" link set "${TAG}b" mtu "$1"
}

# A small certificate authority and a server certificate it signed, so
# that the server sends a chain of two certificates.
openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Zolt Test CA" \
    -keyout "$WORK/ca.key" -out "$WORK/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=$HOST" -keyout "$WORK/server.key" \
    -out "$WORK/server.csr" 2>/dev/null
printf 'subjectAltName=DNS:%s\n' "$HOST" >"$WORK/san.ext"
openssl x509 -req -in "$WORK/server.csr" -CA "$WORK/ca.pem" -CAkey "$WORK/ca.key" \
    -CAcreateserial -days 3650 -extfile "$WORK/san.ext" -out "$WORK/server.pem" 2>/dev/null
cat "$WORK/server.pem" "$WORK/ca.pem" >"$WORK/chain.pem"

# start_server PORT ARGS...: an s_server in the server namespace.
start_server() {
    local port=$1
    shift
    netns_spawn "$SERVER" openssl s_server -quiet -www -accept "$port" \
        -cert "$WORK/server.pem" -key "$WORK/server.key" -cert_chain "$WORK/ca.pem" "$@" \
        >/dev/null 2>&1
    SERVER_PID=$NETNS_LAST_PID
    netns_wait_tcp "$CLIENT" "$SERVER_IP" "$port"
}

stop_server() {
    netns_stop "$SERVER_PID"
}

# capture NAME PORT COMMAND...: the command in the client namespace,
# recorded into NAME.pcap (only the connections that start after the
# readiness probe of start_server: tcpdump starts after it).
capture() {
    local name=$1 port=$2
    shift 2
    netns_record "$OUT/$name.pcap" "$CLIENT" "${TAG}a" "tcp port $port" ip netns exec "$CLIENT" "$@"
}

request() {
    printf 'GET / HTTP/1.0\r\nHost: %s\r\n\r\n' "$HOST"
}

s_client() {
    local port=$1
    shift
    request | timeout 10 openssl s_client -connect "$SERVER_IP:$port" -servername "$HOST" \
        -ign_eof -quiet "$@"
}

start_server 443
capture tls12 443 bash -c "$(declare -f request s_client); SERVER_IP=$SERVER_IP HOST=$HOST s_client 443 -tls1_2"
capture tls13 443 bash -c "$(declare -f request s_client); SERVER_IP=$SERVER_IP HOST=$HOST s_client 443 -tls1_3"
# The client waits 3.5 s between the TCP handshake and its hello.
capture slow_hello 443 /usr/bin/python3 -c "
import socket, ssl, time
context = ssl.create_default_context()
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
raw = socket.create_connection(('$SERVER_IP', 443))
time.sleep(3.5)
with context.wrap_socket(raw, server_hostname='$HOST') as tls:
    tls.sendall(b'GET / HTTP/1.0\r\n\r\n')
    while tls.recv(4096):
        pass
"
stop_server

start_server 443 -tls1_2
# A client that also offers TLS 1.3 sends a longer hello: at MTU 200 it
# takes three segments, the certificate chain many more.
set_mtu 200
capture small_mtu 443 bash -c "$(declare -f request s_client); SERVER_IP=$SERVER_IP HOST=$HOST s_client 443"
set_mtu 1500
capture fatal_alert 443 bash -c "$(declare -f request s_client); SERVER_IP=$SERVER_IP HOST=$HOST s_client 443 -tls1_3"
stop_server

# Remote PowerShell's port; s_client offers no ALPN. TLS 1.2, whose
# certificate travels in clear and completes the handshake for the
# dissector.
start_server 5986
capture powershell 5986 bash -c "$(declare -f request s_client); SERVER_IP=$SERVER_IP HOST=$HOST s_client 5986 -tls1_2"
stop_server

# ---- hellos ------------------------------------------------------------------
# hello_client PORT ARGS...: s_client with exactly the given options.
hello_client() {
    local port=$1
    shift
    request | timeout 10 openssl s_client -connect "$SERVER_IP:$port" -ign_eof -quiet "$@"
}
run_hello() {
    local name=$1
    shift
    capture "$name" 443 bash -c "$(declare -f request hello_client); SERVER_IP=$SERVER_IP HOST=$HOST hello_client 443 $*"
}
PYTHON_CLIENT="
import socket, ssl, sys
context = ssl.create_default_context()
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
with socket.create_connection(('$SERVER_IP', 443)) as raw:
    with context.wrap_socket(raw, server_hostname='$HOST') as tls:
        tls.sendall(b'GET / HTTP/1.0\\r\\nHost: $HOST\\r\\n\\r\\n')
        while tls.recv(4096):
            pass
"
GNUTLS_CLIENT="request | timeout 10 gnutls-cli --insecure --sni-hostname=$HOST -p 443 $SERVER_IP"

start_server 443 -alpn h2
run_hello hello_tls12_no_sni -tls1_2 -noservername
run_hello hello_tls13_no_sni -tls1_3 -noservername
run_hello hello_alpn_h2 -servername "$HOST" -alpn h2,http/1.1
run_hello hello_alpn_foo -servername "$HOST" -alpn foo
run_hello hello_known_service -servername www.github.com -alpn h2
capture hello_curl_s_server 443 curl -s -k --http1.1 --max-time 10 -o /dev/null --resolve "$HOST:443:$SERVER_IP" "https://$HOST/"
capture hello_python_s_server 443 timeout 15 /usr/bin/python3 -c "$PYTHON_CLIENT"
capture hello_gnutls_s_server 443 bash -c "$(declare -f request); HOST=$HOST; $GNUTLS_CLIENT"
stop_server

# No 3DES capture: Debian's OpenSSL 3.0 knows no 3DES suite even at
# security level 0 ("no cipher match"); the weak-suite risk is checked on
# crafted ServerHellos instead.
start_server 443 -tls1 -cipher 'DEFAULT:@SECLEVEL=0'
run_hello hello_tls10 -servername "$HOST" -tls1 -cipher "'DEFAULT:@SECLEVEL=0'"
stop_server

cat >"$WORK/nginx.conf" <<EOF
daemon off;
pid $WORK/nginx.pid;
error_log $WORK/error.log;
events {}
http {
    access_log off;
    client_body_temp_path $WORK;
    proxy_temp_path $WORK;
    fastcgi_temp_path $WORK;
    uwsgi_temp_path $WORK;
    scgi_temp_path $WORK;
    server {
        listen 443 ssl;
        server_name $HOST;
        ssl_certificate $WORK/chain.pem;
        ssl_certificate_key $WORK/server.key;
        location / { return 200 "hello from nginx\n"; }
    }
}
EOF
netns_spawn "$SERVER" "$NGINX" -c "$WORK/nginx.conf" >/dev/null 2>&1
SERVER_PID=$NETNS_LAST_PID
netns_wait_tcp "$CLIENT" "$SERVER_IP" 443
capture nginx 443 curl -s -k -o /dev/null --resolve "$HOST:443:$SERVER_IP" "https://$HOST/"
capture hello_python_nginx 443 timeout 15 /usr/bin/python3 -c "$PYTHON_CLIENT"
capture hello_gnutls_nginx 443 bash -c "$(declare -f request); HOST=$HOST; $GNUTLS_CLIENT"
stop_server

/usr/bin/python3 "$HERE/make_crafted.py" "$OUT"
echo "captures written to $OUT"
