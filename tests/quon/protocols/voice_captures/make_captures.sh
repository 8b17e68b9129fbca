#!/bin/bash
# Re-creates the voice and media-control fixture captures of this folder
# with real programs between two network namespaces, recorded with tcpdump
# on the client's side:
#   rtsp_publish      ffmpeg publishing a test picture to an ffmpeg RTSP
#                     server in listen mode (ANNOUNCE, SETUP, RECORD)
#   rtsp_probe        ffprobe asking the same kind of server (OPTIONS,
#                     DESCRIBE), which only takes publishers
#   rtsp_http_tunnel  ffprobe tunnelling RTSP through HTTP to a plain HTTP
#                     server: the tunnel's GET and its answer
#   rtmp_publish      ffmpeg publishing FLV to an ffmpeg RTMP listener
#   mumble_ping       a UDP ping to mumble-server and its answer
# Needs root; installs ffmpeg and mumble-server when they are missing.
#   make_captures.sh [OUTPUT_DIR]   (default: this folder)
set -eu

HERE=$(cd "$(dirname "$0")" && pwd)
OUT=${1:-$HERE}
mkdir -p "$OUT"
. "$HERE/../../../tools/netns_capture.sh"
netns_require_root
netns_install_missing ffmpeg:ffmpeg murmurd:mumble-server tcpdump:tcpdump

TAG=zv$$
CLIENT=${TAG}c
SERVER=${TAG}s
SERVER_IP=10.78.0.2

netns_begin
netns_add "$CLIENT" "$SERVER"
netns_link "$CLIENT" "${TAG}a" 10.78.0.1 "$SERVER" "${TAG}b" "$SERVER_IP"

# capture NAME FILTER COMMAND...: one client run recorded into NAME.pcap.
capture() {
    local name=$1 filter=$2
    shift 2
    netns_record "$OUT/$name.pcap" "$CLIENT" "${TAG}a" "$filter" ip netns exec "$CLIENT" "$@"
}

PICTURE=(-f lavfi -i testsrc=duration=1:size=160x120:rate=10)

# RTSP: ffmpeg's server takes one publisher, then ends.
netns_spawn "$SERVER" timeout 20 ffmpeg -loglevel error -rtsp_flags listen \
    -i "rtsp://$SERVER_IP:8554/live" -f null - >/dev/null 2>&1
sleep 1
capture rtsp_publish "tcp port 8554" timeout 15 ffmpeg -loglevel error "${PICTURE[@]}" \
    -c:v mpeg4 -f rtsp "rtsp://$SERVER_IP:8554/live"
netns_stop "$NETNS_LAST_PID"

netns_spawn "$SERVER" timeout 20 ffmpeg -loglevel error -rtsp_flags listen \
    -i "rtsp://$SERVER_IP:8554/live" -f null - >/dev/null 2>&1
sleep 1
capture rtsp_probe "tcp port 8554" timeout 10 ffprobe -loglevel error -rw_timeout 3000000 \
    "rtsp://$SERVER_IP:8554/live"
netns_stop "$NETNS_LAST_PID"

# RTSP over HTTP: a plain HTTP server, which answers the tunnel's GET with
# a 404; the GET carries the tunnel's Accept.
netns_spawn "$SERVER" /usr/bin/python3 -m http.server 8080 --bind "$SERVER_IP" \
    --directory "$WORK" >/dev/null 2>&1
netns_wait_tcp "$CLIENT" "$SERVER_IP" 8080
capture rtsp_http_tunnel "tcp port 8080" timeout 10 ffprobe -loglevel error \
    -rtsp_transport http "rtsp://$SERVER_IP:8080/live"
netns_stop "$NETNS_LAST_PID"

# RTMP: ffmpeg's listener takes one publisher.
netns_spawn "$SERVER" timeout 20 ffmpeg -loglevel error -listen 1 \
    -i "rtmp://$SERVER_IP:1935/live/stream" -f null - >/dev/null 2>&1
sleep 1
capture rtmp_publish "tcp port 1935" timeout 15 ffmpeg -loglevel error "${PICTURE[@]}" \
    -c:v flv1 -f flv "rtmp://$SERVER_IP:1935/live/stream"
netns_stop "$NETNS_LAST_PID"

# Mumble: the server answers a 12-byte ping with 24 bytes that echo its
# identifier.
cat >"$WORK/murmur.ini" <<INI
database=$WORK/murmur.sqlite
logfile=$WORK/murmur.log
pidfile=
host=$SERVER_IP
port=64738
welcometext=
INI
# murmurd drops to its own user, which must be able to write its database.
chmod 777 "$WORK"
netns_spawn "$SERVER" murmurd -fg -ini "$WORK/murmur.ini" >/dev/null 2>&1
netns_wait_tcp "$CLIENT" "$SERVER_IP" 64738 300
capture mumble_ping "udp port 64738" /usr/bin/python3 -c "
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(3)
s.sendto(bytes(4) + bytes.fromhex('0102030405060708'), ('$SERVER_IP', 64738))
print(len(s.recv(64)))
"

for name in rtsp_publish rtsp_probe rtsp_http_tunnel rtmp_publish mumble_ping; do
    [ -s "$OUT/$name.pcap" ] || { echo "no capture $name" >&2; exit 1; }
done
echo "captures written to $OUT"
