"""Crafted batch datagrams, encrypted with the tap cipher, against a running
zolt_collector inside a network namespace made for the test: what comes out
as VXLAN (port 4789, checked by a UDP listener and by tshark's decoding), on
the egress interface and on the TAP device, and what is discarded. Without
tshark its decoding is skipped, and a NOTE line says so."""

import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import collector_harness as h  # noqa: E402
import oracles  # noqa: E402

KEY = "fjord"
PORT = 40000


def frames_of(*seeds):
    return [h.test_frame(seed) for seed in seeds]


def enc(batch, key=KEY):
    return h.crypt(batch, key)


TINY = bytes([0xAB])
BIG = h.test_frame(2, 1400)

# name, datagram as sent, frames expected out as VXLAN, frames expected on the
# egress interface and the TAP device, discarded?, log line expected.
ROWS = [
    ("good batch", enc(h.build_batch([h.test_frame(1), BIG])),
     [h.test_frame(1), BIG], [h.test_frame(1), BIG], False,
     "Detected new remote tap 127.0.0.1:50000 [1 remote tap(s)]"),
    ("another key", enc(h.build_batch(frames_of(3)), "not the key"), [], [], True, None),
    ("clear batch to a keyed collector", h.build_batch(frames_of(4)), [], [], True, None),
    ("version 0", enc(h.build_batch(frames_of(5), version=0)), frames_of(5), frames_of(5), False,
     "WARNING: Received outdated packet: please update your zolt_remote"),
    ("version 1", enc(h.build_batch(frames_of(6), version=1)), frames_of(6), frames_of(6), False,
     "WARNING: Received outdated packet: please update your zolt_remote"),
    ("version 3", enc(h.build_batch(frames_of(7), version=3)), [], [], True, None),
    ("count larger than the records", enc(h.build_batch(frames_of(8, 9), count=3)),
     frames_of(8, 9), frames_of(8, 9), False, None),
    ("7-byte datagram", enc(h.build_batch([])[:7]), [], [], True, None),
    ("empty datagram", b"", [], [], True, None),
    ("records of 0 and 1 bytes", enc(h.build_batch([b"", TINY, h.test_frame(10)])),
     [b"", TINY, h.test_frame(10)], frames_of(10), False, None),
    ("captured length past the end", enc(h.build_batch(frames_of(11, 12), overstate_last=1)),
     frames_of(11), frames_of(11), False, None),
]


def ours(frames):
    """Frames of this test only (the EtherType marks them)."""
    return [f for f in frames if len(f) >= 14 and f[12:14] == b"\x88\xb5"]


def vxlan_listener():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
    s.bind(("127.0.0.1", 4789))
    s.settimeout(0.5)
    return s


def drain(sock):
    out = []
    while True:
        try:
            out.append(sock.recv(70000))
        except socket.timeout:
            return out


