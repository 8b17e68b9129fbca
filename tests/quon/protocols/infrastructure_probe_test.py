#!/usr/bin/python3
"""The pcap probe's flow records for the infrastructure captures
(infrastructure_captures/, made by real daemons with make_captures.sh
there) against their golden files (<name>.json, one JSON object per line),
and against tshark's reading of the same captures:

- every flow on which tshark decodes the capture's protocol (bgp, bfd,
  radius, ptp, openflow_v1, openflow_v4, openflow_v6, teredo, vxlan, icmp, icmpv6, vrrp, ospf, pim,
  igmp) is that protocol by DPI in the probe's record;
- the entropy the probe exports for an ICMP flow is the Shannon entropy
  that Python computes over the data of the flow's first message (what
  follows its 8-byte header).

With INFRASTRUCTURE_CAPTURE_DIR set, the captures there (fresh ones) are
checked against tshark only, whichever of them the machine could make.
After a reviewed change of the output, `infrastructure_probe_test.py
--update` rewrites the golden files."""

import collections
import math
import os
import sys

SOURCE = os.environ.get("ZOLT_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..")))
sys.path.insert(0, os.path.join(SOURCE, "tests", "tools"))

import capture_goldens  # noqa: E402

CAPTURES = os.environ.get("INFRASTRUCTURE_CAPTURE_DIR") or \
    os.path.join(SOURCE, "tests", "quon", "protocols", "infrastructure_captures")
FRESH = "INFRASTRUCTURE_CAPTURE_DIR" in os.environ

# capture: (the probe's protocol name, tshark's protocol layer)
PROTOCOLS = {
    "bfd": ("BFD", "bfd"),
    "bgp": ("BGP", "bgp"),
    "icmp": ("ICMP", "icmp"),
    "icmpv6": ("ICMPV6", "icmpv6"),
    "icmpv6_radvd": ("ICMPV6", "icmpv6"),
    "igmp": ("IGMP", "igmp"),
    "openflow": ("OpenFlow", "openflow_v6"),
    "openflow_1_0": ("OpenFlow", "openflow_v1"),
    "openflow_1_3": ("OpenFlow", "openflow_v4"),
    "ospf": ("IP_OSPF", "ospf"),
    "pim": ("IP_PIM", "pim"),
    "ptp": ("PTPv2", "ptp"),
    "radius": ("Radius", "radius"),
    "teredo": ("Teredo", "teredo"),
    "vrrp": ("VRRP", "vrrp"),
    "vxlan": ("VXLAN", "vxlan"),
    "vxlan_collector": ("VXLAN", "vxlan"),
}
# Captures that need what only some kernels have (GRE, IP-in-IP, IPsec,
# SCTP, MPLS for LDP) may be present too.
OPTIONAL = {
    "ah": ("AH", "ah"),
    "esp": ("ESP", "esp"),
    "gre": ("GRE", "gre"),
    "ipip": ("IP_in_IP", "ip:ip"),
    "ldp": ("LDP", "ldp"),
    "sctp": ("SCTP", "sctp"),
}
DPI = {"6": "DPI"}
FIELDS = ["ip.src", "ip.dst", "ipv6.src", "ipv6.dst", "tcp.srcport", "tcp.dstport",
          "udp.srcport", "udp.dstport", "frame.protocols"]


def endpoint_key(source, destination, source_port, destination_port):
    return frozenset([(source, source_port), (destination, destination_port)])


def layers_by_flow(capture):
    """tshark's protocol stacks of the capture's frames, by the flow's
    endpoints (the outer ones: the first address and ports of a frame)."""
    flows = collections.defaultdict(list)
    for row in capture_goldens.tshark_fields(capture, FIELDS):
        source = (row[0] or row[2]).split(",")[0]
        destination = (row[1] or row[3]).split(",")[0]
        ports = [p.split(",")[0] for p in (row[4:6] if row[4] else row[6:8])]
        flows[endpoint_key(source, destination, ports[0] or "0", ports[1] or "0")].append(row[8])
    return flows


def record_key(record):
    return endpoint_key(record["src_ip"], record["dest_ip"], str(record.get("src_port", 0)),
                        str(record.get("dst_port", 0)))


def shannon_entropy(data):
    counts = collections.Counter(data)
    return sum(-c / len(data) * math.log2(c / len(data)) for c in counts.values())


def first_icmp_data(capture):
    from scapy.layers.inet import ICMP
    from scapy.utils import rdpcap
    for packet in rdpcap(capture):
        if ICMP in packet:
            return bytes(packet[ICMP])[8:]
    return b""


def agree_with_tshark(name, records, capture):
    stem = name[:-len(".pcap")]
    expected, layer = PROTOCOLS.get(stem) or OPTIONAL[stem]
    problems = []
    flows = layers_by_flow(capture)
    checked = 0
    for record in records:
        stacks = flows.get(record_key(record), [])
        if not any(layer in stack.split(":") or f":{layer}" in stack for stack in stacks):
            continue  # a refused connection, say: nothing of the protocol on the wire
        checked += 1
        quon = record["quon"]
        if (quon.get("proto"), quon.get("confidence")) != (expected, DPI):
            problems.append(f"{record['src_ip']} -> {record['dest_ip']}: "
                            f"{quon.get('proto')} {quon.get('confidence')}, tshark {stacks[0]}")
    if checked == 0:
        problems.append(f"no flow that tshark decodes as {layer}")
    if stem == "icmp":
        data = first_icmp_data(capture)
        exported = [r["quon"].get("entropy") for r in records]
        # The library counts in single precision and exports six decimals.
        if not data or len(exported) != 1 or exported[0] is None or \
                abs(exported[0] - shannon_entropy(data)) > 1e-5:
            problems.append(f"entropy {exported}, Python {shannon_entropy(data):.6f}")
    for problem in problems:
        print(f"FAIL: {name}: {problem}")
    return not problems


def main():
    present = sorted(n[:-len(".pcap")] for n in os.listdir(CAPTURES) if n.endswith(".pcap"))
    expected = sorted(PROTOCOLS) + [n for n in sorted(OPTIONAL) if n in present]
    if FRESH:
        expected = [n for n in expected if n in present]
    return capture_goldens.test_main(CAPTURES, expected, agree_with_tshark, fresh=FRESH)


if __name__ == "__main__":
    sys.exit(main())
