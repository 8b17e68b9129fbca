"""zolt_remote in TZSP mode, end to end on loopback: TZSP datagrams in, batch
datagrams out, decrypted with an independent model of the cipher."""

import os
import signal
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "support"))
import zolt  # noqa: E402

REMOTE = zolt.binary("ZOLT_REMOTE")
TZSP_HEADER = bytes([1, 0, 0, 1, 1])  # version, type, encapsulation 1 (Ethernet), end tag


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def start_remote(extra):
    tzsp_port = zolt.free_udp_port()
    collector = zolt.udp_listener()
    args = [REMOTE, "-t", str(tzsp_port), "-c", f"127.0.0.1:{collector.getsockname()[1]}"] + extra
    proc = zolt.Program(args)
    check(proc.wait_for("Running..."), f"the remote starts: {proc.output()}")
    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    return proc, sender, ("127.0.0.1", tzsp_port), collector


def collect(collector, speck, expected_datagrams, timeout=4.0):
    records = []
    headers = []
    for _ in range(expected_datagrams):
        datagram = zolt.receive(collector, timeout)
        check(datagram is not None, "a batch datagram arrives")
        plain = speck.datagram(datagram) if speck else datagram
        header, batch = zolt.parse_batch(plain)
        headers.append(header)
        records.extend(batch)
    return headers, records


def test_frames_are_carried_and_counted():
    speck = zolt.Speck(b"fjord")
    proc, sender, tzsp, collector = start_remote(["-k", "fjord"])
    try:
        frames = [b"\x42", bytes(range(256)) * 4, bytes([7]) * 8995]
        for frame in frames:
            sender.sendto(TZSP_HEADER + frame, tzsp)
        sender.sendto(b"12345", tzsp)  # 5 bytes: ignored, not counted
        sender.sendto(b"", tzsp)
        # A jumbo frame is received and carried whole.
        sender.sendto(TZSP_HEADER + bytes([9]) * 9100, tzsp)
        # All five fit one batch (records exceed 1,480 bytes only after the
        # third); the quiet interval sends what is pending.
        headers, records = collect(collector, speck, 2)
    finally:
        code, out = proc.stop()
    check(code == 0, f"exit status {code}")
    for header in headers:
        check(header[:6] == bytes([2, 0x19, 0x68, 0x24, 0, 0]) and header[7] == 0, f"header {header!r}")
    got = [r[4] for r in records]
    check(got[:3] == frames, "frames carried in order and intact")
    check(got[3] == bytes([9]) * 9100, "a jumbo frame is carried whole")
    for sec, usec, caplen, origlen, frame in records:
        check(caplen == origlen == len(frame), "both lengths are the frame's")
        check(abs(sec - time.time()) < 60 and usec < 1000000, "time stamp is the arrival time")
    check("Collected 4 pkts" in out, f"count of datagrams over 5 bytes: {out}")
    check(out.rstrip().endswith("Shutting down..."), "ends with the shutdown line")


def test_jumbo_frames():
    """Jumbo frames pass whole; a frame longer than a record can carry is cut,
    recorded with its true length and counted, never passed off as whole."""
    proc, sender, tzsp, collector = start_remote(["-K"])
    sender.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 20)
    longest = 65507 - len(TZSP_HEADER)  # the largest UDP payload over IPv4
    try:
        frames = [bytes((i * 7) & 0xFF for i in range(n)) for n in (9014, 16000, longest)]
        for frame in frames:
            sender.sendto(TZSP_HEADER + frame, tzsp)
        _, records = collect(collector, None, 3)
    finally:
        code, out = proc.stop()
    check(code == 0, f"exit status {code}")
    for (_, _, caplen, origlen, got), frame in zip(records[:2], frames[:2]):
        check(got == frame and caplen == origlen == len(frame), f"{len(frame)} bytes whole")
    _, _, caplen, origlen, got = records[2]
    check(origlen == longest and caplen == 65507 - 8 - 12 == len(got),
          f"cut frame {caplen}/{origlen}")
    check(got == frames[2][:caplen], "the cut frame's first bytes")
    check("WARNING: TZSP frame of 65502 bytes carried cut to 65487 bytes" in out, out)
    check("Cut 1 TZSP frames longer than 65487 bytes" in out, f"counted: {out}")


def test_without_encryption():
    proc, sender, tzsp, collector = start_remote(["-K"])
    try:
        sender.sendto(TZSP_HEADER + b"abc", tzsp)
        headers, records = collect(collector, None, 1)
    finally:
        proc.stop()
    check(records[0][4] == b"abc", "plain datagram")


