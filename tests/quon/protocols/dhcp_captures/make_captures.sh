#!/bin/bash
# Re-creates the DHCP fixture captures of this folder with real programs:
# dnsmasq as DHCP and DHCPv6 server in one network namespace, isc-dhcp-client
# (dhclient -v -1, and -6) in another, recorded with tcpdump on the client's
# side of the link. dhclient sends a vendor class and a host name
# (dhclient.conf beside this script) and runs no hook script, so nothing
# outside the namespaces changes. Needs root; installs dnsmasq and
# isc-dhcp-client when missing and skips (77) when it cannot.
#   make_captures.sh [OUTPUT_DIR]   (default: this folder)
set -eu

HERE=$(cd "$(dirname "$0")" && pwd)
OUT=${1:-$HERE}
mkdir -p "$OUT"
# shellcheck source=../../../tools/netns_capture.sh
. "$HERE/../../../tools/netns_capture.sh"
netns_require_root
netns_install_missing dnsmasq:dnsmasq-base dhclient:isc-dhcp-client tcpdump:tcpdump
netns_begin

CLIENT=zh$$c
SERVER=zh$$s
CLIENT_IF=zh$$a
SERVER_IF=zh$$b
SERVER_IP=10.79.0.1
SERVER_IP6=2001:db8:79::1
netns_add "$CLIENT" "$SERVER"
for ns in "$CLIENT" "$SERVER"; do
    # No duplicate-address wait: the link-local addresses are usable at once.
    ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0
done
netns_link "$CLIENT" "$CLIENT_IF" "" "$SERVER" "$SERVER_IF" "$SERVER_IP"
ip -n "$SERVER" addr add "$SERVER_IP6/64" dev "$SERVER_IF" nodad
sleep 1 # the link-local addresses

netns_spawn "$SERVER" dnsmasq --keep-in-foreground --conf-file=/dev/null --port=0 \
    --interface="$SERVER_IF" --bind-interfaces --user=root --group=root \
    --dhcp-range=10.79.0.10,10.79.0.50,1h --dhcp-range=2001:db8:79::10,2001:db8:79::50,64,1h \
    --dhcp-leasefile="$WORK/dnsmasq.leases" --pid-file="$WORK/dnsmasq.pid" \
    --log-facility="$WORK/dnsmasq.log" --log-dhcp
sleep 1

# dhclient NAME ARGS...: one lease exchange, recorded into NAME.pcap.
dhclient_run() {
    local name=$1
    shift
    netns_record_start "$OUT/$name.pcap" "$CLIENT" "$CLIENT_IF" \
        "udp and (port 67 or port 68 or port 546 or port 547)"
    ip netns exec "$CLIENT" timeout 30 dhclient "$@" -v -1 -cf "$HERE/dhclient.conf" \
        -lf "$WORK/$name.leases" -pf "$WORK/$name.pid" -sf /bin/true "$CLIENT_IF" \
        >>"$WORK/dhclient.log" 2>&1 || echo "dhclient of $name failed, see its log:" >&2
    [ -f "$WORK/$name.pid" ] && kill "$(cat "$WORK/$name.pid")" 2>/dev/null
    netns_record_stop
}

dhclient_run lease_v4
dhclient_run lease_v6 -6

for name in lease_v4 lease_v6; do
    [ -s "$OUT/$name.pcap" ] || { echo "no capture $name" >&2; cat "$WORK/dhclient.log" >&2; exit 1; }
done
echo "captures written to $OUT"
