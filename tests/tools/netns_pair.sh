# Sourced by the capture scripts: two network namespaces joined by a veth
# pair, with offloads off so that tcpdump sees the segments as sent.
#   netns_pair TAG CLIENT_NS SERVER_NS CLIENT_IP SERVER_IP
# The client's end is ${TAG}a, the server's ${TAG}b (addresses /24).
netns_pair() {
    local tag=$1 client=$2 server=$3 client_ip=$4 server_ip=$5
    ip netns add "$client"
    ip netns add "$server"
    ip link add "${tag}a" netns "$client" type veth peer name "${tag}b" netns "$server"
    ip -n "$client" addr add "$client_ip/24" dev "${tag}a"
    ip -n "$server" addr add "$server_ip/24" dev "${tag}b"
    local ns
    for ns in "$client" "$server"; do
        ip -n "$ns" link set lo up
    done
    ip -n "$client" link set "${tag}a" up
    ip -n "$server" link set "${tag}b" up
    ip netns exec "$client" ethtool -K "${tag}a" tso off gso off gro off >/dev/null 2>&1 || true
    ip netns exec "$server" ethtool -K "${tag}b" tso off gso off gro off >/dev/null 2>&1 || true
}
