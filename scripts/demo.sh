#!/bin/bash
# The system at work on this machine: a "remote site" and a "collector site"
# (two network namespaces joined by a veth pair). zolt_remote captures on the
# remote site's veth, zolt_collector replays what it receives into a TAP
# device on the collector site, and tcpdump shows the frames coming out of it.
# Everything made here is removed at the end, also on Ctrl-C.
#
#   scripts/demo.sh [build dir]      (make demo: build/release)
set -u

build=${1:-build/release}
remote_bin="$build/tap/zolt_remote"
collector_bin="$build/tap/zolt_collector"

if [ "$(id -u)" -ne 0 ]; then
    echo "make demo needs root: it creates network namespaces, a veth pair and a TAP device," >&2
    echo "and captures traffic. Run it again as root, e.g. 'sudo make demo'." >&2
    exit 1
fi
for program in "$remote_bin" "$collector_bin"; do
    if [ ! -x "$program" ]; then
        echo "$program is missing: build first ('make release', or run 'make demo')." >&2
        exit 1
    fi
done
for tool in ip tcpdump ping python3; do
    if ! command -v "$tool" >/dev/null; then
        echo "The demo needs '$tool' (scripts/install-deps.sh installs it)." >&2
        exit 1
    fi
done

# Named after this run, so that another run's namespaces are never touched.
remote_site=zolt-demo-remote-$$
collector_site=zolt-demo-collector-$$
remote_link=zdr0
collector_link=zdc0
remote_address=10.200.0.1
collector_address=10.200.0.2
tap_device=zolt0
port=1234
key=fjord-demo-key
scratch=$(mktemp -d)
pids=()

say() { printf '\n==> %s\n' "$*"; }

cleanup() {
    trap - EXIT INT TERM
    for pid in "${pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null
    done
    ip netns del "$remote_site" 2>/dev/null
    ip netns del "$collector_site" 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Starts a program in a namespace in the background; its lines appear here
# with a label and are kept in $scratch/<label>.log.
start() {
    local label=$1 namespace=$2
    shift 2
    ip netns exec "$namespace" "$@" \
        > >(tee "$scratch/$label.log" | sed -u "s/^/[$label] /") 2>&1 &
    pids+=("$!")
}

wait_for_line() {
    local label=$1 text=$2
    for _ in $(seq 100); do
        grep -qF -- "$text" "$scratch/$label.log" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "[$label] did not say '$text' in time" >&2
    exit 1
}

# Leftovers of an earlier run that was killed before it could clean up: the
# namespaces of a run whose process is gone, and nothing else.
for namespace in $(ip netns list | awk '{print $1}'); do
    case "$namespace" in
    zolt-demo-remote-* | zolt-demo-collector-*)
        run=${namespace##*-}
        if [[ "$run" =~ ^[0-9]+$ ]] && ! kill -0 "$run" 2>/dev/null; then
            echo "Removing $namespace, left over by an earlier run"
            ip netns del "$namespace"
        fi
        ;;
    esac
done

say "Making the remote site ($remote_site, $remote_address) and the collector site ($collector_site, $collector_address)"
ip netns add "$remote_site" || exit 1
ip netns add "$collector_site" || exit 1
ip link add "$remote_link" netns "$remote_site" type veth \
    peer name "$collector_link" netns "$collector_site" || exit 1
for namespace in "$remote_site" "$collector_site"; do
    ip netns exec "$namespace" ip link set lo up
    # No IPv6 chatter: the frames shown are the demo's own traffic.
    ip netns exec "$namespace" sysctl -q -w net.ipv6.conf.all.disable_ipv6=1 \
        net.ipv6.conf.default.disable_ipv6=1
done
ip netns exec "$remote_site" ip addr add "$remote_address/24" dev "$remote_link"
ip netns exec "$remote_site" ip link set "$remote_link" up
ip netns exec "$collector_site" ip addr add "$collector_address/24" dev "$collector_link"
ip netns exec "$collector_site" ip link set "$collector_link" up

say "Starting zolt_collector on port $port with TAP device $tap_device"
start collector "$collector_site" "$collector_bin" -p "$port" -k "$key" -i "$tap_device"
wait_for_line collector "Ready..."

say "Watching the frames that come out of $tap_device"
start tcpdump "$collector_site" tcpdump -i "$tap_device" -n -e -l
wait_for_line tcpdump "listening on"

say "Starting zolt_remote on $remote_link, sending to $collector_address:$port"
start remote "$remote_site" "$remote_bin" -i "$remote_link" -c "$collector_address:$port" -k "$key"
wait_for_line remote "Running..."
sleep 1

say "Traffic between the sites: ping"
ip netns exec "$collector_site" ping -c 3 -i 0.3 "$remote_address" | sed -u 's/^/[ping] /'

say "Traffic between the sites: a small HTTP fetch"
mkdir -p "$scratch/www"
echo "Hello from the remote site" > "$scratch/www/hello.txt"
start http "$remote_site" python3 -m http.server 8080 --bind "$remote_address" \
    --directory "$scratch/www"
wait_for_line http "Serving HTTP"
ip netns exec "$collector_site" python3 -c '
import sys, urllib.request
print(urllib.request.urlopen(sys.argv[1], timeout=5).read().decode().strip())
' "http://$remote_address:8080/hello.txt" | sed -u 's/^/[fetch] /'

# A frame waits at most about a second in the remote's batch; the pause
# lets tcpdump show the last ones before everything stops.
sleep 2.5

say "Stopping both programs"
# In order: the watcher, the remote, the collector (which then logs its
# totals), the web server. Background jobs of a script ignore SIGINT: TERM.
for pid in "${pids[1]}" "${pids[2]}" "${pids[0]}" "${pids[3]}"; do
    kill -TERM "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
done
pids=()
sleep 0.2

frames=$(grep -c ' > \| ethertype ' "$scratch/tcpdump.log" 2>/dev/null)
# The collector's closing line: "Received <datagrams> packets [<n> discarded]".
datagrams=$(sed -n 's/.*Received \([0-9]*\) packets \[.*/\1/p' "$scratch/collector.log" | tail -1)
say "$frames frames came out of $tap_device on the collector site, carried from the remote site in ${datagrams:-0} datagrams; removing the namespaces"
