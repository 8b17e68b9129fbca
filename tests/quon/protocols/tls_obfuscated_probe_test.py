#!/usr/bin/python3
"""The pcap probe on the captures of tls_obfuscated_captures/ (made by
stunnel4, openssl and python3-websockets with make_captures.sh there), with
tls dpi.heuristics set to 7 and packets_limit_per_flow to 255: their flow
records against the golden files
(<name>.json), and what tshark reads from the same captures:
- tls_in_tls: one TLS connection whose only hellos tshark sees are the
  outer ones (the inner handshake is hidden in application data); the
  library takes it for TLS, and the heuristic watches it after the outer
  handshake;
- tls_in_websocket: an HTTP upgrade to WebSocket answered by 101, then
  binary messages; the library takes it for WebSocket over HTTP with the
  host of the upgrade request, and the heuristic watches it after the upgrade.
In both the heuristic examines at least one packet and no more than its
limit allows (25, and the packet that ends it), and it has stopped
watching by the end of the capture: by a match, by its limit, or by its
extra-dissection budget. Without the knob it does not run.

With OBFUSCATED_CAPTURE_DIR set, the captures there (fresh ones) are
checked against tshark only. After a reviewed change of the output,
`tls_obfuscated_probe_test.py --update` rewrites the golden files."""

import json
import os
import sys

SOURCE = os.environ.get("ZOLT_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..")))
sys.path.insert(0, os.path.join(SOURCE, "tests", "tools"))

import capture_goldens  # noqa: E402

CAPTURES = os.environ.get("OBFUSCATED_CAPTURE_DIR") or \
    os.path.join(SOURCE, "tests", "quon", "protocols", "tls_obfuscated_captures")
EXPECTED = ["tls_in_tls", "tls_in_websocket"]
# Every heuristic bit, and no packet limit of the engine that would stop
# the flow's dissection before the heuristic's own limit.
HEURISTICS = ("--set", "tls:dpi.heuristics=7", "--set", "packets_limit_per_flow=255")
LIMIT = 25


def tshark_fields(capture, *fields):
    # The stunnel and relay ports carry TLS that tshark would not guess.
    return capture_goldens.tshark_fields(capture, list(fields),
                                         options=["-d", "tcp.port==443,tls"])


def wire_facts(name, capture):
    """What tshark says the outer connection is; a list of problems."""
    problems = []
    if name == "tls_in_tls":
        types = [t for (field,) in tshark_fields(capture, "tls.handshake.type")
                 for t in field.split(",") if t]
        if types.count("1") != 1 or types.count("2") != 1:
            problems.append(f"tshark sees handshake types {types}, not one pair of hellos")
        # TLS 1.3 shows its encrypted records by their outer ("opaque") type.
        data = [row for row in tshark_fields(capture, "tls.record.content_type",
                                             "tls.record.opaque_type")
                if "23" in ",".join(row).split(",")]
        if len(data) < 4:
            problems.append("tshark sees no application data after the handshake")
    else:
        rows = tshark_fields(capture, "http.response.code", "http.upgrade", "websocket.opcode")
        if not any(code == "101" and upgrade.lower() == "websocket"
                   for code, upgrade, _ in rows):
            problems.append("tshark sees no 101 upgrade to websocket")
        if not any("2" in opcode.split(",") for _, _, opcode in rows):
            problems.append("tshark sees no binary WebSocket message")
    return problems


def library_facts(name, records):
    problems = []
    if len(records) != 1:
        return [f"{len(records)} flows, expected one connection"]
    record = records[0]
    quon = record["quon"]
    expected = "TLS" if name == "tls_in_tls" else "HTTP.WebSocket"
    if quon.get("proto") != expected:
        problems.append(f"protocol {quon.get('proto')}, expected {expected}")
    if name == "tls_in_websocket" and quon.get("hostname") != "ws.example.test":
        problems.append(f"host {quon.get('hostname')}")
    heuristic = record["probe"].get("tls_heuristic")
    if heuristic is None:
        return problems + ["the heuristic did not start"]
    if not 1 <= heuristic["packets_seen"] <= LIMIT + 1:
        problems.append(f"{heuristic['packets_seen']} packets examined")
    if heuristic["watching"]:
        problems.append("the heuristic still watches the flow")
    risks = record["probe"]["risks"]
    note = risks.get("56")
    texts = {"tls_in_tls": "Obfuscated TLS-in-TLS traffic",
             "tls_in_websocket": "Obfuscated TLS-in-HTTP-WebSocket traffic"}
    if note is not None and note != texts[name]:
        problems.append(f"obfuscated-traffic note {note!r}")
    return problems


def check(name, records, capture):
    stem = name[:-len(".pcap")]
    problems = wire_facts(stem, capture) + library_facts(stem, records)
    plain = [json.loads(line) for line in capture_goldens.probe(capture)]
    if any("tls_heuristic" in r["probe"] for r in plain):
        problems.append("the heuristic ran without the knob")
    for problem in problems:
        print(f"FAIL: {name}: {problem}")
    return not problems


def main():
    return capture_goldens.test_main(CAPTURES, EXPECTED, check,
                                     fresh="OBFUSCATED_CAPTURE_DIR" in os.environ,
                                     args=HEURISTICS)


if __name__ == "__main__":
    sys.exit(main())
