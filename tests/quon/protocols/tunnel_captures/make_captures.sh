#!/bin/bash
# Re-creates the tunnel fixture captures of this folder with real programs
# between two network namespaces joined by a veth link, recorded with
# tcpdump on the client's side:
#   pptp       pptp (pptp-linux, without pppd) against pptpd: the control
#              connection on TCP port 1723
#   nebula     two nebula nodes (a lighthouse and a node, certificates from
#              nebula-cert) over UDP port 4242, with a ping through the
#              overlay
#   yggdrasil  two yggdrasil nodes peering over TCP (no TUN interface)
#   kcptun     curl through kcptun-client and kcptun-server over UDP with
#              --crypt none --nocomp --datashard 0 --parityshard 0: each
#              KCP segment behind kcptun's 16-byte nonce and 4-byte CRC-32
#              (this kcptun has no setting without them; other settings
#              encrypt the segment or add forward error correction)
#   kcp_bare   the same datagrams with those 20 bytes cut off: the bare
#              KCP segments
#   kcptun_fec the same fetch with kcptun's default error correction (10
#              data and 3 parity shards) and --crypt none: a data shard's
#              header between the checksum and the segments
# Needs root; installs pptpd, pptp-linux, nebula, yggdrasil, kcptun and
# curl when they are missing, and skips (77) when it cannot.
#   make_captures.sh [OUTPUT_DIR]   (default: this folder)
set -eu

HERE=$(cd "$(dirname "$0")" && pwd)
OUT=${1:-$HERE}
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
. "$HERE/../../../tools/netns_capture.sh"
netns_require_root
/usr/bin/python3 -c 'import scapy' 2>/dev/null || netns_install_packages python3-scapy
netns_install_missing pptpd:pptpd pptp:pptp-linux nebula:nebula nebula-cert:nebula \
    yggdrasil:yggdrasil kcptun-client:kcptun kcptun-server:kcptun curl:curl \
    tcpdump:tcpdump ethtool:ethtool

TAG=zt$$
CLIENT=${TAG}c
SERVER=${TAG}s
CLIENT_IP=10.57.1.1
SERVER_IP=10.57.1.2
CLIENT_LINK=${TAG}a

netns_begin
netns_add "$CLIENT" "$SERVER"
netns_link "$CLIENT" "$CLIENT_LINK" "$CLIENT_IP" "$SERVER" "${TAG}b" "$SERVER_IP"

# ---- PPTP ------------------------------------------------------------------------

# pptpd forks a control process per call, which starts pppd once a call is
# placed; pppd may fail here (no /dev/ppp), after the control messages.
cat >"$WORK/pptpd.conf" <<CONF
option $WORK/pptpd-options
localip 10.57.9.1
remoteip 10.57.9.2-9
CONF
echo "lock" >"$WORK/pptpd-options"
netns_spawn "$SERVER" pptpd -f -c "$WORK/pptpd.conf" -p "$WORK/pptpd.pid" 2>>"$WORK/server.log"
netns_wait_tcp "$CLIENT" "$SERVER_IP" 1723
netns_record "$OUT/pptp.pcap" "$CLIENT" "$CLIENT_LINK" "tcp port 1723" \
    ip netns exec "$CLIENT" timeout 4 pptp "$SERVER_IP" --nolaunchpppd --nobuffer

# ---- Nebula ------------------------------------------------------------------------

mkdir -p "$WORK/nebula"
(
    cd "$WORK/nebula"
    nebula-cert ca -name "zolt test" -duration 87600h >/dev/null
    nebula-cert sign -name lighthouse -ip 10.58.0.1/24 >/dev/null
    nebula-cert sign -name node -ip 10.58.0.2/24 >/dev/null
)
# nebula_config NAME ADDRESS LIGHTHOUSE(true/false) DEVICE
nebula_config() {
    local name=$1 address=$2 lighthouse=$3 device=$4 hosts=""
    [ "$lighthouse" = true ] || hosts="static_host_map:
  \"10.58.0.1\": [\"$SERVER_IP:4242\"]"
    cat >"$WORK/nebula/$name.yml" <<CONF
pki:
  ca: $WORK/nebula/ca.crt
  cert: $WORK/nebula/$name.crt
  key: $WORK/nebula/$name.key
$hosts
lighthouse:
  am_lighthouse: $lighthouse
  hosts: [$([ "$lighthouse" = true ] || echo '"10.58.0.1"')]
listen:
  host: $address
  port: 4242
punchy:
  punch: false
tun:
  dev: $device
firewall:
  outbound:
    - port: any
      proto: any
      host: any
  inbound:
    - port: any
      proto: any
      host: any
logging:
  level: info
CONF
}
nebula_config lighthouse "$SERVER_IP" true "${TAG}n1"
nebula_config node "$CLIENT_IP" false "${TAG}n2"
netns_spawn "$SERVER" nebula -config "$WORK/nebula/lighthouse.yml" >>"$WORK/nebula.log" 2>&1
LIGHTHOUSE=$NETNS_LAST_PID
sleep 1
nebula_ping() {
    netns_spawn "$CLIENT" nebula -config "$WORK/nebula/node.yml" >>"$WORK/nebula.log" 2>&1
    local node=$NETNS_LAST_PID _
    for _ in $(seq 30); do
        ip netns exec "$CLIENT" ping -c 1 -W 1 10.58.0.1 >/dev/null 2>&1 && break
        sleep 0.2
    done
    ip netns exec "$CLIENT" ping -c 3 -i 0.2 10.58.0.1 >/dev/null 2>&1 || echo "no ping through nebula" >&2
    netns_stop "$node"
}
netns_record "$OUT/nebula.pcap" "$CLIENT" "$CLIENT_LINK" "udp port 4242" nebula_ping
netns_stop "$LIGHTHOUSE"

