#!/usr/bin/python3
"""The pcap probe's flow records for the storage captures
(storage_captures/, made by ceph's monitor and command-line client and by
the DataStax Python driver against a stand-in CQL server, with
make_captures.sh there) against their golden files (<name>.json, one JSON
object per line), and against tshark's reading of the same captures: the
flows the probe classifies as the capture's protocol by DPI are exactly
the flows on which tshark decodes that protocol, and each capture holds
what its name says (the client's messenger 2 or messenger 1 banner; the
driver's OPTIONS, its STARTUP with its own option map, and a QUERY).

With STORAGE_CAPTURE_DIR set, the captures there (fresh ones) are checked
against tshark only. After a reviewed change of the output,
`storage_probe_test.py --update` rewrites the golden files."""

import os
import sys

SOURCE = os.environ.get("ZOLT_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..")))
sys.path.insert(0, os.path.join(SOURCE, "tests", "tools"))

import capture_goldens  # noqa: E402

CAPTURES = os.environ.get("STORAGE_CAPTURE_DIR") or \
    os.path.join(SOURCE, "tests", "quon", "protocols", "storage_captures")
# "ceph v2\n" and "ceph v027", the banners of the two messengers.
MSGR2_BANNER = "63:65:70:68:20:76:32:0a"
MSGR1_BANNER = "63:65:70:68:20:76:30:32:37"
# capture: (the probe's "proto", tshark's protocol, tshark filters one
# frame each must match)
EXPECTED = {
    "ceph_msgr2": ("Ceph", "ceph", [f"tcp.dstport == 3300 && tcp.payload[0:8] == {MSGR2_BANNER}",
                                    f"tcp.srcport == 3300 && tcp.payload[0:8] == {MSGR2_BANNER}"]),
    "ceph_msgr1": ("Ceph", "ceph", [f"tcp.dstport == 6789 && tcp.payload[0:9] == {MSGR1_BANNER}",
                                    "ceph.connect && tcp.dstport == 6789",
                                    "ceph.connect_reply"]),
    "cassandra_driver": ("Cassandra", "cql", [
        "cql.opcode == 5 && tcp.dstport == 9042",
        'cql.opcode == 1 && cql.string == "CQL_VERSION" && '
        'cql.string == "DataStax Python Driver"',
        "cql.opcode == 7 && tcp.dstport == 9042"]),
}


def agree_with_tshark(name, records, capture):
    proto, tshark_proto, filters = EXPECTED[name[:-len(".pcap")]]
    theirs = {capture_goldens.flow_key(*row) for row in capture_goldens.tshark_fields(
        capture, ["ip.src", "tcp.srcport", "ip.dst", "tcp.dstport"], tshark_proto)}
    problems = capture_goldens.flows_agree(proto, capture_goldens.dpi_flows(records, proto),
                                           theirs, capture, filters)
    for problem in problems:
        print(f"FAIL: {name}: {problem}")
    return not problems


def main():
    return capture_goldens.test_main(CAPTURES, EXPECTED, agree_with_tshark,
                                     fresh="STORAGE_CAPTURE_DIR" in os.environ)


if __name__ == "__main__":
    sys.exit(main())
