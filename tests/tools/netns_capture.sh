# Shared by the scripts that re-make fixture captures with real programs:
# network namespaces joined by veth links, programs installed on demand,
# servers started and stopped with the script, and single runs of a command
# recorded with tcpdump. Source it from a script that runs with `set -eu`:
#
#   . "$HERE/../../../tools/netns_capture.sh"
#   netns_install_missing unbound:unbound dig:bind9-dnsutils
#   netns_begin                         # root or skip (77); WORK; cleanup
#   netns_add "$CLIENT" "$SERVER"
#   netns_link "$CLIENT" "${TAG}a" 10.78.0.1 "$SERVER" "${TAG}b" 10.78.0.2
#   netns_spawn "$SERVER" unbound -d -c "$WORK/unbound.conf"
#   netns_wait_tcp "$CLIENT" 10.78.0.2 80
#   netns_record "$OUT/name.pcap" "$CLIENT" "${TAG}a" "udp port 53" COMMAND...
#
# Names of namespaces and links must be unique per run (suffix them with $$):
# other scripts and tests may run at the same time.

NETNS_NAMES=()
NETNS_PIDS=()
# Shell code run at exit before the namespaces go (servers that write
# their own pid files, say).
NETNS_ON_EXIT=""

netns_require_root() {
    [ "$(id -u)" = 0 ] || { echo "SKIP: needs root for network namespaces" >&2; exit 77; }
}

# netns_install_missing PROGRAM:PACKAGE...: installs the packages whose
# program is not on PATH, under the lock that every installer here takes;
# skips the script (77) when they cannot be installed.
netns_install_missing() {
    local pair need=()
    for pair in "$@"; do
        command -v "${pair%%:*}" >/dev/null || need+=("${pair#*:}")
    done
    [ ${#need[@]} -eq 0 ] && return 0
    local install=(env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends)
    flock /tmp/apt.lock "${install[@]}" "${need[@]}" >/dev/null 2>&1 ||
        { flock /tmp/apt.lock apt-get update -q >/dev/null 2>&1 &&
              flock /tmp/apt.lock "${install[@]}" "${need[@]}" >/dev/null 2>&1; } ||
        { echo "SKIP: cannot install ${need[*]}" >&2; exit 77; }
}

netns_cleanup() {
    local pid ns
    # Every server runs in a process group of its own, so that what it
    # started (workers, helpers) goes with it and holds no pipe open.
    for pid in "${NETNS_PIDS[@]}"; do
        kill -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null || true
    done
    if [ -n "$NETNS_ON_EXIT" ]; then eval "$NETNS_ON_EXIT" || true; fi
    wait 2>/dev/null || true
    for ns in "${NETNS_NAMES[@]}"; do ip netns del "$ns" 2>/dev/null || true; done
    [ -n "${WORK:-}" ] && rm -rf "$WORK"
}

# netns_begin: needs root (else skips), makes the scratch folder WORK and
# arranges for everything to be taken down at exit.
netns_begin() {
    netns_require_root
    WORK=$(mktemp -d)
    trap netns_cleanup EXIT
}

# netns_add NAME...: namespaces with their loopback up.
netns_add() {
    local ns
    for ns in "$@"; do
        ip netns add "$ns"
        NETNS_NAMES+=("$ns")
        ip -n "$ns" link set lo up
    done
}

# netns_link NS_A LINK_A ADDRESS_A NS_B LINK_B ADDRESS_B: a veth link
# between two namespaces, the addresses in a /24, up, and without
# segmentation offload, so that every segment is on the wire as the stack
# sent it. An address may be empty (a namespace that only forwards).
netns_link() {
    local ns_a=$1 link_a=$2 address_a=$3 ns_b=$4 link_b=$5 address_b=$6
    ip link add "$link_a" netns "$ns_a" type veth peer name "$link_b" netns "$ns_b"
    [ -z "$address_a" ] || ip -n "$ns_a" addr add "$address_a/24" dev "$link_a"
    [ -z "$address_b" ] || ip -n "$ns_b" addr add "$address_b/24" dev "$link_b"
    ip -n "$ns_a" link set "$link_a" up
    ip -n "$ns_b" link set "$link_b" up
    ip netns exec "$ns_a" ethtool -K "$link_a" tso off gso off gro off >/dev/null 2>&1 || true
    ip netns exec "$ns_b" ethtool -K "$link_b" tso off gso off gro off >/dev/null 2>&1 || true
}

# netns_spawn NS COMMAND...: COMMAND in the background inside NS, in a
# process group of its own, stopped at exit (or by netns_stop). Its pid is
# in NETNS_LAST_PID.
netns_spawn() {
    local ns=$1
    shift
    setsid ip netns exec "$ns" "$@" </dev/null &
    NETNS_LAST_PID=$!
    NETNS_PIDS+=("$NETNS_LAST_PID")
}

# netns_stop PID: stops a server of netns_spawn before the script ends.
netns_stop() {
    kill -- "-$1" 2>/dev/null || kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}

# netns_wait_tcp NS ADDRESS PORT [TENTHS]: waits until something accepts
# TCP connections on ADDRESS:PORT as seen from NS (default 5 s); fails
# when nothing does.
netns_wait_tcp() {
    local ns=$1 address=$2 port=$3 tries=${4:-50}
    for _ in $(seq "$tries"); do
        ip netns exec "$ns" bash -c "exec 3<>/dev/tcp/$address/$port" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "nothing listens on $address:$port" >&2
    return 1
}

# netns_record_start PCAP NS LINK FILTER: tcpdump on LINK inside NS into
# PCAP, returning once it listens (on a loaded machine opening the link
# takes more than a moment). Immediate mode hands every packet over at
# once; otherwise packets still in a capture block that has not timed out
# are lost when tcpdump is stopped.
netns_record_start() {
    local pcap=$1 ns=$2 link=$3 filter=$4
    local log
    log=$(mktemp)
    ip netns exec "$ns" tcpdump -i "$link" --immediate-mode -U -s 0 -w "$pcap" "$filter" 2>"$log" &
    NETNS_DUMP=$!
    for _ in $(seq 100); do
        grep -q "listening on" "$log" 2>/dev/null && break
        sleep 0.1
    done
    rm -f "$log"
}

# netns_record_stop: lets the last packets arrive, then stops tcpdump.
netns_record_stop() {
    sleep 0.5
    kill -INT "$NETNS_DUMP"
    wait "$NETNS_DUMP" 2>/dev/null || true
}

# netns_record PCAP NS LINK FILTER COMMAND...: one run of COMMAND (as
# given: it names its own namespace) recorded into PCAP. A failing command
# still leaves its capture.
netns_record() {
    netns_record_start "$1" "$2" "$3" "$4"
    shift 4
    "$@" >/dev/null 2>&1 || true
    netns_record_stop
}
