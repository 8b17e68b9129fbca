"""Helpers for the script tests: an independent Python model of the datagram
cipher and batch format, and small process and socket utilities."""

import os
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

MASK = (1 << 64) - 1


def _ror(v, r):
    return ((v >> r) | (v << (64 - r))) & MASK


def _rol(v, r):
    return ((v << r) | (v >> (64 - r))) & MASK


class Speck:
    """Speck128 keyed from a key string the way the tap programs key it."""

    def __init__(self, key: bytes):
        if len(key) <= 128:
            work = bytes(key[p] if p < len(key) else p for p in range(16))
            k = int.from_bytes(work[0:8], "little")
            ls = [int.from_bytes(work[8:16], "little")]
            words, self.key_bits = 2, 128
        else:
            k = int.from_bytes(key[0:8], "little")
            ls = [int.from_bytes(key[8 * i:8 * i + 8], "little") for i in (1, 2, 3)]
            words, self.key_bits = 4, len(key)
        self.round_keys = [k]
        for i in range(33):
            ls.append(((_ror(ls[i], 8) + k) & MASK) ^ i)
            k = _rol(k, 3) ^ ls[i + words - 1]
            self.round_keys.append(k)
        self.rounds = 34 if self.key_bits == 256 else 32

    def encrypt_block(self, y, x):
        for k in self.round_keys[:self.rounds]:
            x = ((_ror(x, 8) + y) & MASK) ^ k
            y = _rol(y, 3) ^ x
        return y, x

    def ctr(self, data: bytes, c0: int, c1: int) -> bytes:
        out = bytearray()
        for block in range((len(data) + 15) // 16):
            y, x = self.encrypt_block((c0 + block) & MASK, c1)
            stream = y.to_bytes(8, "little") + x.to_bytes(8, "little")
            chunk = data[16 * block:16 * block + 16]
            out += bytes(a ^ b for a, b in zip(chunk, stream))
        return bytes(out)

    def datagram(self, data: bytes) -> bytes:
        """Encrypts or decrypts a whole datagram: counter block (L, L)."""
        return self.ctr(data, len(data), len(data))


def parse_batch(datagram: bytes):
    """Returns (header bytes, [(sec, usec, caplen, origlen, frame), ...])."""
    header = datagram[:8]
    records = []
    offset = 8
    for _ in range(header[6]):
        sec, usec, caplen, origlen = struct.unpack("!IIHH", datagram[offset:offset + 12])
        frame = datagram[offset + 12:offset + 12 + caplen]
        records.append((sec, usec, caplen, origlen, frame))
        offset += 12 + caplen
    assert offset == len(datagram), "records must fill the datagram exactly"
    return header, records


def build_batch(frames, version=2, count=None, reserved=0):
    """A batch datagram as the remote writes it."""
    body = b""
    for frame in frames:
        body += struct.pack("!IIHH", 1700000000, 1, len(frame), len(frame)) + frame
    n = len(frames) if count is None else count
    return bytes([version, 0x19, 0x68, 0x24]) + struct.pack("<H", reserved) + bytes([n, 0]) + body


def udp_listener(host="127.0.0.1", port=0):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 * 1024 * 1024)
    s.bind((host, port))
    return s


def receive(sock, timeout=3.0):
    """The next datagram, or None after the timeout."""
    ready, _, _ = select.select([sock], [], [], timeout)
    if not ready:
        return None
    return sock.recv(70000)


def free_udp_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def binary(name):
    path = os.environ.get(name)
    if not path:
        sys.exit(f"{name} is not set: run through ctest")
    return path


def run(args, timeout=10, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, timeout=timeout, **kwargs)


def start(args, **kwargs):
    return subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            **kwargs)


class Program:
    """A program started with its output collected line by line, so a test
    can wait for a log line instead of guessing how long start-up takes."""

    def __init__(self, args, **kwargs):
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     text=True, **kwargs)
        self.pid = self.proc.pid
        self.lines = []
        self._changed = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stdout:
            with self._changed:
                self.lines.append(line)
                self._changed.notify_all()
        with self._changed:
            self._changed.notify_all()

    def output(self):
        with self._changed:
            return "".join(self.lines)

    def wait_for(self, text, timeout=30.0):
        """True once a line holding `text` was printed."""
        deadline = time.time() + timeout
        with self._changed:
            while not any(text in line for line in self.lines):
                left = deadline - time.time()
                if left <= 0 or (self.proc.poll() is not None and not self._reader.is_alive()):
                    return False
                self._changed.wait(min(left, 0.1))
            return True

    def send_signal(self, sig):
        self.proc.send_signal(sig)

    def stop(self, sig=signal.SIGTERM, timeout=30):
        """Signals the program and returns (exit status, whole output)."""
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        code = self.proc.wait(timeout=timeout)
        self._reader.join(timeout)
        return code, self.output()


def wait_for_line(proc_output_path, text, timeout=5.0):
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            with open(proc_output_path) as f:
                if text in f.read():
                    return True
        except FileNotFoundError:
            pass
        time.sleep(0.05)
    return False


def stop(proc, sig=signal.SIGTERM, timeout=10):
    if proc.poll() is None:
        proc.send_signal(sig)
    out, err = proc.communicate(timeout=timeout)
    return proc.returncode, out, err


def skip(reason):
    print(f"SKIPPED: {reason}")
    sys.exit(77)


def require_root():
    if os.geteuid() != 0:
        skip("needs root (network namespaces, capture, TAP devices)")
    for tool in ("ip",):
        if shutil.which(tool) is None:
            skip(f"the {tool} tool is missing")