# ---- Yggdrasil ---------------------------------------------------------------------

# yggdrasil_config LISTEN PEER: a fresh configuration (new keys) without a
# TUN interface or multicast discovery.
yggdrasil_config() {
    yggdrasil -genconf -json | /usr/bin/python3 -c '
import json, sys
config = json.load(sys.stdin)
config.update(IfName="none", MulticastInterfaces=[], AdminListen="none",
              Listen=[sys.argv[1]] if sys.argv[1] else [],
              Peers=[sys.argv[2]] if sys.argv[2] else [])
json.dump(config, sys.stdout)' "$1" "$2"
}
yggdrasil_config "tcp://$SERVER_IP:9001" "" >"$WORK/ygg_server.json"
yggdrasil_config "" "tcp://$SERVER_IP:9001" >"$WORK/ygg_client.json"
netns_spawn "$SERVER" yggdrasil -useconffile "$WORK/ygg_server.json" >>"$WORK/yggdrasil.log" 2>&1
YGG_SERVER=$NETNS_LAST_PID
netns_wait_tcp "$CLIENT" "$SERVER_IP" 9001
yggdrasil_peering() {
    netns_spawn "$CLIENT" yggdrasil -useconffile "$WORK/ygg_client.json" >>"$WORK/yggdrasil.log" 2>&1
    local node=$NETNS_LAST_PID
    sleep 3
    netns_stop "$node"
}
netns_record "$OUT/yggdrasil.pcap" "$CLIENT" "$CLIENT_LINK" "tcp port 9001" yggdrasil_peering
netns_stop "$YGG_SERVER"

# ---- KCP (kcptun) ------------------------------------------------------------------

mkdir -p "$WORK/www"
echo "zolt kcp test" >"$WORK/www/index.html"
netns_spawn "$SERVER" /usr/bin/python3 -m http.server --bind 127.0.0.1 --directory "$WORK/www" 8000 \
    2>>"$WORK/server.log"
KCP_OPTIONS=(--crypt none --nocomp --datashard 0 --parityshard 0 --mode fast)
netns_spawn "$SERVER" kcptun-server -t 127.0.0.1:8000 -l "$SERVER_IP:4000" "${KCP_OPTIONS[@]}" \
    >>"$WORK/kcptun.log" 2>&1
KCP_SERVER=$NETNS_LAST_PID
netns_spawn "$CLIENT" kcptun-client -r "$SERVER_IP:4000" -l 127.0.0.1:12948 "${KCP_OPTIONS[@]}" \
    >>"$WORK/kcptun.log" 2>&1
KCP_CLIENT=$NETNS_LAST_PID
netns_wait_tcp "$CLIENT" 127.0.0.1 12948
kcp_fetch() {
    ip netns exec "$CLIENT" curl -s -m 10 http://127.0.0.1:12948/index.html >/dev/null
}
netns_record "$OUT/kcptun.pcap" "$CLIENT" "$CLIENT_LINK" "udp port 4000" kcp_fetch
/usr/bin/python3 - "$OUT/kcptun.pcap" "$OUT/kcp_bare.pcap" <<'PYTHON'
import sys
from scapy.all import IP, UDP, Raw, rdpcap, wrpcap
packets = []
for packet in rdpcap(sys.argv[1]):
    payload = bytes(packet[UDP].payload)[20:]
    del packet[IP].len, packet[IP].chksum, packet[UDP].len, packet[UDP].chksum
    packet[UDP].remove_payload()
    stripped = packet.__class__(bytes(packet / Raw(payload)))
    stripped.time = packet.time
    packets.append(stripped)
wrpcap(sys.argv[2], packets)
PYTHON
netns_stop "$KCP_CLIENT"
netns_stop "$KCP_SERVER"
KCP_FEC_OPTIONS=(--crypt none --nocomp --mode fast)
netns_spawn "$SERVER" kcptun-server -t 127.0.0.1:8000 -l "$SERVER_IP:4001" "${KCP_FEC_OPTIONS[@]}" \
    >>"$WORK/kcptun.log" 2>&1
netns_spawn "$CLIENT" kcptun-client -r "$SERVER_IP:4001" -l 127.0.0.1:12949 "${KCP_FEC_OPTIONS[@]}" \
    >>"$WORK/kcptun.log" 2>&1
netns_wait_tcp "$CLIENT" 127.0.0.1 12949
kcp_fec_fetch() {
    ip netns exec "$CLIENT" curl -s -m 10 http://127.0.0.1:12949/index.html >/dev/null
}
netns_record "$OUT/kcptun_fec.pcap" "$CLIENT" "$CLIENT_LINK" "udp port 4001" kcp_fec_fetch

for name in pptp nebula yggdrasil kcptun kcp_bare kcptun_fec; do
    [ -s "$OUT/$name.pcap" ] || { echo "no capture $name" >&2; exit 1; }
done
echo "captures written to $OUT"
