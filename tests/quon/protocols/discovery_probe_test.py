#!/usr/bin/python3
"""The pcap probe's flow records for the LAN naming, file-sharing and
discovery captures (discovery_captures/, made by Samba, minidlna, upnpc,
avahi-daemon, cupsd and ipptool with make_captures.sh there) against their
golden files (<name>.json, one JSON object per line), and against tshark's
reading of the same captures:

- every flow's first decoded packet is the protocol tshark decodes there
  (nbns, nbdgm, nbss, smb, smb2, ssdp, mdns, http or ipp), and the flow is
  the matching protocol of the library: NetBIOS, SMBv1 or SMBv23 over
  NetBIOS, SSDP, MDNS (never SSDP), HTTP, or IPP over HTTP exactly where
  the request is a POST to a resource under /ipp/ or of application/ipp;
- NetBIOS host names equal the name tshark decodes in that packet
  (nbns.name, nbdgm.source_name, nbss.called_name) without its suffix
  byte and padding (the library writes host names in lower case);
- a flow that is SMBv1 carries the "Found SMBv1" risk, which the SMB1
  listing's negotiate does not set: it waits for the session setup;
- every SSDP text of the "ssdp" block equals the header value tshark
  shows in the flow's first packet, and every such header is in the block.

With DISCOVERY_CAPTURE_DIR set, the captures there (fresh ones) are checked
against tshark only. After a reviewed change of the output,
`discovery_probe_test.py --update` rewrites the golden files."""

import os
import re
import sys

SOURCE = os.environ.get("ZOLT_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..")))
sys.path.insert(0, os.path.join(SOURCE, "tests", "tools"))

import capture_goldens  # noqa: E402

CAPTURES = os.environ.get("DISCOVERY_CAPTURE_DIR") or \
    os.path.join(SOURCE, "tests", "quon", "protocols", "discovery_captures")
EXPECTED = ["ipp_lpstat", "ipp_cups", "nmb_browse", "nmb_lookup", "smb1_list", "smb2_list", "smb_port139",
            "ssdp_minidlna"]
SMB_INSECURE_VERSION = "20"
# The "ssdp" keys and the header each one copies.
SSDP_HEADERS = {"CACHE-CONTROL": "CACHE-CONTROL", "LOCATION": "LOCATION", "NT": "NT",
                "NTS": "NTS", "SERVER": "SERVER", "USN": "USN",
                "SECURELOCATION.UPNP.ORG": "SECURELOCATION.UPNP.ORG", "MAN": "MAN",
                "MX": "MX", "ST": "ST", "USER_AGENT": "USER-AGENT"}
FIELDS = ["frame.protocols", "nbns.name", "nbdgm.source_name", "nbss.called_name",
          "http.request.method", "http.request.uri", "http.request.line",
          "http.response.line", "http.unknown_header"]


ENDPOINT_FIELDS = ["ip.src", "ip.dst", "tcp.srcport", "tcp.dstport", "udp.srcport",
                   "udp.dstport", "tcp.len", "udp.length"]


def frames_by_flow(capture):
    """tshark's frames with payload, by the flow's endpoint pair."""
    flows = {}
    for row in capture_goldens.tshark_fields(capture, ENDPOINT_FIELDS + FIELDS):
        src, dst, tsport, tdport, usport, udport, tlen, ulen = row[:len(ENDPOINT_FIELDS)]
        if not (tlen not in ("", "0") or (ulen and int(ulen) > 8)):
            continue
        ports = (tsport, tdport) if tsport else (usport, udport)
        key = frozenset([(src, ports[0]), (dst, ports[1])])
        flows.setdefault(key, []).append(row[len(ENDPOINT_FIELDS):])
    return flows


def netbios_name(text):
    """A tshark NetBIOS name without its <xx> suffix bytes and padding."""
    return re.sub(r"<[0-9a-f]{2}>", "", text.split(",")[0]).strip().lower()


