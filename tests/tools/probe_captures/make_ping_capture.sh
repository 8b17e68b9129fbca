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

. "$here/../netns_capture.sh"
netns_require_root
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

netns_begin
netns_add "$client_ns" "$server_ns" || { echo "cannot create namespaces" >&2; exit 77; }
netns_link "$client_ns" "$client_if" "$client_addr" "$server_ns" "$server_if" "$server_addr" || exit 77
# A neighbour that exists only in the client's table.
ip -n "$client_ns" neigh add "$silent_addr" lladdr 02:00:5e:00:20:99 dev "$client_if" nud permanent

# Only ICMP: neighbour discovery would add flows of its own.
netns_record_start "$out" "$client_ns" "$client_if" icmp
sleep 1

ip netns exec "$client_ns" ping -c 3 -i 0.2 -W 1 "$server_addr" >/dev/null ||
    { echo "ping got no answer" >&2; exit 1; }
ip netns exec "$client_ns" ping -c 1 -W 1 "$silent_addr" >/dev/null &&
    { echo "the silent neighbour answered" >&2; exit 1; }

netns_record_stop
echo "written: $out"
