#!/usr/bin/python3
"""Protocols files on real traffic. The captures of rule_captures are curl
downloads between two network namespaces (make_captures.sh): one from a web
server on TCP port 8081, one on port 80 with the Host header
rules.example.test, both from the server 10.78.0.2. tshark first confirms
what each capture holds; then the pcap probe replays it with a protocols
file, and its record of the one flow must carry the classification and the
risks the rules give, where the same capture without rules gives another.
Without tshark the captures are not confirmed, and a NOTE line says so."""

import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "rule_captures")
BUILD = os.environ.get("ZOLT_BUILD_DIR", "")
SOURCE = os.environ.get("ZOLT_SOURCE_DIR", os.path.join(HERE, "..", "..", "..", ".."))
PROBE = os.path.join(BUILD, "tests", "tools", "quon_pcap_probe")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import oracles  # noqa: E402
SERVER = "10.78.0.2"

# The numeric-host risk (12) kept out by an address mask: every other risk
# stays, as a signed 64-bit decimal.
NO_NUMERIC_HOST = ~(1 << 12)

# (capture, protocols file or None, expected protocol, expected risks by id)
CASES = [
    ("custom_port.pcap", None, "HTTP", {"5": "Expected on port 80", "12": f"Found host {SERVER}"}),
    ("custom_port.pcap", "tcp:8081@MyProto\n", "MyProto", {}),
    # A URL rule names the application once the request is seen; the flow
    # keeps the risks HTTP raised for it, unless an address mask of the
    # server keeps one out.
    ("custom_port.pcap", f"url:{SERVER}:8081/@MyUrlApp\n", "HTTP.MyUrlApp",
     {"5": "Expected on port 80", "12": f"Found host {SERVER}"}),
    ("custom_port.pcap", f"url:{SERVER}:8081/@MyUrlApp\nip_risk_mask:{SERVER}={NO_NUMERIC_HOST}\n",
     "HTTP.MyUrlApp", {"5": "Expected on port 80"}),
    ("host_header.pcap", None, "HTTP", {}),
    # A custom protocol turns the private-address gate off, so the rule on
    # the server's private address names the flow on its first packet.
    ("host_header.pcap", f"ip:{SERVER}@MyAddress\n", "HTTP.MyAddress", {}),
    ("host_header.pcap", 'host:"rules.example.test"@MyHost\n', "HTTP.MyHost", {}),
]


def tshark_fields(capture, *fields):
    arguments = ["tshark", "-r", os.path.join(HERE, capture), "-T", "fields"]
    for field in fields:
        arguments += ["-e", field]
    done = subprocess.run(arguments, capture_output=True, text=True, timeout=60, check=True)
    return [line.split("\t") for line in done.stdout.splitlines() if line.strip()]


def captures_hold_what_they_say():
    ok = True
    for capture, port, host in (("custom_port.pcap", "8081", f"{SERVER}:8081"),
                                ("host_header.pcap", "80", "rules.example.test")):
        rows = tshark_fields(capture, "tcp.dstport", "http.host")
        requests = [row for row in rows if len(row) > 1 and row[1]]
        if requests != [[port, host]]:
            print(f"FAIL {capture}: tshark sees requests {requests}, not one to {host}")
            ok = False
    return ok


def run_probe(capture, rules, folder):
    arguments = [PROBE]
    if rules is not None:
        path = os.path.join(folder, "protocols.txt")
        with open(path, "w") as file:
            file.write(rules)
        arguments += ["--protocols", path]
    done = subprocess.run(arguments + [os.path.join(HERE, capture)], capture_output=True,
                          text=True, timeout=60)
    records = [json.loads(line) for line in done.stdout.splitlines() if line.startswith("{")]
    if done.returncode != 0 or len(records) != 1:
        return None, f"probe failed ({done.returncode}): {done.stderr.strip()}"
    return records[0], None


def main():
    if not os.path.exists(PROBE):
        print("SKIP: no pcap probe at", PROBE)
        return 77
    ok = True
    if oracles.optional("tshark", checked="the rules' verdicts"):
        ok = captures_hold_what_they_say()
    with tempfile.TemporaryDirectory() as folder:
        for capture, rules, protocol, risks in CASES:
            record, error = run_probe(capture, rules, folder)
            if error:
                print(f"FAIL {capture} with {rules!r}: {error}")
                ok = False
                continue
            seen = (record["quon"]["proto"], record["probe"]["risks"])
            if seen != (protocol, risks):
                print(f"FAIL {capture} with {rules!r}: {seen} instead of {(protocol, risks)}")
                ok = False
    if ok:
        print("protocols files reach the flow records")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
