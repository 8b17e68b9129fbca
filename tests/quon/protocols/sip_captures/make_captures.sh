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
. "$HERE/../../../tools/netns_capture.sh"
netns_require_root
netns_install_missing sipp:sip-tester kamailio:kamailio

TAG=zs$$
CLIENT=${TAG}c
SERVER=${TAG}s
CLIENT_IP=10.78.0.1
SERVER_IP=10.78.0.2

netns_begin
netns_add "$CLIENT" "$SERVER"
netns_link "$CLIENT" "${TAG}a" "$CLIENT_IP" "$SERVER" "${TAG}b" "$SERVER_IP"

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
    netns_record_start "$OUT/$name.pcap" "$CLIENT" "${TAG}a" "host $SERVER_IP and not arp"
    # The server runs in a process group of its own, so that stopping it
    # stops whatever it started.
    setsid bash -c "$server" &
    local serving=$!
    sleep 1
    eval "$client" || echo "client of $name failed, see $WORK/sipp.log" >&2
    sleep 0.5
    netns_stop "$serving"
    netns_record_stop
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
