"""How long a frame waits on its way: TZSP frames at 2 per second through
zolt_remote and zolt_collector to the collector's VXLAN output, inside a
network namespace made for the test. Steady light traffic never lets the
remote's wait for input run out, so only the bound on a record's wait in the
batch keeps it moving; and frames still pending when the remote is stopped
must arrive too. Measured with generous margins: this is a bound, not a
benchmark."""

import os
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import collector_harness as h  # noqa: E402

KEY = "latency key"
PORT = 43000
TZSP_PORT = 43001
TZSP_HEADER = bytes([1, 0, 0, 1, 1])  # version 1, received, Ethernet, end tag
FRAMES = 10
# About 1.01 s is the design; the rest is room for a loaded machine.
LIMIT = 2.0


class VxlanArrivals:
    """Arrival time of each test frame that comes out as VXLAN."""

    def __init__(self):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind(("127.0.0.1", 4789))
        self.socket.settimeout(0.2)
        self.arrived = {}
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while self.running:
            try:
                datagram = self.socket.recv(70000)
            except socket.timeout:
                continue
            frame = datagram[len(h.VXLAN_HEADER):]
            if len(frame) > 14 and frame[12:14] == struct.pack("!H", h.TEST_ETHERTYPE):
                self.arrived.setdefault(frame[14], time.monotonic())

    def wait(self, seeds, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and not all(s in self.arrived for s in seeds):
            time.sleep(0.02)
        return all(s in self.arrived for s in seeds)

    def close(self):
        self.running = False
        self.thread.join()
        self.socket.close()


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def inside():
    arrivals = VxlanArrivals()
    collector = h.Program([h.COLLECTOR, "-p", str(PORT), "-k", KEY, "-o", "127.0.0.1"],
                          echo=False)
    remote = None
    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        collector.wait_for(r"Ready\.\.\.")
        remote = h.Program([h.REMOTE, "-t", str(TZSP_PORT), "-c", "127.0.0.1:%d" % PORT,
                            "-k", KEY, "-v", "-v"], echo=False)
        remote.wait_for(r"Running\.\.\.")

        sent = {}
        for seed in range(FRAMES):
            sent[seed] = time.monotonic()
            sender.sendto(TZSP_HEADER + h.test_frame(seed), ("127.0.0.1", TZSP_PORT))
            time.sleep(0.5)
        check(arrivals.wait(range(FRAMES), 10), "frames missing: %s" %
              sorted(set(range(FRAMES)) - set(arrivals.arrived)))
        waits = [arrivals.arrived[s] - sent[s] for s in range(FRAMES)]
        print("waits: " + " ".join("%.2f" % w for w in waits), flush=True)
        check(max(waits) < LIMIT, "a frame waited %.2f s" % max(waits))

        # Two frames taken in, then the remote is stopped before its wait
        # for input can run out: they leave with the stop.
        pending = [100, 101]
        for seed in pending:
            sender.sendto(TZSP_HEADER + h.test_frame(seed), ("127.0.0.1", TZSP_PORT))
        remote.wait_for(r"Collected packet %d with len" % (FRAMES + len(pending)))
        check(remote.stop(signal.SIGTERM) == 0, "the remote stops with status 0")
        check(arrivals.wait(pending, 5), "frames pending at the stop are lost")
        check(collector.stop() == 0, "the collector stops with status 0")
    finally:
        if remote is not None:
            remote.kill()
        collector.kill()
        arrivals.close()
        sender.close()


def main():
    if "--inside" in sys.argv:
        try:
            inside()
        except (AssertionError, subprocess.SubprocessError, OSError) as error:
            print("FAIL latency: %s" % error, flush=True)
            return 1
        print("ok   latency", flush=True)
        return 0
    h.require_root("the latency test")
    return h.run_inside_namespace(os.path.abspath(__file__), "zlat")


if __name__ == "__main__":
    sys.exit(main())
