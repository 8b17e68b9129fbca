#!/bin/bash
# Re-creates the RTP and RTCP fixture captures of this folder with ffmpeg
# sending from one network namespace to another over a veth link, recorded
# with tcpdump on the sender's side. A small Python sink in the receiving
# namespace takes the datagrams, so that no port-unreachable errors come
# back.
#   audio   a 440 Hz sine as G.711 mu-law (payload type 0) to port 5004,
#           with its RTCP sender reports on 5005
#   video   a test pattern as MPEG-4 video (payload type 96) to port 5006,
#           with its RTCP on 5007
# Needs root; ffmpeg comes with the build's packages.
#   make_captures.sh [OUTPUT_DIR]   (default: this folder)
set -eu

HERE=$(cd "$(dirname "$0")" && pwd)
OUT=${1:-$HERE}
mkdir -p "$OUT"
. "$HERE/../../../tools/netns_capture.sh"
netns_require_root
for program in ffmpeg tcpdump; do
    command -v "$program" >/dev/null || { echo "SKIP: $program missing" >&2; exit 77; }
done

TAG=zr$$
SENDER=${TAG}c
RECEIVER=${TAG}s
RECEIVER_IP=10.82.0.2

netns_begin
netns_add "$SENDER" "$RECEIVER"
netns_link "$SENDER" "${TAG}a" 10.82.0.1 "$RECEIVER" "${TAG}b" "$RECEIVER_IP"

netns_spawn "$RECEIVER" /usr/bin/python3 -c '
import select, socket
socks = []
for port in (5004, 5005, 5006, 5007):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("0.0.0.0", port))
    socks.append(s)
while True:
    for s in select.select(socks, [], [])[0]:
        s.recv(65536)
'
sleep 1

# capture NAME PORT INPUT CODEC: two seconds of INPUT sent as RTP to PORT.
capture() {
    local name=$1 port=$2 input=$3
    shift 3
    netns_record "$OUT/$name.pcap" "$SENDER" "${TAG}a" "udp port $port or udp port $((port + 1))" \
        timeout 20 ip netns exec "$SENDER" ffmpeg -nostdin -loglevel error -re -f lavfi \
        -i "$input" "$@" -f rtp "rtp://$RECEIVER_IP:$port"
}

capture audio 5004 "sine=frequency=440:duration=2" -c:a pcm_mulaw -ar 8000 -ac 1
capture video 5006 "testsrc=size=160x120:rate=10:duration=2" -c:v mpeg4 -b:v 100k

echo "captures in $OUT"
