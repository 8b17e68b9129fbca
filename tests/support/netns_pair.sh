# Two network namespaces joined by a veth link, for the capture scripts of
# the dissector tests. Source it, then call netns_pair_up TAG; the names
# carry TAG (make it unique per run, e.g. with $$):
#   CLIENT, SERVER        the namespaces (${TAG}c, ${TAG}s)
#   CLIENT_IF, SERVER_IF  their ends of the link (${TAG}a, ${TAG}b)
#   CLIENT_IP, SERVER_IP  10.78.0.1 and 10.78.0.2 unless set before
# Segmentation offload is off on both ends, so that every segment is
# recorded as the stack sent it. netns_pair_down removes both namespaces
# (and with them the link and every socket bound in them).
#
# netns_capture FILE FILTER COMMAND...: runs COMMAND in the client
# namespace while tcpdump records the client's end of the link into FILE
# with the capture FILTER; the recording starts before COMMAND and stops
# half a second after it ends.

netns_pair_up() {
    local tag=$1
    CLIENT=${tag}c
    SERVER=${tag}s
    CLIENT_IF=${tag}a
    SERVER_IF=${tag}b
    CLIENT_IP=${CLIENT_IP:-10.78.0.1}
    SERVER_IP=${SERVER_IP:-10.78.0.2}
    ip netns add "$CLIENT"
    ip netns add "$SERVER"
    ip link add "$CLIENT_IF" netns "$CLIENT" type veth peer name "$SERVER_IF" netns "$SERVER"
    ip -n "$CLIENT" addr add "$CLIENT_IP/24" dev "$CLIENT_IF"
    ip -n "$SERVER" addr add "$SERVER_IP/24" dev "$SERVER_IF"
    ip -n "$CLIENT" link set lo up
    ip -n "$SERVER" link set lo up
    ip -n "$CLIENT" link set "$CLIENT_IF" up
    ip -n "$SERVER" link set "$SERVER_IF" up
    ip netns exec "$CLIENT" ethtool -K "$CLIENT_IF" tso off gso off gro off >/dev/null 2>&1 || true
    ip netns exec "$SERVER" ethtool -K "$SERVER_IF" tso off gso off gro off >/dev/null 2>&1 || true
}

netns_pair_down() {
    [ -n "${CLIENT:-}" ] && ip netns del "$CLIENT" 2>/dev/null
    [ -n "${SERVER:-}" ] && ip netns del "$SERVER" 2>/dev/null
    return 0
}

# Waits (at most 10 s) until a TCP port of the server accepts connections.
netns_wait_port() {
    local port=$1
    for _ in $(seq 100); do
        ip netns exec "$CLIENT" bash -c "exec 3<>/dev/tcp/$SERVER_IP/$port" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "nothing listens on $SERVER_IP:$port" >&2
    return 1
}

netns_capture() {
    local file=$1 filter=$2
    shift 2
    local log
    log=$(mktemp)
    ip netns exec "$CLIENT" tcpdump -i "$CLIENT_IF" --immediate-mode -U -s 0 -w "$file" \
        "$filter" 2>"$log" &
    local dump=$!
    for _ in $(seq 100); do
        grep -q "listening on" "$log" 2>/dev/null && break
        sleep 0.1
    done
    ip netns exec "$CLIENT" "$@" || echo "$(basename "$file"): client failed: $*" >&2
    sleep 0.5
    kill -INT "$dump"
    wait "$dump" 2>/dev/null || true
    rm -f "$log"
}
