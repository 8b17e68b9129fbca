"""Both tap programs as an operator runs them, inside a network namespace made
for the test: a VXLAN receiver that is away and comes back, hang-up as a
stop, the PID-file keeper against a kill of the program's name, daemon mode
in TZSP mode, a collector started by an ordinary user, a flood of garbage
from many senders, and capture mode's stop and latency."""

import os
import select
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "collector"))
import collector_harness as h  # noqa: E402

TZSP_HEADER = bytes([1, 0, 0, 1, 1])  # version 1, received, Ethernet, end tag


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def listener(port, address="127.0.0.1"):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
    s.bind((address, port))
    return s


def drain(sock, until, timeout=5.0):
    """Datagrams received until `until(datagrams)` holds or the time is up."""
    got = []
    deadline = time.monotonic() + timeout
    while not until(got):
        left = deadline - time.monotonic()
        if left <= 0:
            break
        ready, _, _ = select.select([sock], [], [], left)
        if ready:
            got.append(sock.recv(70000))
    return got


def batch_frames(datagrams):
    """The frames of plain (-K) batch datagrams, in order."""
    frames = []
    for datagram in datagrams:
        offset = 8
        for _ in range(datagram[6]):
            caplen = struct.unpack("!H", datagram[offset + 8:offset + 10])[0]
            frames.append(datagram[offset + 12:offset + 12 + caplen])
            offset += 12 + caplen
    return frames


def children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == pid:
                found.append(int(entry))
    return found


def wait_gone(path, timeout=5.0):
    deadline = time.monotonic() + timeout
    while os.path.exists(path) and time.monotonic() < deadline:
        time.sleep(0.05)
    return not os.path.exists(path)


def test_vxlan_receiver_away_then_back():
    """An absent VXLAN receiver costs no line per datagram, and no frame is
    lost once it listens again."""
    port = 44000
    collector = h.Program([h.COLLECTOR, "-p", str(port), "-K", "-o", "127.0.0.1"], echo=False)
    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        collector.wait_for(r"Ready\.\.\.")
        for seed in range(100):
            sender.sendto(h.build_batch([h.test_frame(seed), h.test_frame(seed, 80)]),
                          ("127.0.0.1", port))
            time.sleep(0.001)
        time.sleep(0.3)
        receiver = listener(4789)
        expected = []
        # Equal sizes ending with a shorter frame: the runs the collector
        # joins into segmented sends, each still one VXLAN datagram a frame.
        for seed in range(100, 200):
            frames = [h.test_frame(seed), h.test_frame(seed + 1, 60), h.test_frame(seed, 44)]
            expected += [h.VXLAN_HEADER + f for f in frames]
            sender.sendto(h.build_batch(frames), ("127.0.0.1", port))
            time.sleep(0.001)
        got = drain(receiver, lambda g: len(g) >= len(expected))
        status = collector.stop()
    finally:
        collector.kill()
    check(status == 0, "exit status %d" % status)
    check(len(got) == len(expected), "%d of %d frames after the receiver came back" %
          (len(got), len(expected)))
    check(got == expected, "frames changed or out of order")
    errors = [m for m in collector.messages() if "VXLAN Send error" in m]
    check(1 <= len(errors) <= 3, "one line, then summaries, not one per datagram: %s" % errors)


def test_hangup_is_a_stop():
    """SIGHUP stops both programs as SIGTERM does: pending frames sent,
    totals written, status 0."""
    tzsp_port, sink_port = 44010, 44011
    sink = listener(sink_port)
    remote = h.Program([h.REMOTE, "-t", str(tzsp_port), "-c", "127.0.0.1:%d" % sink_port, "-K",
                        "-v", "-v"], echo=False)
    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        remote.wait_for(r"Running\.\.\.")
        for text in (b"pending-1", b"pending-2"):
            sender.sendto(TZSP_HEADER + text, ("127.0.0.1", tzsp_port))
        remote.wait_for(r"Collected packet 2 with len")
        status = remote.stop(signal.SIGHUP)
    finally:
        remote.kill()
    check(status == 0, "remote: exit status %d after SIGHUP" % status)
    check("Collected 2 pkts" in remote.messages(), "remote totals: %s" % remote.messages())
    frames = batch_frames(drain(sink, lambda g: len(g) >= 1, 2.0))
    check(frames == [b"pending-1", b"pending-2"], "pending frames: %s" % frames)

    collector = h.Program([h.COLLECTOR, "-p", "44012", "-K"], echo=False)
    try:
        collector.wait_for(r"Ready\.\.\.")
        status = collector.stop(signal.SIGHUP)
    finally:
        collector.kill()
    check(status == 0, "collector: exit status %d after SIGHUP" % status)
    check("No packet received" in collector.messages(), "collector totals")


