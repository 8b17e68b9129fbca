#!/usr/bin/python3
"""The pcap probe's flow records for the Modbus/TCP and KNXnet/IP captures
(fieldbus_captures/, made by mbpoll against a pymodbus server and by knxd
and knxtool with make_captures.sh there) against their golden files
(<name>.json, one JSON object per line), and against tshark's reading of
the same captures: the flows the probe classifies as the capture's
protocol by DPI are exactly the flows on which tshark decodes that
protocol (Modbus/TCP on port 1502 decoded as such), and the captures hold
what their names say.

With FIELDBUS_CAPTURE_DIR set, the captures there (fresh ones) are
checked against tshark only. After a reviewed change of the output,
`fieldbus_probe_test.py --update` rewrites the golden files."""

import os
import sys

SOURCE = os.environ.get("ZOLT_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..")))
sys.path.insert(0, os.path.join(SOURCE, "tests", "tools"))

import capture_goldens  # noqa: E402

CAPTURES = os.environ.get("FIELDBUS_CAPTURE_DIR") or \
    os.path.join(SOURCE, "tests", "quon", "protocols", "fieldbus_captures")
MODBUS_USER_PORT = ["-d", "tcp.port==1502,mbtcp"]
# capture: (the probe's "proto", tshark's protocol, tshark filters one
# frame each must match)
EXPECTED = {
    "modbus_coils": ("Modbus", "mbtcp", ["modbus.func_code == 1 && mbtcp.unit_id == 1"]),
    "modbus_registers": ("Modbus", "mbtcp", ["modbus.func_code == 16",
                                             "modbus.func_code == 3"]),
    "knx_tunnelling": ("KNXnet_IP", "kip", ["knxip.service == 0x0205",
                                            "knxip.service == 0x0420",
                                            "knxip.service == 0x0421"]),
    "knx_routing": ("KNXnet_IP", "kip", ["knxip.service == 0x0530"]),
}
ENDPOINTS = ["ip.src", "tcp.srcport", "udp.srcport", "ip.dst", "tcp.dstport", "udp.dstport"]


def agree_with_tshark(name, records, capture):
    proto, tshark_proto, filters = EXPECTED[name[:-len(".pcap")]]
    theirs = {capture_goldens.flow_key(source, tcp_source or udp_source, destination,
                                       tcp_destination or udp_destination)
              for source, tcp_source, udp_source, destination, tcp_destination, udp_destination
              in capture_goldens.tshark_fields(capture, ENDPOINTS, tshark_proto,
                                               options=MODBUS_USER_PORT)}
    problems = capture_goldens.flows_agree(proto, capture_goldens.dpi_flows(records, proto),
                                           theirs, capture, filters, options=MODBUS_USER_PORT)
    for problem in problems:
        print(f"FAIL: {name}: {problem}")
    return not problems


def main():
    return capture_goldens.test_main(CAPTURES, EXPECTED, agree_with_tshark,
                                     fresh="FIELDBUS_CAPTURE_DIR" in os.environ)


if __name__ == "__main__":
    sys.exit(main())
