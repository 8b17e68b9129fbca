#!/usr/bin/python3
"""The SYN fingerprint on captures, with tshark as the oracle for its parts.

- os_syns.pcap (scapy): the usual SYN of each common system gets exactly its
  built-in fingerprint; tshark's TTL, window, MSS and window scale agree
  with the fingerprint and with the option list of format 1.
- curl_syn.pcap: a real Linux SYN from curl. With a window scale of 7 it is
  the built-in Linux row; kernels that scale otherwise are checked part by
  part against tshark instead.
- fastopen.pcap: two `curl --tcp-fastopen` requests: the first SYN asks for
  a cookie (1), the second carries it (2), as tshark reads them.

tshark finds the SYNs: without it the test skips (77)."""

import json
import os
import subprocess
import sys

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "syn_captures")
PROBE = os.path.join(os.environ.get("ZOLT_BUILD_DIR", ""), "tests", "tools", "quon_pcap_probe")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import oracles  # noqa: E402

# client port in os_syns.pcap: its built-in fingerprint
OS_ROWS = {
    40001: "2_64_64240_789c1d1f",    # Linux
    40002: "2_64_65535_58b6a464",    # Android
    40003: "2_128_64240_47466ece",   # Windows
    40004: "2_128_65535_47466ece",   # Windows
    40005: "194_64_65535_e76f0f14",  # macOS
    40006: "2_64_65535_2b9b4c52",    # FreeBSD
}
LINUX_ROW = "2_64_64240_789c1d1f"
FIELDS = ["tcp.srcport", "tcp.flags", "ip.ttl", "tcp.window_size_value", "tcp.options.mss_val",
          "tcp.options.wscale.shift", "tcp.option_kind", "tcp.options.tfo.request",
          "tcp.options.tfo.cookie"]

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message)


def records(capture, *options):
    done = subprocess.run([PROBE, *options, os.path.join(HERE, capture)],
                          capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        raise RuntimeError(f"probe failed ({done.returncode}): {done.stderr}")
    return {flow["src_port"]: flow for flow in map(json.loads, done.stdout.splitlines())}


def client_syns(capture):
    """tshark's fields of every SYN without ACK, by client port."""
    done = subprocess.run(["tshark", "-r", os.path.join(HERE, capture), "-Y",
                           "tcp.flags.syn == 1 && tcp.flags.ack == 0", "-T", "fields",
                           "-E", "separator=|", *sum((["-e", f] for f in FIELDS), [])],
                          capture_output=True, text=True, timeout=120, check=True)
    syns = {}
    for line in done.stdout.splitlines():
        values = dict(zip(FIELDS, line.split("|")))
        syns[int(values["tcp.srcport"])] = values
    return syns


def ttl_class(ttl):
    return next(c for c in (32, 64, 128, 255) if ttl <= c)


def format_one(syn):
    """The format-1 fingerprint built from tshark's fields; the option list
    ends at the first end-of-list option."""
    kinds = []
    for kind in syn["tcp.option_kind"].split(","):
        kinds.append(kind)
        if kind == "0":
            break
    return (f'{syn["tcp.window_size_value"]}:{"-".join(kinds)}:'
            f'{syn["tcp.options.mss_val"]}:{syn["tcp.options.wscale.shift"]}')


def check_parts(name, syn, format_zero, format_one_text):
    flags, ttl, window, _ = format_zero.split("_")
    check(int(flags) == int(syn["tcp.flags"], 16) & 0xFFF, f"{name}: flags {flags} vs {syn}")
    check(int(ttl) == ttl_class(int(syn["ip.ttl"])), f"{name}: TTL class {ttl} vs {syn['ip.ttl']}")
    check(window == syn["tcp.window_size_value"], f"{name}: window {window} vs tshark")
    check(format_one_text == format_one(syn),
          f"{name}: format 1 {format_one_text} vs tshark {format_one(syn)}")


def main():
    if not os.path.exists(PROBE):
        print(f"SKIP: no probe at {PROBE}")
        return 77
    oracles.require("tshark")
    one = ["--set", "metadata.tcp_fingerprint_format=1"]

    syns, zero, first = client_syns("os_syns.pcap"), records("os_syns.pcap"), \
        records("os_syns.pcap", *one)
    check(sorted(syns) == sorted(OS_ROWS), f"os_syns.pcap holds {sorted(syns)}")
    for port, expected in OS_ROWS.items():
        got = zero[port]["tcp_fingerprint"]
        check(got == expected, f"os SYN {port}: {got}, expected {expected}")
        check(zero[port]["tcp_mss"] == 1460, f"os SYN {port}: MSS {zero[port]['tcp_mss']}")
        check_parts(f"os SYN {port}", syns[port], got, first[port]["tcp_fingerprint"])

    syns, zero, first = client_syns("curl_syn.pcap"), records("curl_syn.pcap"), \
        records("curl_syn.pcap", *one)
    check(len(syns) == 1 and len(zero) == 1, "curl_syn.pcap holds one flow")
    for port, syn in syns.items():
        got = zero[port]["tcp_fingerprint"]
        if syn["tcp.options.wscale.shift"] == "7" and syn["tcp.window_size_value"] == "64240":
            check(got == LINUX_ROW, f"curl SYN: {got}, expected the Linux row")
        check_parts("curl SYN", syn, got, first[port]["tcp_fingerprint"])
        check(zero[port]["tcp_fastopen"] == 0, "curl SYN: no Fast Open")

    syns, zero = client_syns("fastopen.pcap"), records("fastopen.pcap")
    check(len(syns) == 2, f"fastopen.pcap holds {len(syns)} SYNs")
    for order, port in enumerate(syns):  # in capture order
        syn = syns[port]
        expected = 1 if order == 0 else 2
        by_tshark = 2 if syn["tcp.options.tfo.cookie"] else 1 if syn["tcp.options.tfo.request"] \
            else 0
        check(by_tshark == expected, f"Fast Open SYN {order + 1}: tshark reads {syn}")
        check(zero[port]["tcp_fastopen"] == expected,
              f"Fast Open SYN {order + 1}: tcp_fastopen {zero[port]['tcp_fastopen']}")

    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