def headers(frame):
    """Header name (upper case) to value, from tshark's header lines."""
    found = {}
    text = ",".join(frame[FIELDS.index(f)] for f in
                    ("http.request.line", "http.response.line", "http.unknown_header"))
    for line in text.split("\\r\\n"):
        line = line.lstrip(",")
        if ":" in line:
            name, value = line.split(":", 1)
            found.setdefault(name.strip().upper(), value.strip())
    return found


def expected_protocol(frame):
    layers = frame[0].split(":")
    if "nbdgm" in layers:
        return "NetBIOS.SMBv1" if "smb" in layers else "NetBIOS"
    if "smb2" in layers:
        return "NetBIOS.SMBv23"
    if "smb" in layers:
        return None  # an SMB1 negotiate: decided by a later message
    if "nbss" in layers or "nbns" in layers:
        return "NetBIOS"
    if "ssdp" in layers:
        return "SSDP"
    if "mdns" in layers:
        return "MDNS"
    if "http" in layers:
        method, uri = frame[4], frame[5]
        ipp = "ipp" in layers or uri.lower().startswith("/ipp/")
        return "HTTP.IPP" if method == "POST" and ipp else "HTTP"
    return "?"


def check_record(record, frame, problems):
    quon = record["quon"]
    proto = quon.get("proto")
    risks = record["probe"]["risks"]
    expected = expected_protocol(frame)
    if expected is None:
        expected = "NetBIOS.SMBv1"
    if proto != expected:
        problems.append(f"{proto}, tshark: {frame[0]} {frame[4]} {frame[5]}")
    if proto == "NetBIOS.SMBv1" and "smb" in frame[0].split(":") and \
            "nbdgm" not in frame[0].split(":"):
        if risks.get(SMB_INSECURE_VERSION) != "Found SMBv1":
            problems.append(f"risks {risks}")
    names = [netbios_name(frame[i]) for i in (3, 2, 1) if frame[i]]
    if proto and proto.startswith("NetBIOS") and names and quon.get("hostname") != names[0]:
        problems.append(f"hostname {quon.get('hostname')}, tshark {names[0]}")
    if proto == "SSDP":
        ssdp = quon.get("ssdp", {})
        shown = headers(frame)
        for key, header in SSDP_HEADERS.items():
            if shown.get(header, "") != ssdp.get(key, ""):
                problems.append(f"{key} {ssdp.get(key)!r}, tshark {shown.get(header)!r}")
        method = frame[4] or None
        if ssdp.get("METHOD") != method:
            problems.append(f"METHOD {ssdp.get('METHOD')}, tshark {method}")


def agree_with_tshark(name, records, capture):
    problems = []
    if not records:
        problems.append("no flows")
    flows = frames_by_flow(capture)
    for record in records:
        # The first packet that tshark decodes above the transport; over
        # HTTP the first request (tshark shows a request with its body, so
        # after the server's "100 Continue").
        key = frozenset([(record["src_ip"], str(record["src_port"])),
                         (record["dest_ip"], str(record["dst_port"]))])
        frames = [frame for frame in flows.get(key, [])
                  if frame[0].split(":")[-1] not in ("tcp", "udp")]
        if not frames:
            continue  # a flow without payload
        requests = [frame for frame in frames if frame[4]]
        if frames[0][0].endswith(":http") and requests:
            frames = requests
        # Over the session service the session request comes first; the
        # flow is named by the SMB that follows it.
        smb = [frame for frame in frames if {"smb", "smb2"} & set(frame[0].split(":"))]
        if frames[0][0].endswith(":nbss") and smb:
            frames = smb
        before = len(problems)
        check_record(record, frames[0], problems)
        for problem in problems[before:]:
            print(f"FAIL: {name}: {record['src_ip']}:{record['src_port']} -> "
                  f"{record['dest_ip']}:{record['dst_port']}: {problem}")
    return not problems


def main():
    return capture_goldens.test_main(CAPTURES, EXPECTED, agree_with_tshark,
                                     fresh="DISCOVERY_CAPTURE_DIR" in os.environ)


if __name__ == "__main__":
    sys.exit(main())
