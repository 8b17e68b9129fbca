#!/usr/bin/python3
"""The pcap probe's flow records for the QUIC captures (quic_captures/,
made by ngtcp2's example client and server with make_captures.sh there)
against their golden files (<name>.json, one JSON object per line), and
against tshark's reading of the same captures:

- every flow is QUIC by DPI;
- a flow that opens with a long header: tshark reads the client's first
  packet as an Initial (quic.long.packet_type 0) of at least 1200 bytes
  whose quic.dcid is at most 20 bytes long, and the record's
  "quic_version" names tshark's quic.version of the last client Initial of
  the flow (after Version Negotiation the client may start over on the
  same flow; ngtcp2's client takes a new port instead, so the flow that
  offered the reserved version keeps it);
- the ClientHello that tshark reads from a flow's Initials gives the
  record's host name, first advertised ALPN and JA4 (a 'q' one, by
  ja4_reference.py); the "tls" block sits inside "quic"; a flow without a
  ClientHello that tshark can read, or that offered a reserved version
  (which is not opened), has no host name;
- port443_short, the port-443 capture without its long headers: the bytes
  after the first byte of each client packet begin with tshark's quic.dcid
  of the client's short headers in the full capture (the part that the
  dissector compares), and the record's version is unknown (0), since no
  Initial named it.

With QUIC_CAPTURE_DIR set, the captures there (fresh ones) are checked
against tshark only. After a reviewed change of the output,
`quic_probe_test.py --update` rewrites the golden files."""

import os
import sys

SOURCE = os.environ.get("ZOLT_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..")))
sys.path.insert(0, os.path.join(SOURCE, "tests", "tools"))

import capture_goldens  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ja4_reference  # noqa: E402

CAPTURES = os.environ.get("QUIC_CAPTURE_DIR") or \
    os.path.join(SOURCE, "tests", "quon", "protocols", "quic_captures")
# The captures of make_captures.sh; a capture missing from the folder fails.
EXPECTED = ["negotiation", "port443", "port443_short", "v1"]

DPI = {"6": "DPI"}

# The export's names of the versions the captures use (RFC 9000 version 1,
# and the reserved versions that force Version Negotiation).
def version_name(version):
    if version == 1:
        return "V-1"
    if version & 0x0F0F0F0F == 0x0A0A0A0A:
        return "Ver-Negotiation"
    return "Unknown (%04X)" % version


def first_fields(capture, fields):
    """tshark's first occurrence of each field, one list per frame."""
    return [[value.split(",")[0] for value in row]
            for row in capture_goldens.tshark_fields(capture, fields)]


def client_short_dcid(full_capture):
    """tshark's destination id of the client's short headers (to 443)."""
    rows = first_fields(full_capture, ["udp.dstport", "quic.header_form", "quic.dcid"])
    ids = {dcid for port, form, dcid in rows if port == "443" and form == "0" and dcid}
    return ids.pop() if len(ids) == 1 else None


def check_short(records, capture, problems):
    from scapy.all import UDP, rdpcap  # noqa: E402 (scapy is slow to import)
    dcid = client_short_dcid(os.path.join(os.path.dirname(capture), "port443.pcap"))
    if not dcid or len(dcid) < 16:
        problems.append(f"tshark: no single client connection id of 8 bytes or more: {dcid}")
        return
    client = [bytes(p[UDP].payload) for p in rdpcap(capture) if UDP in p and p[UDP].dport == 443]
    if len(client) < 3:
        problems.append(f"only {len(client)} client packets")
    for payload in client:
        if payload[1:9].hex() != dcid[:16]:
            problems.append(f"client packet {payload[:9].hex()} does not carry {dcid}")
    for record in records:
        if record["quon"].get("quic", {}).get("quic_version") != "Unknown (0000)":
            problems.append(f"version of a flow without Initial: {record['quon'].get('quic')}")


def check_long(records, capture, problems):
    rows = first_fields(capture, ["udp.srcport", "udp.dstport", "udp.length", "quic.header_form",
                                 "quic.version", "quic.long.packet_type", "quic.dcid"])
    for record in records:
        client_port = str(record["src_port"])
        client_rows = [r for r in rows if r[0] == client_port]
        if not client_rows:
            problems.append(f"tshark: no packet from port {client_port}")
            continue
        _, _, length, form, version, packet_type, dcid = client_rows[0]
        if form != "1" or packet_type != "0" or int(length) - 8 < 1200 or len(dcid) > 40:
            problems.append(f"tshark: first client packet of {client_port} is no Initial "
                            f"of 1200 bytes with a sane id: {client_rows[0]}")
        initials = [r[4] for r in client_rows if r[3] == "1" and r[5] == "0"]
        expected = version_name(int(initials[-1], 16))
        actual = record["quon"].get("quic", {}).get("quic_version")
        if actual != expected:
            problems.append(f"flow from {client_port}: quic_version {actual}, "
                            f"tshark's {initials[-1]} is {expected}")


def check_hello(record, capture, problems):
    """The record's SNI, ALPN and JA4 against tshark's ClientHello of the
    flow (from its client port)."""
    port = record["src_port"]
    frames = [f for f in ja4_reference.hellos(capture, record["dst_port"], ["udp.srcport"])
              if 1 in f["tls.handshake.type"] and f["udp.srcport"] == [port]]
    quon = record["quon"]
    tls = quon.get("quic", {}).get("tls", {})
    if quon.get("quic", {}).get("quic_version") == "Ver-Negotiation":
        # A reserved version is not opened: the flow waits for the
        # server's Version Negotiation (ngtcp2's client then moves on to
        # a new port).
        frames = []
    if not frames:
        if quon.get("hostname") or tls:
            problems.append(f"flow from {port}: no ClientHello for tshark, but {quon}")
        return
    frame = frames[0]
    names = frame["tls.handshake.extensions_server_name"]
    alpns = frame["tls.handshake.extensions_alpn_str"]
    ja4 = ja4_reference.library_form(frame, "q")["ja4"]
    got = (quon.get("hostname"), (tls.get("advertised_alpns") or "").split(",")[0],
           tls.get("ja4"))
    want = (names[0] if names else None, alpns[0] if alpns else "", ja4)
    if got != want or not ja4.startswith("q"):
        problems.append(f"flow from {port}: SNI, ALPN, JA4 {got}, tshark and the reference {want}")
    if "tls" in quon:
        problems.append(f"flow from {port}: a \"tls\" block outside \"quic\"")


def agree_with_tshark(name, records, capture):
    problems = []
    if not records or any(r["quon"].get("proto") != "QUIC" or
                          r["quon"].get("confidence") != DPI for r in records):
        problems.append(f"not QUIC by DPI: {[r['quon'].get('proto') for r in records]}")
    elif name == "port443_short.pcap":
        check_short(records, capture, problems)
    else:
        check_long(records, capture, problems)
        for record in records:
            check_hello(record, capture, problems)
    for problem in problems:
        print(f"FAIL: {name}: {problem}")
    return not problems


def main():
    return capture_goldens.test_main(CAPTURES, EXPECTED, agree_with_tshark,
                                     fresh="QUIC_CAPTURE_DIR" in os.environ)


if __name__ == "__main__":
    sys.exit(main())
