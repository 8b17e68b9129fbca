#!/bin/bash
# Re-creates the RPC and serialization fixture captures of this folder with
# real programs between two network namespaces, recorded with tcpdump on
# the client's side:
#   dcerpc        impacket's DCE/RPC client against impacket's server over
#                 TCP: a bind and a call on one connection, then on a second
#                 connection a 3,000-byte request as its first PDU, which the
#                 link's MTU of 576 cuts into several segments
#   corba         nameclt listing omniNames' naming context (GIOP)
#   thrift        python3-thrift's client and server, strict binary protocol
#   thrift_http   the same over THttpClient and THttpServer, Content-Type
#                 application/vnd.apache.thrift.binary
#   protobuf      python3-protobuf messages, four each way over TCP and over
#                 UDP
#   jrmi          a one-file Java client listing rmiregistry's names
# Needs root; installs python3-impacket, python3-thrift, python3-protobuf,
# omniorb, omniorb-nameserver and openjdk-17-jdk-headless when they are
# missing.
#   make_captures.sh [OUTPUT_DIR]   (default: this folder)
set -eu

HERE=$(cd "$(dirname "$0")" && pwd)
OUT=${1:-$HERE}
mkdir -p "$OUT"
. "$HERE/../../../tools/netns_capture.sh"
netns_require_root
netns_install_missing nameclt:omniorb omniNames:omniorb-nameserver \
    rmiregistry:openjdk-17-jdk-headless tcpdump:tcpdump
PYTHON=/usr/bin/python3
$PYTHON -c "import impacket, thrift, google.protobuf" 2>/dev/null ||
    netns_install_packages python3-impacket python3-thrift python3-protobuf

TAG=zr$$
CLIENT=${TAG}c
SERVER=${TAG}s
CLIENT_IP=10.81.0.1
SERVER_IP=10.81.0.2
PEERS="$HERE/peers.py"

netns_begin
netns_add "$CLIENT" "$SERVER"
netns_link "$CLIENT" "${TAG}a" "$CLIENT_IP" "$SERVER" "${TAG}b" "$SERVER_IP"

# capture NAME FILTER COMMAND...: one client run recorded into NAME.pcap.
capture() {
    local name=$1 filter=$2
    shift 2
    netns_record "$OUT/$name.pcap" "$CLIENT" "${TAG}a" "$filter" ip netns exec "$CLIENT" "$@"
}

# serve PORT COMMAND...: a server in the server's namespace, waited for.
serve() {
    local port=$1
    shift
    netns_spawn "$SERVER" "$@"
    netns_wait_tcp "$CLIENT" "$SERVER_IP" "$port" 100
}

# DCE/RPC: the small MTU makes the large request's PDU take several
# segments; both ends learn the MSS from the handshake.
ip -n "$CLIENT" link set "${TAG}a" mtu 576
ip -n "$SERVER" link set "${TAG}b" mtu 576
serve 135 $PYTHON "$PEERS" dcerpc-server "$SERVER_IP" 135
capture dcerpc "tcp port 135" sh -c \
    "$PYTHON '$PEERS' dcerpc-large $SERVER_IP 135 3000"
netns_stop "$NETNS_LAST_PID"
ip -n "$CLIENT" link set "${TAG}a" mtu 1500
ip -n "$SERVER" link set "${TAG}b" mtu 1500

# CORBA: omniNames keeps its log in the scratch folder.
mkdir -p "$WORK/omninames"
serve 2809 omniNames -start 2809 -logdir "$WORK/omninames" -ORBendPoint "giop:tcp:$SERVER_IP:2809"
capture corba "tcp port 2809" timeout 20 nameclt \
    -ORBInitRef "NameService=corbaname::$SERVER_IP:2809" list
netns_stop "$NETNS_LAST_PID"

# Thrift, strict binary over TCP, then over HTTP.
serve 9090 $PYTHON "$PEERS" thrift-server "$SERVER_IP" 9090
capture thrift "tcp port 9090" timeout 20 $PYTHON "$PEERS" thrift-call "$SERVER_IP" 9090
netns_stop "$NETNS_LAST_PID"
serve 9091 $PYTHON "$PEERS" thrift-http-server "$SERVER_IP" 9091
capture thrift_http "tcp port 9091" timeout 20 $PYTHON "$PEERS" thrift-http-call "$SERVER_IP" 9091
netns_stop "$NETNS_LAST_PID"

# Protocol Buffers over TCP and UDP on one port.
serve 7700 $PYTHON "$PEERS" protobuf-server "$SERVER_IP" 7700
capture protobuf "port 7700" sh -c \
    "$PYTHON '$PEERS' protobuf-tcp $SERVER_IP 7700 && $PYTHON '$PEERS' protobuf-udp $SERVER_IP 7700"
netns_stop "$NETNS_LAST_PID"

# JRMI: the client's stream header opens the registry connection.
serve 1099 rmiregistry 1099
capture jrmi "tcp port 1099" timeout 60 java "$HERE/RegistryList.java" "$SERVER_IP" 1099
netns_stop "$NETNS_LAST_PID"

for name in dcerpc corba thrift thrift_http protobuf jrmi; do
    [ -s "$OUT/$name.pcap" ] || { echo "no capture $name" >&2; exit 1; }
done
echo "captures written to $OUT"
