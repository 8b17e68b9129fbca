"""zolt_remote -H in TZSP mode on loopback: the sender's address decides
whether a datagram is forwarded; dropped datagrams are still counted."""

import os
import socket
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "support"))
import zolt  # noqa: E402

REMOTE = zolt.binary("ZOLT_REMOTE")
TZSP_HEADER = bytes([1, 0, 0, 1, 1])  # version, type, encapsulation 1 (Ethernet), end tag


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def hosts_file(directory, name, text):
    path = os.path.join(directory, name)
    with open(path, "w") as f:
        f.write(text)
    return path


def run_with_hosts(hosts_args, frame):
    """Starts the remote with the given -H options, sends one TZSP datagram
    from 127.0.0.1, and returns (forwarded frames, remote output)."""
    tzsp_port = zolt.free_udp_port()
    collector = zolt.udp_listener()
    args = [REMOTE, "-t", str(tzsp_port), "-c", f"127.0.0.1:{collector.getsockname()[1]}", "-K",
            "-v"] + hosts_args
    proc = zolt.Program(args)
    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    forwarded = []
    try:
        check(proc.wait_for("Running..."), f"the remote starts: {proc.output()}")
        sender.sendto(TZSP_HEADER + frame, ("127.0.0.1", tzsp_port))
        datagram = zolt.receive(collector, 5)
        if datagram is not None:
            forwarded = [r[4] for r in zolt.parse_batch(datagram)[1]]
    finally:
        code, out = proc.stop()
    check(code == 0, f"exit status {code}")
    return forwarded, out


def main():
    with tempfile.TemporaryDirectory() as directory:
        loopback = hosts_file(directory, "loopback", "# the local sender\n127.0.0.1\n")
        other = hosts_file(directory, "other", "10.0.0.1\nnot-an-address\n")
        missing = os.path.join(directory, "missing")

        forwarded, out = run_with_hosts(["-H", loopback], b"listed")
        check(forwarded == [b"listed"], f"listed sender forwarded: {out}")
        check("Adding 127.0.0.1" in out, "each address is logged at debug level")

        forwarded, out = run_with_hosts(["-H", other], b"unlisted")
        check(forwarded == [], "unlisted sender dropped")
        check("Collected 1 pkts" in out, f"a dropped datagram is still counted: {out}")
        check("WARNING: " in out and "[not-an-address]" in out, f"invalid line named: {out}")

        # A later -H replaces the table.
        forwarded, out = run_with_hosts(["-H", other, "-H", loopback], b"kept")
        check(forwarded == [b"kept"], f"second file replaced the first: {out}")

        # A file without one valid address filters everything out: said so.
        empty = hosts_file(directory, "empty", "# nothing\nnot-an-address\n")
        forwarded, out = run_with_hosts(["-H", empty], b"dropped")
        check(forwarded == [], "nothing passes an empty table")
        check(f"WARNING: No valid IPv4 address in {empty}: nothing will be forwarded" in out, out)

        # An unreadable file is a set-up failure: the restriction asked for
        # is never dropped silently.
        result = zolt.run([REMOTE, "-t", str(zolt.free_udp_port()), "-c", "127.0.0.1:9", "-K",
                           "-H", loopback, "-H", missing])
        check(result.returncode == 1, f"exit status {result.returncode}")
        check(f"ERROR: Unable to open file {missing}: No such file or directory" in result.stdout
              and "Running..." not in result.stdout, result.stdout)
    print("hosts over TZSP: all passed")


if __name__ == "__main__":
    main()
