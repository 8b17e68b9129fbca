"""The whole road: zolt_remote captures on a veth of a "site" namespace,
sends its batches over a second veth to zolt_collector in a "collector"
namespace, which replays them into a TAP device and as VXLAN. The frames sent
on the site's wire are exactly the frames that come out, in order."""

import os
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import collector_harness as h  # noqa: E402

# The namespaces are named after the outer process, which the inner run inherits.
TAG = int(os.environ.setdefault("ZOLT_E2E_TAG", str(os.getpid())))
SITE, PEER, COLLECTOR_SITE = "ze-site-%d" % TAG, "ze-peer-%d" % TAG, "ze-col-%d" % TAG
KEY = "end-to-end key"
PORT = 41000
SIZES = [60, 64, 61, 128, 333, 1000, 1400, 1514, 42, 1499]

# Runs in the peer namespace: writes each frame given as hex on the command
# line onto the link, one by one.
SENDER = r"""
import socket, sys, time
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
s.bind((sys.argv[1], 0))
for frame in sys.argv[2:]:
    s.send(bytes.fromhex(frame))
    time.sleep(0.002)
"""


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def netns(namespace, *argv):
    return ["ip", "netns", "exec", namespace] + list(argv)


def setup():
    for namespace in (SITE, PEER, COLLECTOR_SITE):
        h.sh("ip", "netns", "add", namespace)
        h.sh(*netns(namespace, "ip", "link", "set", "lo", "up"))
        h.sh(*netns(namespace, "sysctl", "-q", "-w", "net.ipv6.conf.all.disable_ipv6=1",
                    "net.ipv6.conf.default.disable_ipv6=1"))
    # The captured link: peer <-> site.
    h.sh("ip", "link", "add", "zes0", "netns", SITE, "type", "veth", "peer", "name", "zep0",
         "netns", PEER)
    # The tap's link: site <-> collector.
    h.sh("ip", "link", "add", "zes1", "netns", SITE, "type", "veth", "peer", "name", "zec1",
         "netns", COLLECTOR_SITE)
    for namespace, device in ((SITE, "zes0"), (PEER, "zep0"), (SITE, "zes1"),
                              (COLLECTOR_SITE, "zec1")):
        h.sh(*netns(namespace, "ip", "link", "set", device, "up"))
    h.sh(*netns(SITE, "ip", "addr", "add", "10.63.0.1/24", "dev", "zes1"))
    h.sh(*netns(COLLECTOR_SITE, "ip", "addr", "add", "10.63.0.2/24", "dev", "zec1"))


def teardown():
    for namespace in (SITE, PEER, COLLECTOR_SITE):
        h.sh("ip", "netns", "del", namespace, check=False)


def inside_collector_site(scratch):
    frames = [h.test_frame(seed, size) for seed, size in
              ((i, SIZES[i % len(SIZES)]) for i in range(60))]

    listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
    listener.bind(("127.0.0.1", 4789))
    listener.settimeout(0.5)

    collector = h.Program([h.COLLECTOR, "-p", str(PORT), "-k", KEY, "-i", "zet0",
                           "-o", "127.0.0.1"])
    remote = None
    try:
        collector.wait_for(r"Ready\.\.\.")
        tap = h.Capture("zet0", os.path.join(scratch, "tap.pcap"), "ether proto 0x88b5")
        remote = h.Program(netns(SITE, h.REMOTE, "-i", "zes0", "-c", "10.63.0.2:%d" % PORT,
                                 "-k", KEY))
        remote.wait_for(r"Running\.\.\.", timeout=15)
        # Let the capture settle before the first frame.
        time.sleep(0.5)
        subprocess.run(netns(PEER, sys.executable, "-c", SENDER, "zep0") +
                       [f.hex() for f in frames], check=True)
        # The remote sends what it holds after a quiet second.
        collector.wait_for(r"Detected new remote tap 10\.63\.0\.1:")
        # Wait for every frame (a loaded machine may be slow), then half a
        # second more in case anything beyond them arrives.
        vxlan = []
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            try:
                vxlan.append(listener.recv(70000))
            except socket.timeout:
                if len(vxlan) >= len(frames):
                    break
        tap_frames = [f for f in tap.stop(len(frames)) if f[12:14] == b"\x88\xb5"]
        remote_status = remote.stop()
        collector_status = collector.stop()
    finally:
        if remote is not None:
            remote.kill()
        collector.kill()

    check(remote_status == 0 and collector_status == 0, "exit status")
    check(len(vxlan) == len(frames), "VXLAN: %d datagrams for %d frames" % (len(vxlan), len(frames)))
    check(vxlan == [h.VXLAN_HEADER + f for f in frames], "VXLAN frames differ or are out of order")
    check(len(tap_frames) == len(frames), "TAP: %d of %d frames" % (len(tap_frames), len(frames)))
    check(tap_frames == frames, "TAP frames differ or are out of order")
    check(any(m.startswith("Received ") and m.endswith(" discarded]") and "[0 discarded]" in m
              for m in collector.messages()), "nothing discarded")


def main():
    if "--inside" in sys.argv:
        with tempfile.TemporaryDirectory() as scratch:
            try:
                inside_collector_site(scratch)
            except (AssertionError, subprocess.SubprocessError, OSError) as error:
                print("FAIL end to end: %s" % error, flush=True)
                return 1
        print("ok   end to end", flush=True)
        return 0

    h.require_root("the end-to-end test")
    if not os.path.exists(h.REMOTE):
        h.skip("zolt_remote is not built")
    try:
        setup()
        return subprocess.run(netns(COLLECTOR_SITE, sys.executable, os.path.abspath(__file__),
                                    "--inside")).returncode
    finally:
        teardown()


if __name__ == "__main__":
    sys.exit(main())