def test_quiet_interval_and_cut():
    speck = zolt.Speck(b"k")
    proc, sender, tzsp, collector = start_remote(["-k", "k"])
    try:
        # No traffic: nothing is sent.
        check(zolt.receive(collector, 1.5) is None, "silence sends nothing")
        # 1,469 + 12 = 1,481 bytes of records: the next frame sends them first.
        sender.sendto(TZSP_HEADER + bytes(1469), tzsp)
        time.sleep(0.05)
        sender.sendto(TZSP_HEADER + b"next", tzsp)
        first = zolt.receive(collector, 3)
        check(first is not None, "first batch")
        _, records = zolt.parse_batch(speck.datagram(first))
        check(len(records) == 1 and len(first) == 8 + 1481, f"cut before the second frame ({len(first)})")
        sent_at = time.time()
        second = zolt.receive(collector, 3)
        waited = time.time() - sent_at
        # Sent when a wait of about a second ends without input.
        check(0.8 < waited < 5, f"quiet-interval send after {waited:.2f} s")
        _, records = zolt.parse_batch(speck.datagram(second))
        check([r[4] for r in records] == [b"next"], "second batch after the quiet interval")
    finally:
        proc.stop()


def test_tags_and_encapsulations():
    """TZSP as scapy's own layers write it: the tag list is walked to its end
    tag, whatever stands in it; a frame that is not Ethernet goes nowhere."""
    from scapy.all import Ether, IP, UDP, Raw
    from scapy.contrib.tzsp import (TZSP, TZSPTagEnd, TZSPTagPadding, TZSPTagRawRSSIByte,
                                    TZSPTagTimestamp, TZSPTagRXChannel)
    frames = [bytes(Ether(dst="02:00:00:00:00:01", src="02:00:00:00:00:02") /
                    IP(src="10.0.0.1", dst="10.0.0.2") / UDP(sport=4000 + i, dport=5000) /
                    Raw(b"zolt-tzsp-%d" % i)) for i in range(3)]
    tag_lists = [
        TZSPTagEnd(),
        TZSPTagPadding() / TZSPTagPadding() / TZSPTagEnd(),
        TZSPTagRawRSSIByte(raw_rssi=200) / TZSPTagPadding() / TZSPTagTimestamp(timestamp=123456) /
        TZSPTagRXChannel(rx_channel=6) / TZSPTagEnd(),
    ]
    proc, sender, tzsp, collector = start_remote(["-K", "-v", "-v"])
    try:
        for frame, tags in zip(frames, tag_lists):
            sender.sendto(bytes(TZSP(encapsulated_protocol=1) / tags) + frame, tzsp)
        # 802.11 (18), and Ethernet whose tags run past the datagram's end.
        sender.sendto(bytes(TZSP(encapsulated_protocol=18) / TZSPTagEnd() / Raw(b"radio frame")),
                      tzsp)
        sender.sendto(bytes(TZSP(encapsulated_protocol=1)) + bytes([10, 40, 1, 2]), tzsp)
        _, records = collect(collector, None, 1)
        check(proc.wait_for("Collected packet 5 with len"), "all five datagrams seen")
    finally:
        code, out = proc.stop()
    check(code == 0, f"exit status {code}")
    check([r[4] for r in records] == frames, f"frames behind the tags: {records}")
    check("WARNING: Dropped TZSP packet 4 from 127.0.0.1: not Ethernet" in out,
          f"first drop warned: {out}")
    check("Dropped TZSP packet 5 from 127.0.0.1: tags past the end" in out
          and "WARNING: Dropped TZSP packet 5" not in out, "later drops at debug level")
    check("Collected 5 pkts" in out and "Dropped 2 TZSP pkts [not Ethernet or malformed]" in out,
          f"totals: {out}")


def test_pending_frames_leave_at_a_stop():
    proc, sender, tzsp, collector = start_remote(["-K", "-v", "-v"])
    try:
        sender.sendto(TZSP_HEADER + b"pending-1", tzsp)
        sender.sendto(TZSP_HEADER + b"pending-2", tzsp)
        check(proc.wait_for("Collected packet 2 with len"), "both datagrams taken in")
    finally:
        code, out = proc.stop()
    check(code == 0, f"exit status {code}")
    _, records = collect(collector, None, 1, timeout=2.0)
    check([r[4] for r in records] == [b"pending-1", b"pending-2"], "sent at the stop")


def test_second_signal_changes_nothing():
    proc, sender, tzsp, collector = start_remote(["-K"])
    proc.send_signal(signal.SIGINT)
    proc.send_signal(signal.SIGINT)
    code, out = proc.stop()
    check(code == 0, f"exit status {code}")
    check(out.count("Shutting down...") == 1, "shutdown runs once")
    check("Collected 0 pkts" in out, "totals line")


if __name__ == "__main__":
    test_frames_are_carried_and_counted()
    test_jumbo_frames()
    test_without_encryption()
    test_quiet_interval_and_cut()
    test_tags_and_encapsulations()
    test_pending_frames_leave_at_a_stop()
    test_second_signal_changes_nothing()
    print("tzsp: all passed")
