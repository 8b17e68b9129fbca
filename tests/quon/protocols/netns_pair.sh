# Two network namespaces joined by a veth link, for the scripts that make
# fixture captures with real programs. Source it, then:
#   netns_pair_up TAG CLIENT_IP SERVER_IP   (addresses in a /24)
# makes namespaces ${TAG}c and ${TAG}s with interfaces ${TAG}a and ${TAG}b,
# loopback up and no segmentation offload, and
#   netns_pair_down TAG
# removes them. TAG must be unique per run (end it in $$).

netns_pair_up() {
    local tag=$1 client_ip=$2 server_ip=$3
    ip netns add "${tag}c"
    ip netns add "${tag}s"
    ip link add "${tag}a" netns "${tag}c" type veth peer name "${tag}b" netns "${tag}s"
    ip -n "${tag}c" addr add "$client_ip/24" dev "${tag}a"
    ip -n "${tag}s" addr add "$server_ip/24" dev "${tag}b"
    local ns
    for ns in "${tag}c" "${tag}s"; do
        ip -n "$ns" link set lo up
    done
    ip -n "${tag}c" link set "${tag}a" up
    ip -n "${tag}s" link set "${tag}b" up
    # Every segment on the wire as the stack sent it.
    ip netns exec "${tag}c" ethtool -K "${tag}a" tso off gso off gro off >/dev/null 2>&1 || true
    ip netns exec "${tag}s" ethtool -K "${tag}b" tso off gso off gro off >/dev/null 2>&1 || true
}

netns_pair_down() {
    ip netns del "${1}c" 2>/dev/null || true
    ip netns del "${1}s" 2>/dev/null || true
}

# netns_capture_start TAG FILE FILTER: tcpdump on the client's interface
# into FILE; sets NETNS_CAPTURE_PID once it listens.
netns_capture_start() {
    local tag=$1 file=$2 filter=$3
    local log
    log=$(mktemp)
    ip netns exec "${tag}c" tcpdump -i "${tag}a" --immediate-mode -U -s 0 -w "$file" \
        "$filter" 2>"$log" &
    NETNS_CAPTURE_PID=$!
    local _
    for _ in $(seq 100); do
        grep -q "listening on" "$log" 2>/dev/null && break
        sleep 0.1
    done
    rm -f "$log"
}

# netns_capture_stop: ends the capture started last.
netns_capture_stop() {
    sleep 0.5
    kill -INT "$NETNS_CAPTURE_PID" 2>/dev/null || true
    wait "$NETNS_CAPTURE_PID" 2>/dev/null || true
}