def sender_socket(address="127.0.0.1", port=50000):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((address, port))
    return s


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def test_outputs(scratch):
    h.sh("ip", "link", "add", "zeg0", "type", "veth", "peer", "name", "zeg1")
    h.sh("ip", "link", "set", "zeg0", "up")
    h.sh("ip", "link", "set", "zeg1", "up")
    # The collector joins runs of equal-sized VXLAN datagrams into segmented
    # sends; a capture on a device that takes them whole (lo) shows each run
    # as one packet. Segmented by the kernel before the device, each
    # datagram shows on its own, as on a network.
    segmented_on_lo = shutil.which("ethtool") is not None and subprocess.run(
        ["ethtool", "-K", "lo", "tx-udp-segmentation", "off"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
    listener = vxlan_listener()
    collector = h.Program([h.COLLECTOR, "-p", str(PORT), "-k", KEY, "-i", "zt0", "-e", "zeg0",
                           "-o", "127.0.0.1"])
    try:
        collector.wait_for(r"Ready\.\.\.")
        tap = h.Capture("zt0", os.path.join(scratch, "tap.pcap"), "ether proto 0x88b5")
        egress = h.Capture("zeg1", os.path.join(scratch, "egress.pcap"), "ether proto 0x88b5")
        wire = h.Capture("lo", os.path.join(scratch, "vxlan.pcap"), "udp port 4789")

        sender = sender_socket()
        expected_vxlan, expected_frames, discarded = [], [], 0
        for name, datagram, vxlan, frames, is_discarded, _ in ROWS:
            sender.sendto(datagram, ("127.0.0.1", PORT))
            expected_vxlan += [h.VXLAN_HEADER + f for f in vxlan]
            expected_frames += frames
            discarded += is_discarded
            time.sleep(0.05)

        got_vxlan = drain(listener)
        tap_frames = tap.stop(len(expected_frames))
        egress_frames = egress.stop(len(expected_frames))
        wire.stop()
        status = collector.stop()
    finally:
        collector.kill()
    messages = collector.messages()

    check(status == 0, "exit status %d" % status)
    check(got_vxlan == expected_vxlan,
          "VXLAN datagrams differ: got %d, expected %d" % (len(got_vxlan), len(expected_vxlan)))
    check(ours(tap_frames) == expected_frames,
          "TAP frames differ: got %d, expected %d" % (len(ours(tap_frames)), len(expected_frames)))
    check(ours(egress_frames) == expected_frames,
          "egress frames differ: got %d, expected %d" % (len(ours(egress_frames)),
                                                         len(expected_frames)))
    check("Received %d packets [%d discarded]" % (len(ROWS), discarded) in messages,
          "totals line missing: %s" % messages[-3:])
    check(messages.count("WARNING: Received outdated packet: please update your zolt_remote") == 2,
          "one outdated warning per old datagram")
    check(sum("Detected new remote tap" in m for m in messages) == 1, "one remote tap")
    for row in ROWS:
        if row[5] is not None:
            check(row[5] in messages, "%s: missing %r" % (row[0], row[5]))

    # tshark's own decoding of the VXLAN datagrams agrees: flags with the
    # identifier bit, identifier 0, our inner Ethernet frames in order.
    if not oracles.optional("tshark", checked="the datagrams received"):
        return
    if not segmented_on_lo:
        print("note: ethtool cannot turn off lo's UDP segmentation here: tshark's view of the "
              "VXLAN datagrams is not compared")
        return
    fields = subprocess.run(
        ["tshark", "-r", os.path.join(scratch, "vxlan.pcap"), "-d", "udp.port==4789,vxlan",
         "-Y", "vxlan && eth.type == 0x88b5", "-T", "fields", "-e", "vxlan.flags",
         "-e", "vxlan.vni", "-e", "eth.type", "-e", "frame.len"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, check=True).stdout
    decoded = [line.split("\t") for line in fields.splitlines() if line]
    inner = [f for f in (d[8:] for d in expected_vxlan) if len(f) >= 14]
    check(len(decoded) == len(inner), "tshark found %d VXLAN frames, expected %d"
          % (len(decoded), len(inner)))
    for (flags, vni, ethertype, frame_length), frame in zip(decoded, inner):
        check(int(flags, 16) == 0x0800 and vni == "0", "VXLAN header %s %s" % (flags, vni))
        check(ethertype.split(",")[-1] == "0x88b5", "inner EtherType %s" % ethertype)
        # Ethernet 14 + IPv4 20 + UDP 8 + VXLAN 8 on loopback.
        check(int(frame_length) == 14 + 20 + 8 + 8 + len(frame), "frame length")


def test_disabled_encryption():
    listener = vxlan_listener()
    collector = h.Program([h.COLLECTOR, "-p", str(PORT + 1), "-K", "-o", "127.0.0.1"])
    try:
        collector.wait_for(r"Ready\.\.\.")
        sender = sender_socket(port=50001)
        sender.sendto(enc(h.build_batch(frames_of(20))), ("127.0.0.1", PORT + 1))
        sender.sendto(h.build_batch(frames_of(21)), ("127.0.0.1", PORT + 1))
        time.sleep(0.2)
        got = drain(listener)
        status = collector.stop()
    finally:
        collector.kill()
        listener.close()
    check(status == 0, "exit status")
    check(got == [h.VXLAN_HEADER + h.test_frame(21)], "-K: only the clear batch passes")
    check("Received 2 packets [1 discarded]" in collector.messages(), "-K totals")


def test_tap_link():
    # The collector sets its TAP link up itself, with no ip tool to be found;
    # taken down behind its back, the kernel refuses every frame with EIO.
    environment = dict(os.environ, PATH="/nonexistent")
    collector = h.Program([h.COLLECTOR, "-p", str(PORT + 2), "-K", "-i", "ztdown", "-v"],
                          env=environment)
    try:
        collector.wait_for(r"Ready\.\.\.")
        flags = h.sh("ip", "-o", "link", "show", "ztdown")
        check(",UP" in flags or "<UP" in flags, "link set up: %s" % flags)
        h.sh("ip", "link", "set", "ztdown", "down")
        sender = sender_socket(port=50002)
        sender.sendto(h.build_batch(frames_of(30, 31)), ("127.0.0.1", PORT + 2))
        collector.wait_for(r"sudo ifconfig ztdown up")
        time.sleep(0.2)
        status = collector.stop()
    finally:
        collector.kill()
    messages = collector.messages()
    check(status == 0, "exit status")
    check(not any("Unable to set ztdown up" in m for m in messages), "no set-up warning")
    at = messages.index("ERROR: Please make sure you executed:")
    check(messages[at - 1] == "WARNING: Unable to send 60 bytes 5/Input/output error",
          "write error line: %r" % messages[at - 1])
    check(messages[at + 1:at + 3] == ["ERROR: sudo ip tuntap add dev ztdown mode tap",
                                      "ERROR: sudo ifconfig ztdown up"], "advice lines")
    # The rest of that datagram is dropped: the second frame is never tried.
    check(sum(m.startswith("WARNING: Unable to send") for m in messages) == 1, "one attempt")
    check(not any("[pkt 1/2]" in m for m in messages), "second record skipped")


def test_remote_tap_table():
    """Senders as the real program sees them: two ports of one address, two
    addresses sharing a home slot, and a table filled to its 1024 slots."""
    listener = vxlan_listener()
    collector = h.Program([h.COLLECTOR, "-p", str(PORT + 3), "-K", "-o", "127.0.0.1"],
                          echo=False)
    try:
        collector.wait_for(r"Ready\.\.\.")
        batch = h.build_batch(frames_of(40))
        senders = [("127.0.0.1", 51000), ("127.0.0.1", 51001), ("127.0.4.1", 51000)]
        # 1021 more fill the table (the last ones wrap to the free slots at
        # its start); 127.2.0.0 comes when it is full.
        senders += [("127.1.%d.%d" % (i >> 8, i & 255), 52000) for i in range(1021)]
        senders += [("127.2.0.0", 52000)]
        for address, port in senders:
            s = sender_socket(address, port)
            s.sendto(batch, ("127.0.0.1", PORT + 3))
            s.close()
        collector.wait_for(r"\[1024 remote tap\(s\)\]", timeout=30)
        time.sleep(0.5)
        forwarded = 0
        while True:
            got = drain(listener)
            if not got:
                break
            forwarded += len(got)
        status = collector.stop()
    finally:
        collector.kill()
        listener.close()
    messages = collector.messages()
    detected = [m for m in messages if m.startswith("Detected new remote tap")]
    check(status == 0, "exit status")
    check(detected[:3] == ["Detected new remote tap 127.0.0.1:51000 [1 remote tap(s)]",
                           "Detected new remote tap 127.0.0.1:51001 [2 remote tap(s)]",
                           "Detected new remote tap 127.0.4.1:51000 [3 remote tap(s)]"],
          "first detections: %s" % detected[:3])
    check(len(detected) == 1024, "a full table holds 1024 remote taps, got %d" % len(detected))
    check(detected[-1].endswith("[1024 remote tap(s)]"), detected[-1])
    check(not any("127.2.0.0" in m for m in messages), "the 1025th sender is never detected")
    check("Received %d packets [0 discarded]" % len(senders) in messages, "all accepted")
    check(forwarded == len(senders), "every sender's frame is forwarded, full table or not")


def inside():
    failures = 0
    with tempfile.TemporaryDirectory() as scratch:
        for name, test in (("outputs", lambda: test_outputs(scratch)),
                           ("disabled encryption", test_disabled_encryption),
                           ("TAP link", test_tap_link),
                           ("remote-tap table", test_remote_tap_table)):
            try:
                test()
                print("ok   " + name, flush=True)
            except (AssertionError, subprocess.TimeoutExpired, ValueError, OSError) as error:
                failures += 1
                print("FAIL %s: %s" % (name, error), flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    if "--inside" in sys.argv:
        sys.exit(inside())
    h.require_root("the collector's output test")
    sys.exit(h.run_inside_namespace(os.path.abspath(__file__), "zcol"))
