#!/usr/bin/python3
"""The pcap probe on the STUN and TURN captures (stun_captures/, made by
make_captures.sh there with coturn's turnserver, turnutils_uclient,
turnutils_stunclient and stun-client):

- its flow records against the golden files (stun_captures/<name>.json);
  after a reviewed change `stun_probe_test.py --update` rewrites them;
- per flow, against tshark's reading of the same packets: the first
  XOR-MAPPED-ADDRESS (else MAPPED-ADDRESS), XOR-RELAYED-ADDRESS and
  XOR-PEER-ADDRESS of the flow, the realm (kept as the flow's host name)
  and whether a TURN method (3..12) was seen;
- what the library makes of each capture (EXPECTED below).

STUN_CAPTURE_DIR points the checks at freshly made captures (the golden
files are then not compared)."""

import json
import os
import sys

SOURCE = os.environ.get("ZOLT_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..")))
sys.path.insert(0, os.path.join(SOURCE, "tests", "tools"))

import capture_goldens  # noqa: E402

CAPTURES = os.environ.get("STUN_CAPTURE_DIR") or \
    os.path.join(SOURCE, "tests", "quon", "protocols", "stun_captures")
TURN_BIT = 0x04

# name: the protocol of every flow of the capture.
EXPECTED = {
    "turn_udp": "STUN",
    "turn_udp_send": "STUN",
    "turn_tcp": "STUN",
    "binding": "STUN",
    "classic": "STUN",
}

FIELDS = ["ip.src", "ip.dst", "udp.srcport", "udp.dstport", "tcp.srcport", "tcp.dstport", "stun.type.method",
          "stun.att.type", "stun.att.ipv4", "stun.att.port", "stun.att.ipv4-xord",
          "stun.att.port-xord", "stun.att.realm", "classicstun.att.type",
          "classicstun.att.ipv4", "classicstun.att.port"]
ADDRESS_KEYS = {0x0001: "mapped_address", 0x0012: "peer_address", 0x0016: "relayed_address",
                0x0020: "mapped_address", 0x802B: "response_origin", 0x802C: "other_address"}
XOR_TYPES = (0x0012, 0x0016, 0x0020)


def items(text):
    return [item for item in text.split(",") if item]


def unmask(address, port):
    """tshark's -xord fields are the masked IPv4 address and port as hex."""
    value = int(address, 16) ^ 0x2112A442
    text = ".".join(str((value >> shift) & 0xFF) for shift in (24, 16, 8, 0))
    return f"{text}:{int(port, 16) ^ 0x2112}"


def flow_view(capture, ends):
    """tshark's reading of the frames of one flow (its two endpoints): the
    first address of each kind, the first realm, the methods seen, and
    problems with tshark's own two readings of the XOR addresses."""
    first, problems, methods = {}, [], set()
    realm = None
    for row in capture_goldens.tshark_fields(capture, FIELDS,
                                             options=["-d", "tcp.port==3478,stun"]):
        values = dict(zip(FIELDS, row))
        frame_ends = {f'{values["ip.src"]}:{values["udp.srcport"] or values["tcp.srcport"]}',
                      f'{values["ip.dst"]}:{values["udp.dstport"] or values["tcp.dstport"]}'}
        if frame_ends != ends:
            continue
        methods |= {int(method, 0) for method in items(values["stun.type.method"])}
        types = [int(t, 16) for t in items(values["stun.att.type"] or
                                            values["classicstun.att.type"])]
        # tshark lists the decoded addresses in the order of the address
        # attributes, and the masked forms of the XOR ones in theirs.
        decoded = list(zip(items(values["stun.att.ipv4"] or values["classicstun.att.ipv4"]),
                           items(values["stun.att.port"] or values["classicstun.att.port"])))
        masked = list(zip(items(values["stun.att.ipv4-xord"]), items(values["stun.att.port-xord"])))
        for kind in types:
            if kind not in ADDRESS_KEYS or not decoded:
                continue
            address, port = decoded.pop(0)
            text = f"{address}:{port}"
            if kind in XOR_TYPES and masked and unmask(*masked.pop(0)) != text:
                problems.append(f"tshark's masked address does not give {text}")
            first.setdefault(ADDRESS_KEYS[kind], text)
        if realm is None and values["stun.att.realm"]:
            realm = items(values["stun.att.realm"])[0]
    return first, realm, methods, problems


def check(name, records, capture):
    problems = []
    stem = name[:-len(".pcap")]
    if not records:
        problems.append("no flows")
    for record in records:
        ends = {f'{record["src_ip"]}:{record["src_port"]}',
                f'{record["dest_ip"]}:{record["dst_port"]}'}
        label = "-".join(sorted(ends))
        quon = record["quon"]
        if quon.get("proto") != EXPECTED.get(stem):
            problems.append(f"{label}: protocol {quon.get('proto')}, expected {EXPECTED.get(stem)}")
        first, realm, methods, tshark_problems = flow_view(capture, ends)
        problems += [f"{label}: {p}" for p in tshark_problems]
        stun = quon.get("stun", {})
        for key in ("mapped_address", "relayed_address", "peer_address", "response_origin",
                    "other_address"):
            if key in stun and stun[key] != first.get(key):
                problems.append(f"{label}: {key} {stun[key]} but tshark {first.get(key)}")
        if "mapped_address" in first and "mapped_address" not in stun:
            problems.append(f"{label}: no mapped address, tshark {first['mapped_address']}")
        if realm is not None and quon.get("hostname") != realm:
            problems.append(f"{label}: host name {quon.get('hostname')} but realm {realm}")
        turn = bool(record["probe"].get("stun_state", {}).get("flags", 0) & TURN_BIT)
        if turn != any(3 <= method <= 12 for method in methods):
            problems.append(f"{label}: TURN bit {turn} but methods {sorted(methods)}")
    for problem in problems:
        print(f"FAIL: {stem}: {problem}")
    return not problems


def main():
    return capture_goldens.test_main(CAPTURES, list(EXPECTED), check,
                                     fresh="STUN_CAPTURE_DIR" in os.environ)


if __name__ == "__main__":
    sys.exit(main())
