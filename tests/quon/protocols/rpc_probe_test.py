#!/usr/bin/python3
"""The pcap probe's flow records for the RPC and serialization captures
(rpc_captures/, made by impacket, omniORB, python3-thrift, python3-protobuf
and Java's rmiregistry with make_captures.sh there) against their golden
files (<name>.json, one JSON object per line), and against independent
readings of the same captures:

- the flows the probe names DCERPC, Corba, Thrift (over HTTP too) and JRMI
  by DPI are exactly the flows on which tshark decodes dcerpc, giop,
  thrift and rmi, and the captures hold what their names say (a bind, a
  request of 3,024 bytes that tshark puts together from several segments,
  the call "getStatus", the Thrift media type on the HTTP request, the
  JRMI stream header);
- protobuf: every payload of both flows (TCP and UDP) parses with
  python3-protobuf as the message the peers send, and the probe names both
  flows Protobuf.

With RPC_CAPTURE_DIR set, the captures there (fresh ones) are checked
against those readings only. After a reviewed change of the output,
`rpc_probe_test.py --update` rewrites the golden files."""

import os
import sys

SOURCE = os.environ.get("ZOLT_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..")))
sys.path.insert(0, os.path.join(SOURCE, "tests", "tools"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "quon", "protocols", "rpc_captures"))

import capture_goldens  # noqa: E402

CAPTURES = os.environ.get("RPC_CAPTURE_DIR") or \
    os.path.join(SOURCE, "tests", "quon", "protocols", "rpc_captures")
# capture: (the probe's "proto", tshark's protocol, tshark filters one frame
# each must match)
EXPECTED = {
    "dcerpc": ("DCERPC", "dcerpc", ["dcerpc.pkt_type == 11",
                                    "dcerpc.cn_frag_len == 3024 && tcp.reassembled.length"]),
    "corba": ("Corba", "giop", ["giop.type == 0"]),
    "thrift": ("Thrift", "thrift", ['thrift.method == "getStatus"']),
    "thrift_http": ("HTTP.Thrift", "http", [
        'http.content_type == "application/vnd.apache.thrift.binary"',
        'thrift.method == "getStatus"']),
    "jrmi": ("JRMI", "rmi", ["rmi.magic == 0x4a524d49 && rmi.protocol == 0x4b"]),
    "protobuf": ("Protobuf", None, []),
}
PORTS = ["ip.src", "tcp.srcport", "udp.srcport", "ip.dst", "tcp.dstport", "udp.dstport"]


def flow_key(row):
    """A flow by its endpoints (TCP or UDP ports), in either direction."""
    return capture_goldens.flow_key(row[0], row[1] or row[2], row[3], row[4] or row[5])


def protobuf_payloads_parse(capture):
    import peers
    item_class = peers.protobuf_classes()
    payloads = capture_goldens.tshark_fields(capture, ["tcp.payload", "udp.payload"],
                                             "tcp.len > 0 or udp")
    for tcp_payload, udp_payload in payloads:
        item = item_class()
        item.ParseFromString(bytes.fromhex(tcp_payload or udp_payload))
        if not item.name.startswith("widget "):
            return False
    return len(payloads) == 16


def agree(name, records, capture):
    problems = []
    proto, tshark_proto, filters = EXPECTED[name[:-len(".pcap")]]
    if tshark_proto:
        theirs = {flow_key(row) for row in capture_goldens.tshark_fields(
            capture, PORTS, tshark_proto)}
    else:
        theirs = {flow_key(row) for row in capture_goldens.tshark_fields(
            capture, PORTS, "tcp.len > 0 or udp")}
        if not protobuf_payloads_parse(capture):
            problems.append("payloads that python3-protobuf does not parse")
    problems += capture_goldens.flows_agree(proto, capture_goldens.dpi_flows(records, proto),
                                            theirs, capture, filters)
    for problem in problems:
        print(f"FAIL: {name}: {problem}")
    return not problems


def main():
    return capture_goldens.test_main(CAPTURES, EXPECTED, agree,
                                     fresh="RPC_CAPTURE_DIR" in os.environ)


if __name__ == "__main__":
    sys.exit(main())
