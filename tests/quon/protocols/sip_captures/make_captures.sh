#!/bin/bash
# Re-creates the SIP fixture captures of this folder with real programs:
# sipp (Debian's sip-tester) as client in one network namespace, and sipp
# or the kamailio registrar (registrar.cfg) as server in another, recorded
# with tcpdump on the client's side of the link. The scenarios beside this
# script are sipp's; the calls use sipp's built-in ones. Needs root; sipp
# and kamailio are installed when missing, and the script skips (77) when
# they cannot be.
#   make_captures.sh [OUTPUT_DIR]   (default: this folder)
set -eu

HERE=$(cd "$(dirname "$0")" && pwd)
OUT=${1:-$HERE}
mkdir -p "$OUT"
[ "$(id -u)" = 0 ] || { echo "SKIP: needs root for network namespaces" >&2; exit 77; }

if ! command -v sipp >/dev/null || ! command -v kamailio >/dev/null; then
    flock /tmp/apt.lock apt-get install -y -q --no-install-recommends sip-tester kamailio \
        >/dev/null 2>&1 ||
        { flock /tmp/apt.lock apt-get update -q >/dev/null 2>&1 &&
          flock /tmp/apt.lock apt-get install -y -q --no-install-recommends sip-tester kamailio \
              >/dev/null 2>&1; } ||
        { echo "SKIP: sipp (sip-tester) and kamailio cannot be installed" >&2; exit 77; }
fi

TAG=zs$$
CLIENT=${TAG}c
SERVER=${TAG}s
CLIENT_IP=10.78.0.1
SERVER_IP=10.78.0.2
WORK=$(mktemp -d)

cleanup() {
    wait 2>/dev/null || true
    ip netns del "$CLIENT" 2>/dev/null || true
    ip netns del "$SERVER" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

ip netns add "$CLIENT"
ip netns add "$SERVER"
ip link add "${TAG}a" netns "$CLIENT" type veth peer name "${TAG}b" netns "$SERVER"
ip -n "$CLIENT" addr add "$CLIENT_IP/24" dev "${TAG}a"
ip -n "$SERVER" addr add "$SERVER_IP/24" dev "${TAG}b"
for ns in "$CLIENT" "$SERVER"; do
    ip -n "$ns" link set lo up
done
ip -n "$CLIENT" link set "${TAG}a" up
ip -n "$SERVER" link set "${TAG}b" up
ip netns exec "$CLIENT" ethtool -K "${TAG}a" tso off gso off gro off >/dev/null 2>&1 || true
ip netns exec "$SERVER" ethtool -K "${TAG}b" tso off gso off gro off >/dev/null 2>&1 || true

# sipp without a terminal: no screen, no keyboard, its logs in WORK.
sipp_in() {
    local ns=$1
    shift
    (cd "$WORK" && TERM=dumb ip netns exec "$ns" sipp -nostdin -timeout 20 -timeout_error "$@") \
        >>"$WORK/sipp.log" 2>&1
}
export -f sipp_in
export WORK

# capture NAME SERVER-COMMAND CLIENT-COMMAND: starts the server in its
# namespace, records the client's run into NAME.pcap, stops the server.
capture() {
    local name=$1 server=$2 client=$3
    local log="$WORK/$name.tcpdump"
    ip netns exec "$CLIENT" tcpdump -i "${TAG}a" --immediate-mode -U -s 0 -w "$OUT/$name.pcap" \
        "host $SERVER_IP and not arp" 2>"$log" &
    local dump=$!
    for _ in $(seq 100); do
        grep -q "listening on" "$log" 2>/dev/null && break
        sleep 0.1
    done
    # The server runs in a process group of its own, so that stopping it
    # stops whatever it started.
    setsid bash -c "$server" &
    local serving=$!
    sleep 1
    eval "$client" || echo "client of $name failed, see $WORK/sipp.log" >&2
    sleep 0.5
    kill -- -"$serving" 2>/dev/null || true
    wait "$serving" 2>/dev/null || true
    kill -INT "$dump"
    wait "$dump" 2>/dev/null || true
}

UAS_UDP="sipp_in $SERVER -sn uas -i $SERVER_IP -p 5060 -m 1"
UAC_UDP="sipp_in $CLIENT -sn uac -i $CLIENT_IP -p 5061 -m 1 $SERVER_IP:5060"
capture call_udp "$UAS_UDP" "$UAC_UDP"

capture call_tcp "sipp_in $SERVER -sn uas -t t1 -i $SERVER_IP -p 5060 -m 1" \
    "sipp_in $CLIENT -sn uac -t t1 -i $CLIENT_IP -p 5061 -m 1 $SERVER_IP:5060"

capture options "sipp_in $SERVER -sf $HERE/options_uas.xml -i $SERVER_IP -p 5060 -m 1" \
    "sipp_in $CLIENT -sf $HERE/options_uac.xml -i $CLIENT_IP -p 5061 -m 1 -s monitor $SERVER_IP:5060"

capture register "ip netns exec $SERVER kamailio -f $HERE/registrar.cfg -l udp:$SERVER_IP:5060 \
    -DD -E -n 1 -m 32 -M 8 -Y $WORK -P $WORK/kamailio.pid -w $WORK >>$WORK/kamailio.log 2>&1" \
    "sipp_in $CLIENT -sf $HERE/register_uac.xml -i $CLIENT_IP -p 5061 -m 1 $SERVER_IP:5060"

capture imsi_call "$UAS_UDP" \
    "sipp_in $CLIENT -sf $HERE/imsi_uac.xml -i $CLIENT_IP -p 5061 -m 1 $SERVER_IP:5060"

for name in call_udp call_tcp options register imsi_call; do
    [ -s "$OUT/$name.pcap" ] || { echo "no capture $name" >&2; exit 1; }
done
echo "captures written to $OUT"
