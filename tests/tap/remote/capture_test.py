"""zolt_remote capturing on a veth inside network namespaces it makes: the
frames sent on the wire come out, in order and intact, in the batches."""

import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "support"))
import zolt  # noqa: E402

REMOTE = zolt.binary("ZOLT_REMOTE")
PYTHON = "/usr/bin/python3"
SITE = f"zoltcap-site-{os.getpid()}"
PEER = f"zoltcap-peer-{os.getpid()}"
MARK = b"zolt-capture-test"


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def sh(*args, ns=None):
    command = (["ip", "netns", "exec", ns] if ns else []) + list(args)
    subprocess.run(command, check=True, capture_output=True)


def setup():
    sh("ip", "netns", "add", SITE)
    sh("ip", "netns", "add", PEER)
    sh("ip", "link", "add", "zc0", "netns", SITE, "type", "veth", "peer", "name", "zc1", "netns", PEER)
    sh("ip", "link", "set", "lo", "up", ns=SITE)
    sh("ip", "addr", "add", "10.77.0.1/24", "dev", "zc0", ns=SITE)
    sh("ip", "link", "set", "zc0", "up", ns=SITE)
    sh("ip", "addr", "add", "10.77.0.2/24", "dev", "zc1", ns=PEER)
    sh("ip", "link", "set", "zc1", "up", ns=PEER)


def teardown():
    for ns in (SITE, PEER):
        subprocess.run(["ip", "netns", "del", ns], capture_output=True)


# Runs inside the site namespace: a collector stand-in that writes every
# datagram it receives, length-prefixed, to a file until it is told to stop.
LISTENER = r"""
import socket, sys, struct
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.settimeout(0.2)
out = open(sys.argv[2], "wb", buffering=0)
print("listening", flush=True)
while True:
    try:
        d = s.recv(70000)
    except socket.timeout:
        continue
    if d == b"stop":
        break
    out.write(struct.pack("!I", len(d)) + d)
"""

SEND_FRAMES = r"""
import sys
from scapy.all import Ether, IP, UDP, Raw, sendp
frames = []
for i in range(int(sys.argv[2])):
    frames.append(Ether(dst="02:00:00:00:00:01", src="02:00:00:00:00:02") /
                  IP(src="10.77.0.2", dst="10.77.0.9") / UDP(sport=4000 + i, dport=5000) /
                  Raw(sys.argv[1].encode() + bytes([i]) * (10 + 50 * i)))
sendp(frames, iface="zc1", verbose=False)
"""

# Fragments of one large UDP datagram: to the collector's own address and
# port (what a large batch looks like on the wire), and to another host.
SEND_FRAGMENTS = r"""
import sys
from scapy.all import Ether, IP, UDP, Raw, fragment, sendp
ether = Ether(dst="02:00:00:00:00:01", src="02:00:00:00:00:02")
frames = []
for dst, marker in ((sys.argv[1], b"zolt-own-fragment"), ("10.77.0.9", b"zolt-other-fragment")):
    datagram = IP(src="10.77.0.2", dst=dst, id=4242) / UDP(sport=999, dport=int(sys.argv[2])) / Raw(marker * 200)
    frames += [ether / piece for piece in fragment(datagram, fragsize=1400)]
sendp(frames, iface="zc1", verbose=False)
"""

# Opens a TUN device (raw IP) and sends one UDP packet through it.
RAW_IP = r"""
import fcntl, os, socket, struct, subprocess, sys, time
fd = os.open("/dev/net/tun", os.O_RDWR)
fcntl.ioctl(fd, 0x400454ca, struct.pack("16sH", b"zct0", 0x0001 | 0x1000))
subprocess.run(["ip", "addr", "add", "10.88.0.1/24", "dev", "zct0"], check=True)
subprocess.run(["ip", "link", "set", "zct0", "up"], check=True)
print("tun ready", flush=True)
# Send once the test says the capture runs (it creates the go file).
for _ in range(200):
    if os.path.exists(sys.argv[2]):
        break
    time.sleep(0.05)
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.sendto(sys.argv[1].encode(), ("10.88.0.2", 7000))
time.sleep(4)
"""


