#!/usr/bin/python3
"""The pcap probe's flow records for the DHCP captures (dhcp_captures/,
made by dhclient against dnsmasq with make_captures.sh there) against
their golden files (<name>.json, one JSON object per line), and against
tshark's reading of the same captures. Every flow of a capture is DHCP
(or DHCPv6) by DPI; for a DHCP flow its first message as tshark decodes it
gives the option list (dhcp.option.type from the message type on, up to
the end option), the fingerprint (dhcp.option.request_list_item), the
vendor class (dhcp.option.vendor_class_id) and the host name
(dhcp.option.hostname, in lower case); a DHCPv6 flow's first message has
a dhcpv6.msgtype from 1 to 37.

With DHCP_CAPTURE_DIR set, the captures there (fresh ones) are checked
against tshark only. After a reviewed change of the output,
`dhcp_probe_test.py --update` rewrites the golden files."""

import ipaddress
import os
import subprocess
import sys

SOURCE = os.environ.get("ZOLT_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..")))
sys.path.insert(0, os.path.join(SOURCE, "tests", "tools"))

import capture_goldens  # noqa: E402

CAPTURES = os.environ.get("DHCP_CAPTURE_DIR") or \
    os.path.join(SOURCE, "tests", "quon", "protocols", "dhcp_captures")
EXPECTED = ["lease_v4", "lease_v6"]
FIELDS = ["ip.src", "ipv6.src", "ip.dst", "ipv6.dst", "udp.srcport", "udp.dstport",
          "dhcp.option.type", "dhcp.option.request_list_item", "dhcp.option.vendor_class_id",
          "dhcp.option.hostname", "dhcpv6.msgtype"]
TEXT_LIMIT = 47


def tshark_first_messages(capture):
    """The first DHCP or DHCPv6 message of each flow (by its two endpoints),
    as a dict of its fields; list fields split at ','."""
    command = ["tshark", "-n", "-r", capture, "-Y", "dhcp || dhcpv6", "-T", "fields",
               "-E", "separator=/t", "-E", "aggregator=,", "-E", "occurrence=a"]
    for field in FIELDS:
        command += ["-e", field]
    done = subprocess.run(command, capture_output=True, text=True, timeout=120)
    flows = {}
    for line in done.stdout.splitlines():
        values = dict(zip(FIELDS, line.split("\t") + [""] * len(FIELDS)))
        source = (ipaddress.ip_address(values["ip.src"] or values["ipv6.src"]),
                  int(values["udp.srcport"]))
        destination = (ipaddress.ip_address(values["ip.dst"] or values["ipv6.dst"]),
                       int(values["udp.dstport"]))
        flows.setdefault(frozenset((source, destination)), values)
    return flows


def numbers(text):
    return [int(item) for item in text.split(",") if item != ""]


def expected_options(codes):
    """Codes from the message type on, up to the end option (which tshark
    lists as 0), with a leading ',' when the message type is not first."""
    start = codes.index(53)
    rest = []
    for code in codes[start:]:
        if code in (0, 255):
            break
        rest.append(str(code))
    return ("," if start > 0 else "") + ",".join(rest)[:TEXT_LIMIT]


def expected_fingerprint(values):
    """The request list until the text passes 45 characters."""
    text = ""
    for value in values:
        if len(text) > 45:
            break
        text += ("," if text else "") + str(value)
    return text[:TEXT_LIMIT]


def record_key(record):
    return frozenset(((ipaddress.ip_address(record["src_ip"]), record["src_port"]),
                      (ipaddress.ip_address(record["dest_ip"]), record["dst_port"])))


def problems_of(record, first):
    quon = record["quon"]
    problems = []
    if quon.get("confidence") != {"6": "DPI"}:
        problems.append(f"confidence {quon.get('confidence')}")
    if first["dhcpv6.msgtype"]:
        if quon.get("proto") != "DHCPV6" or not 1 <= int(first["dhcpv6.msgtype"]) <= 37:
            problems.append(f"{quon.get('proto')} for message type {first['dhcpv6.msgtype']}")
        return problems
    if quon.get("proto") != "DHCP":
        return problems + [f"proto {quon.get('proto')}"]
    fingerprint = expected_fingerprint(numbers(first["dhcp.option.request_list_item"]))
    class_ident = first["dhcp.option.vendor_class_id"][:TEXT_LIMIT]
    if quon.get("dhcp") != {"fingerprint": fingerprint, "class_ident": class_ident}:
        problems.append(f"dhcp {quon.get('dhcp')} but tshark {fingerprint!r} {class_ident!r}")
    host = first["dhcp.option.hostname"].lower() or None
    if quon.get("hostname") != host:
        problems.append(f"hostname {quon.get('hostname')!r} but tshark {host!r}")
    expected = None
    if fingerprint:
        expected = {"options": expected_options(numbers(first["dhcp.option.type"])),
                    "fingerprint": fingerprint}
        if class_ident:
            expected["class_identifier"] = class_ident
    if record["probe"].get("fingerprints") != expected:
        problems.append(f"fingerprints {record['probe'].get('fingerprints')} but tshark {expected}")
    return problems


def agree_with_tshark(name, records, capture):
    firsts = tshark_first_messages(capture)
    problems = []
    if len(records) != len(firsts) or not firsts:
        problems.append(f"{len(records)} flows, tshark {len(firsts)} DHCP flows")
    for record in records:
        first = firsts.get(record_key(record))
        if first is None:
            problems.append(f"flow {record['src_ip']} {record['dest_ip']} unknown to tshark")
            continue
        problems += problems_of(record, first)
    for problem in problems:
        print(f"FAIL: {name}: {problem}")
    return not problems


def main():
    return capture_goldens.test_main(CAPTURES, EXPECTED, agree_with_tshark,
                                     fresh=bool(os.environ.get("DHCP_CAPTURE_DIR")), args=["--fingerprints"])


if __name__ == "__main__":
    sys.exit(main())
