#!/usr/bin/python3
"""The pcap probe's flow records for the device-discovery captures
(beacon_captures/, made by wsdd and the BJNP backend of cups-backend-bjnp
with make_captures.sh there) against their golden files (<name>.json, one
JSON object per line), and against tshark's reading of the same captures:

- a flow whose first datagram tshark decodes as bjnp is BJNP;
- a flow whose first datagram goes to UDP port 3702 of a multicast
  address (224.0.0.0/4 or ff02::/16) and is an XML document (tshark
  leaves it undecoded: its bytes begin "<?xml") is WSD, and no other
  flow is WSD or BJNP by its bytes (the unicast ProbeMatches answers are
  WSD only by their port, when the engine gives up on them);
- the WS-Discovery capture holds both families' Hello and Probe messages,
  so the multicast forms of IPv4 and IPv6 are both covered.

With BEACON_CAPTURE_DIR set, the captures there (fresh ones) are checked
against tshark only. After a reviewed change of the output,
`beacon_probe_test.py --update` rewrites the golden files."""

import ipaddress
import os
import sys

SOURCE = os.environ.get("ZOLT_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..")))
sys.path.insert(0, os.path.join(SOURCE, "tests", "tools"))

import capture_goldens  # noqa: E402

CAPTURES = os.environ.get("BEACON_CAPTURE_DIR") or \
    os.path.join(SOURCE, "tests", "quon", "protocols", "beacon_captures")
EXPECTED = ["bjnp_probe", "wsd_wsdd"]
FIELDS = ["ip.src", "ipv6.src", "ip.dst", "ipv6.dst", "udp.srcport", "udp.dstport",
          "frame.protocols", "data.data"]
XML_DECLARATION = b"<?xml".hex()


def first_datagrams(capture):
    """tshark's first datagram of each flow, by its endpoint pair."""
    flows = {}
    for row in capture_goldens.tshark_fields(capture, FIELDS):
        src = row[0] or row[1]
        dst = row[2] or row[3]
        key = frozenset([(src, row[4]), (dst, row[5])])
        flows.setdefault(key, {"dst": dst, "dport": row[5], "protocols": row[6],
                               "data": row[7]})
    return flows


def expected_protocol(first):
    layers = first["protocols"].split(":")
    if "bjnp" in layers:
        return "BJNP"
    multicast = ipaddress.ip_address(first["dst"]).is_multicast
    if multicast and first["dport"] == "3702" and first["data"].startswith(XML_DECLARATION):
        return "WSD"
    return None


def agree_with_tshark(name, records, capture):
    problems = []
    if not records:
        problems.append("no flows")
    flows = first_datagrams(capture)
    seen = set()
    for record in records:
        key = frozenset([(record["src_ip"], str(record["src_port"])),
                         (record["dest_ip"], str(record["dst_port"]))])
        first = flows.get(key)
        label = f"{record['src_ip']}:{record['src_port']} -> " \
                f"{record['dest_ip']}:{record['dst_port']}"
        if first is None:
            problems.append(f"{label}: tshark has no such flow")
            continue
        proto = record["quon"].get("proto")
        expected = expected_protocol(first)
        if expected is not None:
            seen.add((expected, ipaddress.ip_address(first["dst"]).version))
            if proto != expected:
                problems.append(f"{label}: {proto}, tshark {first['protocols']}: {expected}")
        elif proto in ("WSD", "BJNP") and "DPI" in record["quon"].get("confidence", {}).values():
            problems.append(f"{label}: {proto} by DPI, but tshark shows no such datagram")
    wanted = {("BJNP", 4), ("BJNP", 6)} if name.startswith("bjnp") else {("WSD", 4), ("WSD", 6)}
    if not wanted <= seen:
        problems.append(f"flows seen {sorted(seen)}, wanted {sorted(wanted)}")
    for problem in problems:
        print(f"FAIL: {name}: {problem}")
    return not problems


def main():
    return capture_goldens.test_main(CAPTURES, EXPECTED, agree_with_tshark,
                                     fresh="BEACON_CAPTURE_DIR" in os.environ)


if __name__ == "__main__":
    sys.exit(main())