def read_datagrams(path):
    with open(path, "rb") as f:
        data = f.read()
    datagrams = []
    offset = 0
    while offset + 4 <= len(data):
        length = int.from_bytes(data[offset:offset + 4], "big")
        if offset + 4 + length > len(data):
            break  # still being written
        datagrams.append(data[offset + 4:offset + 4 + length])
        offset += 4 + length
    return datagrams


COLLECTOR_PORT = 41000 + os.getpid() % 1000


def run_capture(remote_args, traffic, arrived):
    """Starts listener and remote in the site namespace, runs `traffic`,
    waits until `arrived(datagrams)` holds (or a generous time-out), stops
    both; returns (remote output, datagrams)."""
    port = COLLECTOR_PORT
    with tempfile.TemporaryDirectory() as scratch:
        # The listener runs as root too; the PID file is created before the
        # switch to the service user.
        sink = os.path.join(scratch, "datagrams")
        pid_file = os.path.join(scratch, "remote.pid")
        listener = zolt.Program(["ip", "netns", "exec", SITE, PYTHON, "-c", LISTENER, str(port), sink])
        check(listener.wait_for("listening"), "the collector stand-in starts")
        remote = zolt.Program(["ip", "netns", "exec", SITE, REMOTE, "-c", f"127.0.0.1:{port}",
                               "-g", pid_file] + remote_args)
        try:
            check(remote.wait_for("Running..."), f"the capture starts: {remote.output()}")
            traffic()
            # The quiet interval sends what is pending; the kernel may hold a
            # frame for up to the 1 s read time-out before the capture sees
            # it, and a loaded machine adds to that.
            deadline = time.time() + 20
            while time.time() < deadline and not arrived(read_datagrams(sink)):
                time.sleep(0.2)
            with open(pid_file) as f:
                pid_text = f.read()
            check(pid_text.endswith("\n") and pid_text.strip().isdigit(), f"PID file {pid_text!r}")
        finally:
            code, out = remote.stop(signal.SIGINT)
            subprocess.run(["ip", "netns", "exec", SITE, PYTHON, "-c",
                            f"import socket; socket.socket(socket.AF_INET, socket.SOCK_DGRAM).sendto(b'stop', ('127.0.0.1', {port}))"])
            listener.stop()
        check(code == 0, f"exit status {code}: {out}")
        return out, read_datagrams(sink)


def decode(datagrams, speck):
    records = []
    for datagram in datagrams:
        plain = speck.datagram(datagram) if speck else datagram
        header, batch = zolt.parse_batch(plain)
        check(header[:4] == bytes([2, 0x19, 0x68, 0x24]), "version and magic")
        records.extend(batch)
    return records


def test_ethernet_capture():
    count = 12

    def traffic():
        sh(PYTHON, "-c", SEND_FRAMES, MARK.decode(), str(count), ns=PEER)
        sh(PYTHON, "-c", SEND_FRAGMENTS, "127.0.0.1", str(COLLECTOR_PORT), ns=PEER)

    speck = zolt.Speck(b"fjord")

    def ours_in(datagrams):
        return [r for r in decode(datagrams, speck) if MARK in r[4]]

    def other_fragments(datagrams):
        return [r for r in decode(datagrams, speck) if b"zolt-other-fragment" in r[4]]

    out, datagrams = run_capture(["-i", "zc0", "-k", "fjord"], traffic,
                                 lambda d: len(ours_in(d)) >= count and len(other_fragments(d)) >= 3)
    ours = ours_in(datagrams)
    # The tap never forwards its own traffic, fragments included.
    check(len(other_fragments(datagrams)) == 3, "fragments to another host are forwarded")
    check(not any(b"zolt-own-fragment" in r[4] for r in decode(datagrams, speck)),
          "fragments to the collector are filtered out")
    check(len(ours) == count, f"{len(ours)} of {count} frames arrived: {out}")
    for i, (sec, usec, caplen, origlen, frame) in enumerate(ours):
        check(caplen == origlen == len(frame), "whole frames")
        check(frame[0:6] == bytes.fromhex("020000000001"), "frame starts with its Ethernet header")
        check(frame.endswith(bytes([i]) * (10 + 50 * i)), f"frame {i} intact and in order")
    check("Capturing traffic from zc0" in out, "capture line")
    check(f"Set BPF filter to 'not (host 127.0.0.1 and (port {COLLECTOR_PORT} or ip[6:2] & 0x1fff != 0))'" in out,
          "default filter installed")
    check("Packet stats [" in out and "capture drops]" in out, f"statistics line: {out}")
    check(out.rstrip().endswith("Shutting down..."), "shutdown line last")


