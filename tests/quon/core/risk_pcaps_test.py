#!/usr/bin/python3
"""The crafted risk captures are what their script makes, and tshark reads
in them the flags and times their names promise. (The recorded ones, made by
make_real_captures.sh, differ in ports and times on every run.) Then what
the library makes of every capture, crafted or recorded: the pcap probe's
record of its one flow names the expected protocol and exactly the expected
risks with their notes. Without tshark the reading of the flags and times
is skipped, and a NOTE line says so."""

import filecmp
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "risk_pcaps")
PROBE = os.path.join(os.environ.get("ZOLT_BUILD_DIR", ""), "tests", "tools", "quon_pcap_probe")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import oracles  # noqa: E402

REFUSED = {"50": "Connection refused (server)", "55": "TCP probing attempt"}
# scapy's SYNs carry no TCP options, which the SYN fingerprint reads as a
# mass scanner's.
OPTIONLESS_SYN = {"28": "Massive scanner detected"}


def scanned(scan):
    return {"50": f"TCP {scan} scan;Connection refused", "55": "TCP probing attempt"}


# capture: (protocol, {risk id: note}) of its flow's record.
LIBRARY = {
    "refused.pcap": ("Unknown", {**REFUSED, **OPTIONLESS_SYN}),
    "refused_low_port.pcap": ("Unknown", {**REFUSED, **OPTIONLESS_SYN}),
    "curl_refused.pcap": ("Unknown", REFUSED),
    "null_scan.pcap": ("Unknown", scanned("NULL")),
    "kernel_null_scan.pcap": ("Unknown", scanned("NULL")),
    "xmas_scan.pcap": ("Unknown", scanned("XMAS")),
    "kernel_xmas_scan.pcap": ("Unknown", scanned("XMAS")),
    "fin_scan.pcap": ("Unknown", scanned("FIN")),
    "kernel_fin_scan.pcap": ("Unknown", scanned("FIN")),
    # An open port answers a NULL scan with silence.
    "null_scan_open.pcap": ("Unknown", {"46": "No server to client traffic", "50": "TCP NULL scan"}),
    # Flows no dissector names are named by their server port when given up
    # (8080 is HTTP_Proxy's, 9999 TPLINK_SHP's, 53 DNS's).
    "kernel_null_scan_open.pcap": ("HTTP_Proxy", {"46": "No server to client traffic",
                                                  "50": "TCP NULL scan"}),
    # HTTP on port 8080 without a User-Agent; the slow handshakes too.
    "ordinary.pcap": ("HTTP", {"5": "Expected on port 80", "11": "Empty or missing User-Agent",
                               **OPTIONLESS_SYN}),
    "slow_synack.pcap": ("HTTP", {"5": "Expected on port 80", "11": "Empty or missing User-Agent",
                                  "57": "Slow TCP 3WH (SYN_ACK): 2.0 sec", **OPTIONLESS_SYN}),
    "slow_ack.pcap": ("HTTP", {"5": "Expected on port 80", "11": "Empty or missing User-Agent",
                               "57": "Slow TCP 3WH (ACK): 1.7 sec", **OPTIONLESS_SYN}),
    # curl to the server's address on port 8080.
    "curl_ordinary.pcap": ("HTTP", {"5": "Expected on port 80", "12": "Found host 10.77.0.2"}),
    "udp_client_only.pcap": ("TPLINK_SHP", {"46": "No server to client traffic"}),
    "udp_server_only.pcap": ("DNS", {"46": "No client to server traffic"}),
    "udp_unanswered.pcap": ("TPLINK_SHP", {"46": "No server to client traffic"}),
}


def library_verdicts():
    """Every capture of the folder has its row, and the probe's record of
    it agrees with the row."""
    captures = sorted(name for name in os.listdir(HERE) if name.endswith(".pcap"))
    if captures != sorted(LIBRARY):
        print("captures without a row, or rows without a capture:",
              set(captures) ^ set(LIBRARY))
        return False
    ok = True
    for name in captures:
        done = subprocess.run([PROBE, os.path.join(HERE, name)], capture_output=True, text=True,
                              timeout=60)
        records = [json.loads(line) for line in done.stdout.splitlines() if line.startswith("{")]
        if done.returncode != 0 or len(records) != 1:
            print(name, "probe failed:", done.returncode, done.stderr)
            ok = False
            continue
        seen = (records[0]["quon"]["proto"], records[0]["probe"]["risks"])
        if seen != LIBRARY[name]:
            print(name, "the library makes", seen, "expected", LIBRARY[name])
            ok = False
    return ok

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
    if not os.access(PROBE, os.X_OK):
        print("no probe built: the library's verdicts are not checked")
        return 77
    if not library_verdicts():
        return 1
    if not oracles.optional("tshark", checked="re-made captures and the library's verdicts"):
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
