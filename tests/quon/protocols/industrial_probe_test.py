#!/usr/bin/python3
"""The pcap probe's flow records for the industrial and IoT captures
(industrial_captures/, made by libcoap's client and server and by Cyclone
DDS's ddsperf with make_captures.sh there) against their golden files
(<name>.json, one JSON object per line), and against tshark's reading of
the same captures: the flows the probe classifies as the capture's
protocol by DPI are exactly the flows on which tshark decodes that
protocol, and the CoAP captures hold what their names say (a GET, a PUT,
a GET with the Observe option answered by notifications).

With INDUSTRIAL_CAPTURE_DIR set, the captures there (fresh ones) are
checked against tshark only. After a reviewed change of the output,
`industrial_probe_test.py --update` rewrites the golden files."""

import os
import sys

SOURCE = os.environ.get("ZOLT_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..")))
sys.path.insert(0, os.path.join(SOURCE, "tests", "tools"))

import capture_goldens  # noqa: E402

CAPTURES = os.environ.get("INDUSTRIAL_CAPTURE_DIR") or \
    os.path.join(SOURCE, "tests", "quon", "protocols", "industrial_captures")
# capture: (the probe's "proto", tshark's protocol, tshark filters one
# frame each must match)
EXPECTED = {
    "coap_get": ("COAP", "coap", ["coap.code == 1", "coap.code == 69"]),
    "coap_put": ("COAP", "coap", ["coap.code == 3", "coap.code == 65"]),
    "coap_observe": ("COAP", "coap", ["coap.code == 1 && coap.opt.observe",
                                      "coap.code == 69 && coap.opt.observe > 0"]),
    "rtps_ddsperf": ("RTPS", "rtps", ["rtps.sm.id == 0x15"]),
}


def agree_with_tshark(name, records, capture):
    proto, tshark_proto, filters = EXPECTED[name[:-len(".pcap")]]
    theirs = {capture_goldens.flow_key(*row) for row in capture_goldens.tshark_fields(
        capture, ["ip.src", "udp.srcport", "ip.dst", "udp.dstport"], tshark_proto)}
    problems = capture_goldens.flows_agree(proto, capture_goldens.dpi_flows(records, proto),
                                           theirs, capture, filters)
    for problem in problems:
        print(f"FAIL: {name}: {problem}")
    return not problems


def main():
    return capture_goldens.test_main(CAPTURES, EXPECTED, agree_with_tshark,
                                     fresh="INDUSTRIAL_CAPTURE_DIR" in os.environ)


if __name__ == "__main__":
    sys.exit(main())