def test_raw_ip_capture_gets_a_link_header():
    # The TUN device exists only while the sender holds it open, so it is
    # created first and the remote is started against it after a moment.
    marker = "zolt-raw-ip"
    go = tempfile.mktemp(prefix="zolt-go-")

    def traffic():
        open(go, "w").close()

    proc = zolt.Program(["ip", "netns", "exec", SITE, PYTHON, "-c", RAW_IP, marker, go])
    try:
        check(proc.wait_for("tun ready"), f"TUN device: {proc.output()}")
        out, datagrams = run_capture(
            ["-i", "zct0", "-K"], traffic,
            lambda d: any(marker.encode() in r[4] for r in decode(d, None)))
    finally:
        proc.proc.wait(timeout=30)
        if os.path.exists(go):
            os.unlink(go)
    records = decode(datagrams, None)
    ours = [r for r in records if marker.encode() in r[4]]
    check(len(ours) == 1, f"the raw-IP packet arrived once: {out}")
    sec, usec, caplen, origlen, frame = ours[0]
    check(frame[:14] == bytes(12) + b"\x08\x00", "twelve zero bytes and EtherType IPv4 in front")
    check(frame[14] >> 4 == 4 and caplen == origlen == len(frame), "then the IP packet, lengths grown by 14")


def test_daemon_mode():
    port = 41000 + os.getpid() % 1000
    with tempfile.TemporaryDirectory() as scratch:
        # A folder only root may write to: the file is created before the
        # privileges go, and removed for the daemon when it ends.
        os.chmod(scratch, 0o755)
        pid_file = os.path.join(scratch, "remote.pid")
        # The daemon holds nothing of its starter's: the pipe ends with the
        # parent.
        parent = subprocess.run(["ip", "netns", "exec", SITE, REMOTE, "-i", "zc0", "-K", "-G",
                                 "-c", f"127.0.0.1:{port}", "-g", pid_file],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=10)
        check(parent.returncode == 0, "the parent exits with 0")
        # The parent creates the file; the daemon writes its id into it.
        deadline = time.time() + 10
        text = ""
        while not text.endswith("\n") and time.time() < deadline:
            time.sleep(0.05)
            with open(pid_file) as f:
                text = f.read()
        daemon = int(text)
        with open(f"/proc/{daemon}/status") as f:
            status = f.read()
        uid = [line for line in status.splitlines() if line.startswith("Uid:")][0].split()[1]
        check(uid != "0", "the daemon runs as the service user")
        check(os.getsid(daemon) == daemon, "the daemon leads its own session")
        os.kill(daemon, signal.SIGTERM)
        while os.path.exists(f"/proc/{daemon}") and time.time() < deadline + 5:
            with open(f"/proc/{daemon}/stat") as f:
                if f.read().split()[2] == "Z":
                    break
            time.sleep(0.05)
        check(not os.path.exists(f"/proc/{daemon}") or open(f"/proc/{daemon}/stat").read().split()[2] == "Z",
              "the daemon stops on SIGTERM")
        while os.path.exists(pid_file) and time.time() < deadline + 10:
            time.sleep(0.05)
        check(not os.path.exists(pid_file), "the PID file goes with the daemon")


if __name__ == "__main__":
    zolt.require_root()
    teardown()
    try:
        setup()
        test_ethernet_capture()
        test_raw_ip_capture_gets_a_link_header()
        test_daemon_mode()
    finally:
        teardown()
    print("capture: all passed")
