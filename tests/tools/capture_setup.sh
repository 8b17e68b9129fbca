# Sourced by capture scripts: the programs they need, two network
# namespaces joined by a veth pair with names unique to the run, a capture
# on one end, and their removal.
#
#   . capture_setup.sh
#   install_or_skip PACKAGE...  # apt-get installs them (under the shared
#                               # lock), or the script exits 77
#   netns_pair TAG          # sets CLIENT, SERVER (namespaces) and
#                           # CLIENT_IF, SERVER_IF (their ends of the link)
#   capture_start NS IF FILE FILTER   # tcpdump in the background until
#   capture_stop                      # capture_stop
#   netns_pair_cleanup      # removes both namespaces (call it from a trap)
#
# The link comes up with loopback, without segmentation offloads (so that
# the capture shows segments as they go on the wire); addresses are the
# caller's.

install_or_skip() {
    [ $# -gt 0 ] || return 0
    export DEBIAN_FRONTEND=noninteractive
    flock /tmp/apt.lock apt-get install -y -q --no-install-recommends "$@" >/dev/null 2>&1 ||
        { flock /tmp/apt.lock apt-get update -q >/dev/null 2>&1 &&
          flock /tmp/apt.lock apt-get install -y -q --no-install-recommends "$@" \
              >/dev/null 2>&1; } ||
        { echo "SKIP: cannot install $*" >&2; exit 77; }
}

netns_pair() {
    local tag=$1
    CLIENT=${tag}c
    SERVER=${tag}s
    CLIENT_IF=${tag}a
    SERVER_IF=${tag}b
    ip netns add "$CLIENT"
    ip netns add "$SERVER"
    ip link add "$CLIENT_IF" netns "$CLIENT" type veth peer name "$SERVER_IF" netns "$SERVER"
    local ns link
    for ns in "$CLIENT" "$SERVER"; do
        ip -n "$ns" link set lo up
    done
    for link in "$CLIENT:$CLIENT_IF" "$SERVER:$SERVER_IF"; do
        ip -n "${link%%:*}" link set "${link#*:}" up
        ip netns exec "${link%%:*}" ethtool -K "${link#*:}" tso off gso off gro off \
            >/dev/null 2>&1 || true
    done
}

netns_pair_cleanup() {
    [ -n "${CLIENT:-}" ] && ip netns del "$CLIENT" 2>/dev/null
    [ -n "${SERVER:-}" ] && ip netns del "$SERVER" 2>/dev/null
    return 0
}

capture_start() {
    local ns=$1 link=$2 file=$3 filter=$4
    CAPTURE_LOG=$(mktemp)
    ip netns exec "$ns" tcpdump -i "$link" --immediate-mode -U -s 0 -w "$file" "$filter" \
        2>"$CAPTURE_LOG" &
    CAPTURE_PID=$!
    for _ in $(seq 100); do
        grep -q "listening on" "$CAPTURE_LOG" 2>/dev/null && break
        sleep 0.1
    done
}

capture_stop() {
    sleep 0.5
    kill -INT "$CAPTURE_PID" 2>/dev/null || true
    wait "$CAPTURE_PID" 2>/dev/null || true
    rm -f "$CAPTURE_LOG"
}
