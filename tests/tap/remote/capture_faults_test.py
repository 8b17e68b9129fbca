"""zolt_remote capturing where things go wrong, between two network
namespaces it makes: a filter that does not compile, a capture on "any", a
filter that matches the tap's own batches, and the captured interface
deleted under the running tap. The collector stand-in sits on the far side of
the captured link, so every batch the tap sends crosses the interface it
captures."""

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
SITE = f"zfault-site-{os.getpid()}"
PEER = f"zfault-peer-{os.getpid()}"
SITE_MAC, PEER_MAC = "02:00:00:00:aa:01", "02:00:00:00:aa:02"
COLLECTOR = "10.78.0.2"
PORT = 42000 + os.getpid() % 1000

# In the peer namespace: every datagram to the collector address, written
# length-prefixed to a file, until a datagram "stop" arrives.
LISTENER = r"""
import socket, struct, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[1], int(sys.argv[2])))
out = open(sys.argv[3], "wb", buffering=0)
print("listening", flush=True)
while True:
    d = s.recv(70000)
    if d == b"stop":
        break
    out.write(struct.pack("!I", len(d)) + d)
"""

# In the peer namespace: one frame of a local experimental EtherType onto
# the link, which the site's kernel ignores and the tap captures.
SEED = r"""
import socket, sys
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
s.bind(("zf1", 0))
s.send(bytes.fromhex(sys.argv[1]))
"""
SEED_FRAME = bytes.fromhex(SITE_MAC.replace(":", "") + PEER_MAC.replace(":", "") + "88b5") + \
    b"zolt-seed-frame" + bytes(31)


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def sh(*args, ns=None):
    command = (["ip", "netns", "exec", ns] if ns else []) + list(args)
    subprocess.run(command, check=True, capture_output=True)


def setup():
    for ns in (SITE, PEER):
        sh("ip", "netns", "add", ns)
        sh("ip", "link", "set", "lo", "up", ns=ns)
        # Quiet links: no IPv6 neighbour discovery, and fixed neighbours, so
        # the only frames on the wire are the test's and the tap's.
        sh("sysctl", "-q", "-w", "net.ipv6.conf.all.disable_ipv6=1",
           "net.ipv6.conf.default.disable_ipv6=1", ns=ns)
    sh("ip", "link", "add", "zf0", "netns", SITE, "address", SITE_MAC, "type", "veth",
       "peer", "name", "zf1", "netns", PEER, "address", PEER_MAC)
    for ns, device, address, neighbour, neighbour_mac in (
            (SITE, "zf0", "10.78.0.1", COLLECTOR, PEER_MAC),
            (PEER, "zf1", COLLECTOR, "10.78.0.1", SITE_MAC)):
        sh("ip", "addr", "add", address + "/24", "dev", device, ns=ns)
        sh("ip", "link", "set", device, "up", ns=ns)
        sh("ip", "neigh", "replace", neighbour, "lladdr", neighbour_mac, "dev", device,
           "nud", "permanent", ns=ns)


def teardown():
    for ns in (SITE, PEER):
        subprocess.run(["ip", "netns", "del", ns], capture_output=True)


def remote(args):
    return zolt.Program(["ip", "netns", "exec", SITE, REMOTE, "-c", f"{COLLECTOR}:{PORT}"] + args)


def read_datagrams(path):
    with open(path, "rb") as f:
        data = f.read()
    out, at = [], 0
    while at + 4 <= len(data):
        length = int.from_bytes(data[at:at + 4], "big")
        out.append(data[at + 4:at + 4 + length])
        at += 4 + length
    return out


def test_set_up_failures():
    for args, message in (
            (["-i", "zf0", "-K", "-f", "bogus(("], "ERROR: Invalid BPF filter syntax: "),
            (["-i", "any", "-K"], "ERROR: Unable to capture on any: link type ")):
        proc = remote(args)
        proc.proc.wait(timeout=30)  # it ends by itself
        code, out = proc.stop()
        check(code == 1, f"{args}: exit status {code}: {out}")
        check(message in out, f"{args}: no {message!r}: {out}")
        check("Running..." not in out, f"{args}: captured anyway")


def test_own_batches_are_never_captured():
    """A filter that matches everything: the one datagram that carries the
    seed frame crosses the captured link and must not come back as a second
    datagram, and so on forever."""
    with tempfile.TemporaryDirectory() as scratch:
        sink = os.path.join(scratch, "datagrams")
        listener = zolt.Program(["ip", "netns", "exec", PEER, PYTHON, "-c", LISTENER, COLLECTOR,
                                 str(PORT), sink])
        proc = None
        try:
            check(listener.wait_for("listening"), "the collector stand-in starts")
            proc = remote(["-i", "zf0", "-K", "-f", "ip or not ip"])
            check(proc.wait_for("Running..."), f"the capture starts: {proc.output()}")
            sh(PYTHON, "-c", SEED, SEED_FRAME.hex(), ns=PEER)
            deadline = time.time() + 20
            while time.time() < deadline and not read_datagrams(sink):
                time.sleep(0.1)
            # Three quiet intervals more: a re-captured batch would have been
            # sent on by then.
            time.sleep(3.5)
            datagrams = read_datagrams(sink)
        finally:
            if proc is not None:
                code, out = proc.stop()
            sh(PYTHON, "-c", "import socket; socket.socket(socket.AF_INET, socket.SOCK_DGRAM)"
               f".sendto(b'stop', ('{COLLECTOR}', {PORT}))", ns=PEER)
            listener.stop()
    check(code == 0, f"exit status {code}")
    check(f"Set BPF filter to '(ip or not ip) and not (host {COLLECTOR} and (port {PORT} or "
          "ip[6:2] & 0x1fff != 0))'" in out, f"the exclusion stands behind the filter: {out}")
    check(len(datagrams) == 1, f"{len(datagrams)} datagrams for one seed frame")
    _, records = zolt.parse_batch(datagrams[0])
    check([r[4] for r in records] == [SEED_FRAME], f"the seed frame alone: {records}")


def test_lost_interface_ends_the_tap():
    proc = remote(["-i", "zf0", "-K"])
    check(proc.wait_for("Running..."), f"the capture starts: {proc.output()}")
    sh("ip", "link", "del", "zf0", ns=SITE)
    try:
        code = proc.proc.wait(timeout=30)
    finally:
        code, out = proc.stop()
    check(code == 1, f"exit status {code}: {out}")
    after = out[out.index("Running..."):]
    check("ERROR: " in after, f"libpcap's error at level 0: {out}")
    check(out.rstrip().endswith("Shutting down..."), "then the usual shutdown")


if __name__ == "__main__":
    zolt.require_root()
    teardown()
    try:
        setup()
        test_set_up_failures()
        test_own_batches_are_never_captured()
        test_lost_interface_ends_the_tap()  # last: it deletes the link
    finally:
        teardown()
    print("capture faults: all passed")