def test_keeper_outlives_a_kill_by_name(scratch):
    """kill $(pidof zolt_collector) reaches the keeper only if it goes by the
    program's name; either way it stays to remove the PID file."""
    pid_path = os.path.join(scratch, "collector.pid")
    collector = h.Program([h.COLLECTOR, "-p", "44020", "-K", "-g", pid_path], echo=False)
    try:
        collector.wait_for(r"Ready\.\.\.")
        keepers = children_of(collector.process.pid)
        check(len(keepers) == 1, "one keeper: %s" % keepers)
        keeper = keepers[0]
        with open("/proc/%d/comm" % keeper) as f:
            comm = f.read().strip()
        with open("/proc/%d/cmdline" % keeper, "rb") as f:
            arguments = f.read().rstrip(b"\0").split(b"\0")
        check(comm == "zolt-pid-keeper", "keeper's name: %r" % comm)
        check(arguments == [b"zolt-pid-keeper", pid_path.encode()],
              "keeper's command line: %r" % arguments)
        # What the kill of the name would send, to both processes at worst.
        os.kill(keeper, signal.SIGTERM)
        os.kill(collector.process.pid, signal.SIGTERM)
        status = collector.finish()
    finally:
        collector.kill()
    check(status == 0, "exit status %d" % status)
    check(wait_gone(pid_path), "the PID file stays after the end")
    deadline = time.monotonic() + 5
    while os.path.exists("/proc/%d" % keeper) and time.monotonic() < deadline:
        time.sleep(0.05)
    check(not os.path.exists("/proc/%d" % keeper), "the keeper ends with the program")


def test_daemon_in_tzsp_mode(scratch):
    """-G with -t: detached, without root once the port is bound, and still
    forwarding."""
    pid_path = os.path.join(scratch, "remote.pid")
    tzsp_port, sink_port = 44030, 44031
    sink = listener(sink_port)
    started = subprocess.run([h.REMOTE, "-t", str(tzsp_port), "-c", "127.0.0.1:%d" % sink_port,
                              "-K", "-G", "-g", pid_path], stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True, timeout=10)
    check(started.returncode == 0, "the starting process exits 0: %s" % started.stdout)
    deadline = time.monotonic() + 5
    daemon = 0
    while time.monotonic() < deadline and not daemon:
        try:
            with open(pid_path) as f:
                daemon = int(f.read() or 0)
        except (OSError, ValueError):
            pass
        time.sleep(0.05)
    check(daemon > 0, "the daemon writes its id")
    try:
        with open("/proc/%d/status" % daemon) as f:
            status = dict(line.split(":", 1) for line in f if ":" in line)
        uids = status["Uid"].split()
        check(all(u != "0" for u in uids), "privileges dropped: Uid %s" % uids)
        check(os.getsid(daemon) == daemon, "a session of its own")
        socket.socket(socket.AF_INET, socket.SOCK_DGRAM).sendto(TZSP_HEADER + b"daemon",
                                                                ("127.0.0.1", tzsp_port))
        frames = batch_frames(drain(sink, lambda g: len(g) >= 1, 4.0))
        check(frames == [b"daemon"], "forwarded: %s" % frames)
    finally:
        os.kill(daemon, signal.SIGTERM)
    check(wait_gone(pid_path), "the PID file is removed at the end")


def test_ordinary_user_has_nothing_to_drop():
    if not h.shutil_which("setpriv"):
        print("skip ordinary user: needs setpriv")
        return
    collector = h.Program(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                           h.COLLECTOR, "-p", "44040", "-K", "-o", "127.0.0.1"], echo=False)
    try:
        collector.wait_for(r"Ready\.\.\.")
        status = collector.stop()
    finally:
        collector.kill()
    check(status == 0, "exit status %d" % status)
    check(not any("drop privileges" in m for m in collector.messages()),
          "no privilege warning: %s" % collector.messages())


