# The network set-up that the TLS capture scripts share; sourced, not run.
# Two network namespaces joined by a veth link (MTU 1500, no segmentation
# offload), named after the sourcing process so that concurrent runs never
# meet, and removed with everything the script started when it exits:
#   CLIENT, SERVER        namespace names; the client is 10.78.0.1
#   SERVER_IP             the server's address
#   WORK                  a scratch folder, removed at exit
#   PIDS                  background processes to stop at exit
#   set_mtu MTU           the link's MTU on both ends
#   wait_for_port PORT    until the server accepts connections on PORT
#   capture NAME PORT COMMAND...
#                         the command in the client namespace, recorded into
#                         $OUT/NAME.pcap (tcpdump starts after any readiness
#                         probe, so only the command's connections are in it)
# Needs root, ip, ethtool and tcpdump; OUT must be set.

TAG=zt$$
CLIENT=${TAG}c
SERVER=${TAG}s
SERVER_IP=10.78.0.2
WORK=$(mktemp -d)
PIDS=()

cleanup() {
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    ip netns del "$CLIENT" 2>/dev/null || true
    ip netns del "$SERVER" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

ip netns add "$CLIENT"
ip netns add "$SERVER"
ip link add "${TAG}a" netns "$CLIENT" type veth peer name "${TAG}b" netns "$SERVER"
ip -n "$CLIENT" addr add 10.78.0.1/24 dev "${TAG}a"
ip -n "$SERVER" addr add "$SERVER_IP/24" dev "${TAG}b"
for ns in "$CLIENT" "$SERVER"; do
    ip -n "$ns" link set lo up
done
ip -n "$CLIENT" link set "${TAG}a" up
ip -n "$SERVER" link set "${TAG}b" up
# No segmentation offload: every segment on the wire as the stack sent it.
ip netns exec "$CLIENT" ethtool -K "${TAG}a" tso off gso off gro off >/dev/null
ip netns exec "$SERVER" ethtool -K "${TAG}b" tso off gso off gro off >/dev/null

set_mtu() {
    ip -n "$CLIENT" link set "${TAG}a" mtu "$1"
    ip -n "$SERVER" link set "${TAG}b" mtu "$1"
}

wait_for_port() {
    for _ in $(seq 50); do
        ip netns exec "$CLIENT" bash -c "exec 3<>/dev/tcp/$SERVER_IP/$1" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

capture() {
    local name=$1 port=$2
    shift 2
    local log="$OUT/.$name.tcpdump"
    ip netns exec "$CLIENT" tcpdump -i "${TAG}a" --immediate-mode -U -s 0 -w "$OUT/$name.pcap" \
        "tcp port $port" 2>"$log" &
    local dump=$!
    for _ in $(seq 100); do
        grep -q "listening on" "$log" 2>/dev/null && break
        sleep 0.1
    done
    rm -f "$log"
    ip netns exec "$CLIENT" "$@" >/dev/null 2>&1 || true
    sleep 0.5
    kill -INT "$dump"
    wait "$dump" 2>/dev/null || true
}
