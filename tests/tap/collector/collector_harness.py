"""Shared pieces of the collector's script tests: batch datagrams, the
project's cipher (through the helper program), a running collector whose log
lines are collected, and throw-away network namespaces."""

import os
import queue
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

SKIP = 77
BUILD_DIR = os.environ.get("ZOLT_BUILD_DIR", "build/asan")
COLLECTOR = os.environ.get("ZOLT_COLLECTOR", os.path.join(BUILD_DIR, "tap/zolt_collector"))
REMOTE = os.environ.get("ZOLT_REMOTE", os.path.join(BUILD_DIR, "tap/zolt_remote"))
CRYPT_HELPER = os.path.join(BUILD_DIR, "tests/helpers/batch_crypt_helper")

MAGIC = b"\x19\x68\x24"
VXLAN_HEADER = bytes([0x08, 0, 0, 0, 0, 0, 0, 0])
# Local experimental EtherType: nothing else on a test link carries it.
TEST_ETHERTYPE = 0x88B5


def test_frame(seed, length=60):
    """An Ethernet frame of `length` bytes that names its seed."""
    header = bytes.fromhex("020000000002" "020000000001") + struct.pack("!H", TEST_ETHERTYPE)
    body = bytes([seed]) + bytes((seed + i * 7) & 0xFF for i in range(max(0, length - 15)))
    return (header + body)[:length]


def build_batch(frames, version=2, count=None, reserved=0, overstate_last=0):
    out = bytearray([version]) + MAGIC + struct.pack("!H", reserved)
    out += bytes([len(frames) if count is None else count, 0])
    for i, frame in enumerate(frames):
        captured = len(frame) + (overstate_last if i == len(frames) - 1 else 0)
        out += struct.pack("!IIHH", 1700000000, 123456, captured, len(frame)) + frame
    return bytes(out)


def crypt(datagram, key):
    """Encrypts (or decrypts) a whole datagram with the tap cipher."""
    return subprocess.run([CRYPT_HELPER, key], input=datagram, stdout=subprocess.PIPE,
                          check=True).stdout


def shutil_which(name):
    return shutil.which(name)


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def skip(message):
    print("SKIP: " + message)
    sys.exit(SKIP)


def require_root(what):
    if os.geteuid() != 0:
        skip(what + " needs root (network namespaces, TAP devices)")
    if not os.path.exists("/dev/net/tun"):
        skip(what + " needs /dev/net/tun")


class Program:
    """A tap program running in the background with its log lines collected."""

    def __init__(self, argv, env=None, echo=True):
        self.argv = argv
        self.lines = []
        self._queue = queue.Queue()
        self._echo = echo
        self.process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        env=env, text=True, errors="replace")
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.process.stdout:
            line = line.rstrip("\n")
            if self._echo:
                print("  | " + line, flush=True)
            self._queue.put(line)
        self._queue.put(None)

    def wait_for(self, pattern, timeout=10):
        """Waits for a log line matching the regular expression."""
        regex = re.compile(pattern)
        for line in self.lines:
            if regex.search(line):
                return line
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("no line matching %r in %s" % (pattern, self.argv))
            try:
                line = self._queue.get(timeout=left)
            except queue.Empty:
                continue
            if line is None:
                raise AssertionError("program ended without a line matching %r" % pattern)
            self.lines.append(line)
            if regex.search(line):
                return line

    def finish(self, timeout=10):
        """Waits for the end; returns the exit status."""
        status = self.process.wait(timeout=timeout)
        self._reader.join(timeout)
        while True:
            line = self._queue.get()
            if line is None:
                break
            self.lines.append(line)
        return status

    def stop(self, sig=signal.SIGTERM, timeout=10):
        if self.process.poll() is None:
            self.process.send_signal(sig)
        return self.finish(timeout)

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def messages(self):
        """The log lines without time and source, e.g. 'ERROR: Missing ...'."""
        out = []
        for line in self.lines:
            m = re.match(r"^\d\d/\w+/\d{4} \d\d:\d\d:\d\d \[[^\]]+:\d+\] ?(.*)$", line)
            out.append(m.group(1) if m else line)
        return out


def run_collector(args, timeout=10, echo=False):
    """Runs the collector to its end; returns (status, messages)."""
    program = Program([COLLECTOR] + args, echo=echo)
    status = program.finish(timeout)
    return status, program.messages()


def sh(*argv, check=True):
    return subprocess.run(list(argv), check=check, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True).stdout


def run_inside_namespace(script, name):
    """Re-runs `script` with --inside in a fresh network namespace (loopback up,
    IPv6 off so that no neighbour discovery disturbs the captures) and removes
    the namespace, and whatever was created in it, afterwards."""
    namespace = "%s-%d" % (name, os.getpid())
    sh("ip", "netns", "add", namespace)
    try:
        sh("ip", "netns", "exec", namespace, "ip", "link", "set", "lo", "up")
        sh("ip", "netns", "exec", namespace, "sysctl", "-q", "-w",
           "net.ipv6.conf.all.disable_ipv6=1", "net.ipv6.conf.default.disable_ipv6=1")
        result = subprocess.run(["ip", "netns", "exec", namespace, sys.executable, script,
                                 "--inside"])
        return result.returncode
    finally:
        sh("ip", "netns", "del", namespace, check=False)


class Capture:
    """tcpdump writing a capture file until stopped."""

    def __init__(self, interface, path, bpf=""):
        self.path = path
        argv = ["tcpdump", "-i", interface, "-U", "-n", "-s", "0", "-w", path]
        if bpf:
            argv += bpf.split()
        self.process = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                        text=True)
        # tcpdump says so on standard error once the capture is set up.
        for line in self.process.stderr:
            if "listening on" in line:
                break

    def stop(self, expected=0):
        """Stops the capture once it holds `expected` frames (or after 10 s),
        so a loaded machine that writes them late is waited for."""
        deadline = time.monotonic() + 10
        while expected and time.monotonic() < deadline:
            try:
                if len(read_pcap_frames(self.path)) >= expected:
                    break
            except FileNotFoundError:
                pass
            time.sleep(0.05)
        time.sleep(0.3)
        self.process.send_signal(signal.SIGINT)
        self.process.wait(timeout=10)
        return read_pcap_frames(self.path)


def read_pcap_frames(path):
    """The frames of a classic pcap file, in order."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 24:
        return []
    endian = "<" if data[:4] in (b"\xd4\xc3\xb2\xa1", b"\x4d\x3c\xb2\xa1") else ">"
    frames, offset = [], 24
    while offset + 16 <= len(data):
        _, _, captured, _ = struct.unpack(endian + "IIII", data[offset:offset + 16])
        offset += 16
        frames.append(data[offset:offset + captured])
        offset += captured
    return frames