def test_garbage_flood_from_many_senders():
    """The wrong-key hint names the first senders; the rest are counted."""
    port = 44050
    collector = h.Program([h.COLLECTOR, "-p", str(port), "-k", "right key", "-o", "127.0.0.1"],
                          echo=False)
    senders = []
    try:
        collector.wait_for(r"Ready\.\.\.")
        for i in range(30):
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind(("127.0.0.1", 45000 + i))
            senders.append(s)
            s.sendto(b"garbage, not a batch %d" % i, ("127.0.0.1", port))
            s.sendto(b"more garbage %d" % i, ("127.0.0.1", port))
        time.sleep(0.5)
        status = collector.stop()
    finally:
        collector.kill()
        for s in senders:
            s.close()
    check(status == 0, "exit status %d" % status)
    messages = collector.messages()
    hints = [m for m in messages if m.startswith("WARNING: Discarding datagrams from")]
    check(len(hints) == 10, "hints for the first ten senders: %d" % len(hints))
    check(any(m.startswith("WARNING: Discarded 60 datagrams in the last") and
              "20 more senders than the 10 named" in m for m in messages),
          "the rest counted: %s" % messages[-5:])
    check("Received 60 packets [60 discarded]" in messages, "totals")


CAPTURE_TRAFFIC = """
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
for text in sys.argv[1:]:
    s.sendto(text.encode(), ("127.0.0.1", 9999))
"""


def test_capture_stop_and_latency():
    """Capture mode: a frame waits about a second at most, and the frames
    libpcap still holds at a stop are sent."""
    sink_port = 44060
    sink = listener(sink_port)
    remote = h.Program([h.REMOTE, "-i", "lo", "-c", "127.0.0.1:%d" % sink_port, "-K"],
                       echo=False)
    try:
        remote.wait_for(r"Running\.\.\.")
        time.sleep(0.3)
        # Timed from the sender's exit, so that starting an interpreter on a
        # loaded machine is not counted as the remote's wait.
        subprocess.run([sys.executable, "-c", CAPTURE_TRAFFIC, "latency-marker"], check=True)
        sent = time.monotonic()
        got = drain(sink, lambda g: any(b"latency-marker" in d for d in g), 5.0)
        waited = time.monotonic() - sent
        check(any(b"latency-marker" in d for d in got), "the frame arrives")
        check(waited < 1.8, "a frame waited %.2f s in capture mode" % waited)

        markers = ["stop-marker-%d" % i for i in range(3)]
        subprocess.run([sys.executable, "-c", CAPTURE_TRAFFIC] + markers, check=True)
        status = remote.stop()
    finally:
        remote.kill()
    check(status == 0, "exit status %d" % status)
    got = b"".join(drain(sink, lambda g: all(any(m.encode() in d for d in g) for m in markers),
                         3.0))
    missing = [m for m in markers if m.encode() not in got]
    check(not missing, "frames lost at the stop: %s" % missing)


def inside():
    failures = 0
    with tempfile.TemporaryDirectory() as scratch:
        os.chmod(scratch, 0o755)
        tests = [("VXLAN receiver away, then back", test_vxlan_receiver_away_then_back),
                 ("SIGHUP is a stop", test_hangup_is_a_stop),
                 ("PID-file keeper outlives a kill by name",
                  lambda: test_keeper_outlives_a_kill_by_name(scratch)),
                 ("-G with -t", lambda: test_daemon_in_tzsp_mode(scratch)),
                 ("ordinary user", test_ordinary_user_has_nothing_to_drop),
                 ("garbage from many senders", test_garbage_flood_from_many_senders),
                 ("capture mode: latency and stop", test_capture_stop_and_latency)]
        for name, test in tests:
            try:
                test()
                print("ok   " + name, flush=True)
            except (AssertionError, subprocess.TimeoutExpired) as error:
                failures += 1
                print("FAIL %s: %s" % (name, error), flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    if "--inside" in sys.argv:
        sys.exit(inside())
    if os.geteuid() != 0:
        h.skip("the operation tests need root (network namespaces, capture, privileges)")
    sys.exit(h.run_inside_namespace(os.path.abspath(__file__), "zolt-op"))
