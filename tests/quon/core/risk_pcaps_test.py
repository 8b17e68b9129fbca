#!/usr/bin/python3
"""The crafted risk captures are what their script makes, and tshark reads
in them the flags and times their names promise. (The recorded ones, made by
make_real_captures.sh, differ in ports and times on every run.)"""

import filecmp
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "risk_pcaps")

# capture: tshark fields of every packet (tcp.flags or udp.srcport, and the
# time since the first packet)
EXPECTED = {
    "refused.pcap": [("0x0002", "0.000000000"), ("0x0014", "0.000200000")],
    "null_scan.pcap": [("0x0000", "0.000000000"), ("0x0014", "0.000200000")],
    "xmas_scan.pcap": [("0x0029", "0.000000000"), ("0x0014", "0.000200000")],
    "fin_scan.pcap": [("0x0001", "0.000000000"), ("0x0014", "0.000200000")],
    "null_scan_open.pcap": [("0x0000", "0.000000000")],
}


def main():
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([sys.executable, os.path.join(HERE, "make_pcaps.py"), folder], check=True)
        made = sorted(name for name in os.listdir(folder) if name.endswith(".pcap"))
        kept = set(os.listdir(HERE))
        if not made or not set(made) <= kept:
            print("captures missing:", set(made) - kept)
            return 1
        for name in made:
            if not filecmp.cmp(os.path.join(folder, name), os.path.join(HERE, name), shallow=False):
                print("re-made capture differs:", name)
                return 1
    if shutil.which("tshark") is None:
        return 0
    for name, rows in EXPECTED.items():
        out = subprocess.run(["tshark", "-r", os.path.join(HERE, name), "-T", "fields",
                              "-e", "tcp.flags", "-e", "frame.time_relative"],
                             capture_output=True, text=True, check=True).stdout
        seen = [tuple(line.split("\t")) for line in out.splitlines()]
        if seen != rows:
            print(name, "tshark sees", seen, "expected", rows)
            return 1
    # The slow handshake's SYN-ACK comes 2 s after the SYN.
    out = subprocess.run(["tshark", "-r", os.path.join(HERE, "slow_synack.pcap"), "-Y",
                          "tcp.flags == 0x012", "-T", "fields", "-e", "frame.time_relative"],
                         capture_output=True, text=True, check=True).stdout
    if out.strip() != "2.000000000":
        print("slow_synack: SYN-ACK at", out.strip())
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
