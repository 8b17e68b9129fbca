#!/bin/bash
# Captures real programs sending files between two network namespaces: an
# ELF program and a shell script, each over its own TCP connection, and
# random bytes in UDP datagrams, all sent by python3 sockets through the
# kernel's stacks. Writes OUT.pcap (default: sent_files.pcap beside this
# script), captured on the client's side.
#
# Usage: make_sent_files_capture.sh [OUT.pcap]
# Exits 77 when it cannot run here (not root, no namespaces, a tool missing).
set -u

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
out=${1:-$here/sent_files.pcap}

. "$here/../netns_capture.sh"
netns_require_root
for tool in ip tcpdump python3; do
    command -v "$tool" >/dev/null || { echo "no $tool" >&2; exit 77; }
done

tag=$$
client_ns=zq11c$tag
server_ns=zq11s$tag
client_if=vpc$tag
server_if=vps$tag
client_addr=10.232.$((tag % 200)).1
server_addr=10.232.$((tag % 200)).2

netns_begin
work=$WORK
netns_add "$client_ns" "$server_ns" || { echo "cannot create namespaces" >&2; exit 77; }
netns_link "$client_ns" "$client_if" "$client_addr" "$server_ns" "$server_if" "$server_addr" || exit 77
# One segment per frame, as on a real wire.
ip -n "$client_ns" link set dev "$client_if" gso_max_segs 1
ip -n "$server_ns" link set dev "$server_if" gso_max_segs 1

# The receiver takes two TCP connections (reading until the sender closes)
# and the UDP datagrams.
cat >"$work/receiver.py" <<PY
import socket, sys
udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
udp.bind(("$server_addr", 9000))
tcp = socket.socket()
tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
tcp.bind(("$server_addr", 8000))
tcp.listen(4)
print("listening", flush=True)
for _ in range(2):
    conn, _ = tcp.accept()
    while conn.recv(65536):
        pass
    conn.close()
udp.settimeout(5)
for _ in range(3):
    udp.recv(65536)
PY
cat >"$work/sender.py" <<PY
import os, socket, sys, time
for path in sys.argv[1:]:
    with open(path, "rb") as f:
        data = f.read()
    s = socket.create_connection(("$server_addr", 8000))
    s.sendall(data)
    s.shutdown(socket.SHUT_WR)
    while s.recv(65536):
        pass
    s.close()
    time.sleep(0.2)
u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
for _ in range(3):
    u.sendto(os.urandom(1000), ("$server_addr", 9000))
    time.sleep(0.05)
PY

netns_spawn "$server_ns" python3 "$work/receiver.py" >"$work/receiver.log" 2>&1
receiver_pid=$NETNS_LAST_PID
for _ in $(seq 50); do
    grep -q listening "$work/receiver.log" 2>/dev/null && break
    sleep 0.1
done
netns_record_start "$work/capture.pcap" "$client_ns" "$client_if" "tcp or udp"

elf=/bin/true
[ -f "$elf" ] || elf=$(command -v python3)
ip netns exec "$client_ns" python3 "$work/sender.py" "$elf" "$root/scripts/fuzz.sh" || exit 1
wait "$receiver_pid"
netns_record_stop
cp "$work/capture.pcap" "$out"
echo "wrote $out"
