#!/usr/bin/env python3
"""Frames per second through the whole system with no loss: TZSP datagrams
into zolt_remote, batches over UDP to zolt_collector, one VXLAN datagram per
frame out of it. For each frame size the rate is raised until a frame goes
missing; the highest rate without loss is reported.

    scripts/bench-pipeline.py [build dir]        (default build/release)

Runs on loopback only, without root: the VXLAN receiver listens on a
loopback address of its own (127.77.0.1) so that port 4789 is free to take."""

import os
import re
import signal
import socket
import struct
import subprocess
import sys
import time

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build/release"
REMOTE = os.path.join(BUILD, "tap/zolt_remote")
COLLECTOR = os.path.join(BUILD, "tap/zolt_collector")
VXLAN_ADDRESS = "127.77.0.1"
KEY = "bench key"
# TZSP: version 1, type 0 (received), encapsulated Ethernet, end tag.
TZSP_HEADER = bytes([1, 0, 0, 1, 1])

LISTENER = r"""
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 32 << 20)
s.bind((sys.argv[1], 4789))
print("ready", flush=True)
count, size_ok, expected = 0, True, int(sys.argv[2])
s.settimeout(None)
s.recv(70000) and None
count = 1
s.settimeout(2.5)
try:
    while True:
        if len(s.recv(70000)) != expected:
            size_ok = False
        count += 1
except socket.timeout:
    pass
print(count, int(size_ok), flush=True)
"""


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start(argv):
    process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    for line in process.stdout:
        if re.search(r"Ready\.\.\.|Running\.\.\.", line):
            return process
    raise SystemExit("%s did not start" % argv[0])


def frame(size):
    header = bytes.fromhex("020000000002020000000001") + struct.pack("!H", 0x88B5)
    return (header + bytes(range(256)) * 6)[:size]


def socket_drops():
    """Datagrams each local UDP port's socket dropped (full receive buffer)."""
    drops = {}
    with open("/proc/net/udp") as f:
        next(f)
        for line in f:
            fields = line.split()
            port = int(fields[1].split(":")[1], 16)
            drops[port] = drops.get(port, 0) + int(fields[-1])
    return drops


def trial(tzsp_port, size, count, rate):
    """Sends `count` frames at `rate` per second; returns (received, sent rate)."""
    listener = subprocess.Popen([sys.executable, "-c", LISTENER, VXLAN_ADDRESS, str(size + 8)],
                                stdout=subprocess.PIPE, text=True)
    listener.stdout.readline()
    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sender.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4 << 20)
    datagram = TZSP_HEADER + frame(size)
    target = ("127.0.0.1", tzsp_port)
    burst = 32
    start_time = time.perf_counter()
    sent = 0
    while sent < count:
        for _ in range(min(burst, count - sent)):
            sender.sendto(datagram, target)
        sent += min(burst, count - sent)
        ahead = sent / rate - (time.perf_counter() - start_time)
        if ahead > 0:
            time.sleep(ahead)
    elapsed = time.perf_counter() - start_time
    received, size_ok = map(int, listener.stdout.readline().split())
    listener.wait()
    trial.drops = socket_drops()
    if not size_ok:
        raise SystemExit("VXLAN datagrams of the wrong size")
    return received, sent / elapsed


def measure(tzsp_port, size, count):
    best, rate, step = 0.0, 20000.0, 2.0
    lossy = None
    while step > 1.05:
        received, achieved = trial(tzsp_port, size, count, rate)
        lost = count - received
        where = ""
        if lost:
            drops = trial.drops
            where = " (drops so far: remote %d, collector %d)" % (
                drops.get(tzsp_port, 0), drops.get(measure.collector_port, 0))
        print("  %5d-byte frames at %9.0f/s (sent at %9.0f/s): %d lost%s" %
              (size, rate, achieved, lost, where), flush=True)
        if lost == 0:
            best = max(best, achieved)
            if achieved < rate * 0.9:
                # The sender itself cannot go faster.
                print("  (the test's sender is the limit here)")
                break
            rate = rate * step if lossy is None else (rate + lossy) / 2
        else:
            lossy = rate
            step = step ** 0.5
            rate = rate / step if best == 0 else (best + rate) / 2
        if lossy is not None and best > 0 and lossy / best < 1.1:
            break
    return best


def main():
    for program in (REMOTE, COLLECTOR):
        if not os.access(program, os.X_OK):
            raise SystemExit("%s is missing: run 'make release' first" % program)
    tzsp_port, collector_port = free_port(), free_port()
    collector = start([COLLECTOR, "-p", str(collector_port), "-k", KEY, "-o", VXLAN_ADDRESS])
    remote = start([REMOTE, "-t", str(tzsp_port), "-c", "127.0.0.1:%d" % collector_port,
                    "-k", KEY])
    measure.collector_port = collector_port
    results = {}
    try:
        for size, count in ((64, 200000), (1400, 100000)):
            results[size] = measure(tzsp_port, size, count)
    finally:
        for process in (remote, collector):
            process.send_signal(signal.SIGTERM)
            process.wait()
    print()
    for size, rate in results.items():
        print("%5d-byte frames: %9.0f frames/s without loss (%.1f Mbit/s of frames)" %
              (size, rate, rate * size * 8 / 1e6))


if __name__ == "__main__":
    main()
