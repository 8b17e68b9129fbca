#!/usr/bin/env python3
"""Frames per second through the whole system with no loss: TZSP datagrams
into zolt_remote, batches over UDP to zolt_collector, one VXLAN datagram per
frame out of it. For each frame size the rate is raised until a frame goes
missing; the highest rate without loss is reported, next to the same figure
for the plainest one-hop relay of the same job (select, recvfrom, sendto)
measured in the same run, and their ratio.

    scripts/bench-pipeline.py [build dir] [rounds]   (default build/release, 3)

The pair and the relay are measured in turn, round after round, and the
medians of the rounds are compared, so that a machine whose load changes
meanwhile weighs on both alike; the load average is printed with them, as
the figures mean little without it.

The load comes from a C sender (sendmmsg) and is counted by a C receiver
(recvmmsg), built with the benchmarks, so that the rig is never the ceiling.
Runs on loopback only, without root: the VXLAN receiver listens on a
loopback address of its own (127.77.0.1) so that port 4789 is free to take."""

import os
import re
import signal
import socket
import subprocess
import sys

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build/release"
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 3
REMOTE = os.path.join(BUILD, "tap/zolt_remote")
COLLECTOR = os.path.join(BUILD, "tap/zolt_collector")
SENDER = os.path.join(BUILD, "bench/udp_sender")
RECEIVER = os.path.join(BUILD, "bench/udp_receiver")
RELAY = os.path.join(BUILD, "bench/udp_relay")
VXLAN_ADDRESS = "127.77.0.1"
KEY = "bench key"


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
    receiver = subprocess.Popen([RECEIVER, VXLAN_ADDRESS, "4789", str(size + 8), "1500"],
                                stdout=subprocess.PIPE, text=True)
    receiver.stdout.readline()
    sent = subprocess.run([SENDER, "127.0.0.1", str(tzsp_port), str(size), str(count),
                           "%.0f" % rate], capture_output=True, text=True, check=True)
    received, size_ok = map(int, receiver.stdout.readline().split())
    receiver.wait()
    trial.drops = socket_drops()
    if not size_ok:
        raise SystemExit("VXLAN datagrams of the wrong size")
    return received, float(sent.stdout)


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


SIZES = ((64, 400000), (1400, 200000))


def run(name, argv_of):
    """The lossless rate of each frame size through the programs argv_of
    starts (given the TZSP port and a spare port)."""
    tzsp_port, spare_port = free_port(), free_port()
    processes = [start(argv) for argv in argv_of(tzsp_port, spare_port)]
    measure.collector_port = spare_port
    results = {}
    print(name, flush=True)
    try:
        for size, count in SIZES:
            results[size] = measure(tzsp_port, size, count)
    finally:
        for process in reversed(processes):
            process.send_signal(signal.SIGTERM)
            process.wait()
    return results


def median(values):
    ordered = sorted(values)
    middle = len(ordered) // 2
    return ordered[middle] if len(ordered) % 2 else (ordered[middle - 1] + ordered[middle]) / 2


def load_text():
    return "load average %.2f %.2f %.2f" % os.getloadavg()


def main():
    for program in (REMOTE, COLLECTOR, SENDER, RECEIVER, RELAY):
        if not os.access(program, os.X_OK):
            raise SystemExit("%s is missing: run 'make release' first" % program)
    print("%d rounds on %d CPUs, %s at the start" % (ROUNDS, os.cpu_count(), load_text()),
          flush=True)
    pairs, relays = [], []
    for round_number in range(1, ROUNDS + 1):
        print("round %d (%s)" % (round_number, load_text()), flush=True)
        pairs.append(run("zolt_remote and zolt_collector", lambda tzsp, collector: [
            [COLLECTOR, "-p", str(collector), "-k", KEY, "-o", VXLAN_ADDRESS],
            [REMOTE, "-t", str(tzsp), "-c", "127.0.0.1:%d" % collector, "-k", KEY]]))
        relays.append(run("plain relay", lambda tzsp, _: [[RELAY, str(tzsp), VXLAN_ADDRESS]]))
    print()
    for size, _ in SIZES:
        pair = median([p[size] for p in pairs])
        relay = median([r[size] for r in relays])
        ratios = [p[size] / r[size] if r[size] else float("inf") for p, r in zip(pairs, relays)]
        print("%5d-byte frames: median %9.0f frames/s without loss (%.1f Mbit/s of frames); "
              "plain relay %9.0f/s; ratio of medians %.2f (rounds: %s)" %
              (size, pair, pair * size * 8 / 1e6, relay, pair / relay if relay else float("inf"),
               " ".join("%.2f" % r for r in ratios)))
    print("%s at the end" % load_text())


if __name__ == "__main__":
    main()
