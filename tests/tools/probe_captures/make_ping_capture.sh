#!/bin/bash
# Captures ping between two network namespaces: three echo requests that
# the server answers, then one request to a neighbour that never answers
# (its link-layer address is a static entry that no interface owns, so the
# request leaves and nothing comes back). Writes OUT.pcap (default:
# ping.pcap beside this script), captured on the client's side.
#
# Usage: make_ping_capture.sh [OUT.pcap]
# Exits 77 when it cannot run here (not root, no namespaces, a tool missing).
set -u

here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/ping.pcap}

[ "$(id -u)" = 0 ] || { echo "needs root" >&2; exit 77; }
for tool in ip tcpdump ping; do
    command -v "$tool" >/dev/null || { echo "no $tool" >&2; exit 77; }
done

tag=$$
client_ns=zq20c$tag
server_ns=zq20s$tag
client_if=vpa$tag
server_if=vpb$tag
net=10.233.$((tag % 200))
client_addr=$net.1
server_addr=$net.2
silent_addr=$net.99
capture_pid=

cleanup() {
    [ -n "$capture_pid" ] && kill "$capture_pid" 2>/dev/null
    wait 2>/dev/null
    ip netns del "$client_ns" 2>/dev/null
    ip netns del "$server_ns" 2>/dev/null
}
trap cleanup EXIT

ip netns add "$client_ns" 2>/dev/null || { echo "cannot create namespaces" >&2; exit 77; }
ip netns add "$server_ns" || exit 77
ip link add "$client_if" type veth peer name "$server_if" || exit 77
ip link set "$client_if" netns "$client_ns"
ip link set "$server_if" netns "$server_ns"
ip -n "$client_ns" addr add "$client_addr/24" dev "$client_if"
ip -n "$server_ns" addr add "$server_addr/24" dev "$server_if"
for ns in "$client_ns" "$server_ns"; do ip -n "$ns" link set lo up; done
ip -n "$client_ns" link set "$client_if" up
ip -n "$server_ns" link set "$server_if" up
# A neighbour that exists only in the client's table.
ip -n "$client_ns" neigh add "$silent_addr" lladdr 02:00:5e:00:20:99 dev "$client_if" nud permanent

# Only ICMP: neighbour discovery would add flows of its own.
ip netns exec "$client_ns" tcpdump -i "$client_if" --immediate-mode -U -s 0 -w "$out" icmp 2>/dev/null &
capture_pid=$!
sleep 1

ip netns exec "$client_ns" ping -c 3 -i 0.2 -W 1 "$server_addr" >/dev/null ||
    { echo "ping got no answer" >&2; exit 1; }
ip netns exec "$client_ns" ping -c 1 -W 1 "$silent_addr" >/dev/null &&
    { echo "the silent neighbour answered" >&2; exit 1; }
sleep 0.5

kill -INT "$capture_pid"
wait "$capture_pid" 2>/dev/null
capture_pid=
echo "written: $out"
