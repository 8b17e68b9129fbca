#!/usr/bin/python3
"""The pcap probe's flow records for the proxy captures (proxy_captures/,
made by curl, dante, natpmpc, miniupnpd and openssl with make_captures.sh
there) against their golden files (<name>.json, one JSON object per line),
and against tshark's reading of the same captures:

- SOCKS: the one flow to port 1080 is SOCKS by DPI; tshark reads the
  client's first socks.version (4 or 5) and socks.command 1 (connect), and the
  proxy's socks.results (90 granted for SOCKS 4, 0 succeeded for SOCKS 5).
- NAT-PMP: the one flow is NAT-PMP by DPI; tshark's nat-pmp.opcode values
  are the address request and response and a mapping request and
  response, and the "natpmp" block holds tshark's nat-pmp.result_code and
  nat-pmp.external_ip of the address response and the nat-pmp.internal_port
  and nat-pmp.external_port of the mapping response (the last message).
- Ookla: the flows of the speed-test cache captures end as
  compose_ookla.py places them; tshark, told that port 8080 carries TLS,
  finds both hellos in each TLS connection, and a GET of
  /downloading?n=0.8374 in the HTTP one.

With PROXY_CAPTURE_DIR set, the captures there (fresh ones) are checked
against tshark only. After a reviewed change of the output,
`proxy_probe_test.py --update` rewrites the golden files."""

import os
import sys

SOURCE = os.environ.get("ZOLT_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..")))
sys.path.insert(0, os.path.join(SOURCE, "tests", "tools"))

import capture_goldens  # noqa: E402
from capture_goldens import tshark_fields  # noqa: E402

CAPTURES = os.environ.get("PROXY_CAPTURE_DIR") or \
    os.path.join(SOURCE, "tests", "quon", "protocols", "proxy_captures")
EXPECTED = ["natpmp", "ookla_cache", "ookla_http", "socks4", "socks5", "socks5_password"]

DPI = {"6": "DPI"}
PARTIAL_CACHE = {"4": "DPI (partial cache)"}
AGGRESSIVE = {"8": "DPI (aggressive)"}


def single_flow(records, proto, problems):
    if len(records) != 1 or records[0]["quon"].get("proto") != proto or \
            records[0]["quon"].get("confidence") != DPI:
        problems.append(f"not one {proto} flow by DPI: {[r['quon'].get('proto') for r in records]}")
        return None
    return records[0]["quon"]


def check_socks(name, records, capture, problems):
    if single_flow(records, "SOCKS", problems) is None:
        return
    version = name[len("socks")]
    rows = tshark_fields(capture, ["socks.version", "socks.command", "socks.results"], "socks")
    commands = [row[1] for row in rows if row[1]]
    results = [row[2] for row in rows if row[2]]
    if not rows or rows[0][0] != version:
        problems.append(f"tshark: the client's socks.version {rows[:1]}")
    if not commands or commands[0] != "1":
        problems.append(f"tshark: socks.command {commands}")
    granted = "90" if version == "4" else "0"
    if not results or results[0] != granted:
        problems.append(f"tshark: socks.results {results}")


def check_natpmp(records, capture, problems):
    quon = single_flow(records, "NAT-PMP", problems)
    if quon is None:
        return
    rows = tshark_fields(capture, ["nat-pmp.opcode", "nat-pmp.result_code", "nat-pmp.external_ip",
                                   "nat-pmp.internal_port", "nat-pmp.external_port"], "nat-pmp")
    opcodes = [int(row[0], 0) for row in rows]
    if opcodes != [0, 128, 2, 130]:
        problems.append(f"tshark: nat-pmp.opcode {opcodes}")
        return
    address_response, mapping_response = rows[1], rows[3]
    expected = {"result": int(address_response[1]), "internal_port": int(mapping_response[3]),
                "external_port": int(mapping_response[4]),
                "external_address": address_response[2]}
    if quon.get("natpmp") != expected:
        problems.append(f"natpmp block {quon.get('natpmp')}, tshark {expected}")


# What each flow of the speed-test cache captures ends as: the crafted
# ones by their client's port, the recorded ones in the capture's order
# (the probe writes flows in the order of their first packets).
CRAFTED = {20000: ("Ookla", DPI), 20001: ("Ookla", PARTIAL_CACHE), 20003: ("Ookla", PARTIAL_CACHE)}
NOT_OOKLA = {20002, 20004}
RECORDED = {"ookla_cache": [("TLS.Ookla", AGGRESSIVE), ("TLS", DPI)],
            "ookla_http": [("HTTP.Ookla", DPI)]}


def check_ookla(name, records, capture, problems):
    for record in records:
        port, quon = record.get("src_port"), record["quon"]
        if port in CRAFTED and (quon.get("proto"), quon.get("confidence")) != CRAFTED[port]:
            problems.append(f"flow from port {port}: {quon.get('proto')} {quon.get('confidence')}")
        if port in NOT_OOKLA and "Ookla" in quon.get("proto", ""):
            problems.append(f"flow from port {port} is {quon.get('proto')}")
    ordered = [r for r in records if r.get("src_port") not in CRAFTED and
               r.get("src_port") not in NOT_OOKLA]
    got = [(r["quon"].get("proto"), r["quon"].get("confidence")) for r in ordered]
    if got != RECORDED[name]:
        problems.append(f"recorded flows {got}, expected {RECORDED[name]}")
    if name == "ookla_http":
        requests = tshark_fields(capture, ["http.request.uri"], "http.request")
        if [row[0] for row in requests] != ["/downloading?n=0.8374"]:
            problems.append(f"tshark: HTTP requests {requests}")
        return
    hellos = tshark_fields(capture, ["tcp.srcport", "tcp.dstport", "tls.handshake.type"],
                           "tls.handshake.type", options=["-d", "tcp.port==8080,tls"])
    by_client = {}
    for source, destination, types in hellos:
        client = source if destination == "8080" else destination
        by_client.setdefault(client, set()).update(types.split(","))
    if len(by_client) != 2 or any(not {"1", "2"} <= types for types in by_client.values()):
        problems.append(f"tshark: hellos by TLS connection {by_client}")


def agree_with_tshark(name, records, capture):
    problems = []
    stem = name[:-len(".pcap")]
    if stem.startswith("socks"):
        check_socks(stem, records, capture, problems)
    elif stem == "natpmp":
        check_natpmp(records, capture, problems)
    else:
        check_ookla(stem, records, capture, problems)
    for problem in problems:
        print(f"FAIL: {name}: {problem}")
    return not problems


def main():
    return capture_goldens.test_main(CAPTURES, EXPECTED, agree_with_tshark,
                                     fresh="PROXY_CAPTURE_DIR" in os.environ)


if __name__ == "__main__":
    sys.exit(main())
