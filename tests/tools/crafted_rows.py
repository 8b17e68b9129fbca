#!/usr/bin/python3
"""Crafted packet rows (tests/quon/protocols/rows/*.txt) as pcap files.

The rows are the same that tests/quon/protocols/crafted_rows_test.cpp plays
through the library; rows/README.md describes their format. This module
reads them and writes each row as one capture with scapy: Ethernet frames,
a TCP handshake first for "tcp" flows, sequence numbers that follow the
payloads of each side, and a millisecond between packets.

    crafted_rows.py OUTPUT_DIR [ROWS_FILE...]   (default: every rows file)

writes OUTPUT_DIR/<file>_<row>.pcap for every row.
"""

import glob
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROWS_DIR = os.path.join(HERE, "..", "quon", "protocols", "rows")

# tshark's display filter for rows that expect a protocol and name no
# filter of their own; a protocol missing here is one tshark does not know.
TSHARK_FILTERS = {
    "SIP": "sip",
    "HTTP": "http",
    "DNS": "dns",
    "TLS": "tls",
    "SSH": "ssh",
    "OpenVPN": "openvpn",
    "WireGuard": "wg",
    "IPSec": "isakmp",
    "IMAP": "imap",
    "POP3": "pop",
    "SMTP": "smtp",
    "FTP_CONTROL": "ftp",
    "FTPS": "ftp",
    "SOCKS": "socks",
    "NAT-PMP": "nat-pmp",
    "DCERPC": "dcerpc",
    "Corba": "giop",
    "Thrift": "thrift",
    "JRMI": "rmi",
    "PPTP": "pptp",
    "Gnutella": "gnutella",
    "eDonkey": "edonkey",
    "BITCOIN": "bitcoin",
    "Armagetron": "armagetronad",
    "RakNet": "raknet",
    "Steam": "steam_ihs_discovery",
    "BACnet": "bvlc",
    "BeckhoffADS": "ams",
    "ANSI_C1222": "c1222",
    "Controller_Area_Network": "caneth",
    "CIP": "enip",
    "CNP-IP": "cnip",
    "COAP": "coap",
    "DNP3": "dnp3",
    "EthernetGlobalData": "egd",
    "EthernetIP": "enip",
    "Ether-S-Bus": "sbus",
    "EtherSIO": "esio",
    "FINS": "omron",
    "HART-IP": "hart_ip",
    "HiSLIP": "hislip",
    "IEC60870": "iec60870_104",
    "IEEE-C37118": "synphasor",
    "ISO9506-1-MMS": "mms",
    "OPC-UA": "opcua",
    "RTPS": "rtps",
    "TPLINK_SHP": "tplink-smarthome",
    "S7Comm": "s7comm",
    "Modbus": "mbtcp",
    "UMAS": "mbtcp",
    "PROFINET_IO": "pn_io",
    "SOMEIP": "someip",
    "KNXnet_IP": "kip",
    "AFP": "dsi",
    "Cassandra": "cql",
    "Ceph": "ceph",
    "Elasticsearch": "elasticsearch",
    "FIX": "fix",
    "Lustre": "lnet",
    "Oracle": "tns",
    "IRC": "irc",
    "Jabber": "xmpp",
    "OICQ": "oicq",
    "CAPWAP": "capwap",
    "CPHA": "cpha",
    "Diameter": "diameter",
    "DLEP": "dlep",
    "GLBP": "glbp",
    "GTP_U": "gtp",
    "GTP_C": "gtp || gtpv2",
    "GTP_PRIME": "gtpprime",
    "HSRP": "hsrp || hsrp2",
    "LISP": "lisp || lisp-data || lisp-tcp",
    "PFCP": "pfcp",
    "PGM": "pgm",
    "ICMP": "icmp",
    "ICMPV6": "icmpv6",
    "GRE": "gre",
}

ESCAPES = {"r": "\r", "n": "\n", "t": "\t", "0": "\0", "\\": "\\", '"': '"'}


class RowError(Exception):
    pass


def tokenize(line):
    """Blank-separated words and quoted texts; texts come back as bytes."""
    tokens = []
    i = 0
    while i < len(line):
        if line[i].isspace():
            i += 1
            continue
        if line[i] != '"':
            end = i
            while end < len(line) and not line[end].isspace():
                end += 1
            tokens.append(line[i:end])
            i = end
            continue
        i += 1
        text = bytearray()
        while True:
            if i >= len(line):
                raise RowError("unterminated text")
            c = line[i]
            i += 1
            if c == '"':
                break
            if c != "\\":
                text += c.encode("latin-1")
                continue
            if i >= len(line):
                raise RowError("escape at end of line")
            e = line[i]
            i += 1
            if e == "x":
                text.append(int(line[i:i + 2], 16))
                i += 2
            elif e in ESCAPES:
                text += ESCAPES[e].encode()
            else:
                raise RowError(f"unknown escape \\{e}")
        tokens.append(bytes(text))
    return tokens


def packet_bytes(tokens):
    out = bytearray()
    for token in tokens:
        if isinstance(token, bytes):
            out += token
        elif re.fullmatch(r"([0-9a-fA-F]{2})+", token):
            out += bytes.fromhex(token)
        elif re.fullmatch(r"[0-9a-fA-F]{2}\*\d{1,5}", token):
            out += bytes.fromhex(token[:2]) * int(token[3:])
        else:
            raise RowError(f"bad hex word {token!r}")
    return bytes(out)


def endpoint(text):
    match = re.fullmatch(r"\[([^\]]+)\](?::(\d+))?|([^:]+)(?::(\d+))?", text)
    if not match:
        raise RowError(f"bad endpoint {text!r}")
    address = match.group(1) or match.group(3)
    port = match.group(2) or match.group(4) or "0"
    return address, int(port)


def read_rows(path):
    """The rows of one file as dictionaries."""
    rows = []
    stem = os.path.splitext(os.path.basename(path))[0]
    with open(path, encoding="utf-8") as source:
        for number, raw in enumerate(source, 1):
            line = raw.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            try:
                tokens = tokenize(line)
            except RowError as error:
                raise RowError(f"{path}:{number}: {error}") from None
            key = tokens[0]
            if key == "row":
                rows.append({"file": stem, "id": tokens[1], "line": number, "packets": [],
                             "tshark": None, "expect": None, "flow": None, "decode": [],
                             "config": [], "address": []})
                continue
            if not rows:
                raise RowError(f"{path}:{number}: text before the first row")
            row = rows[-1]
            if key == "flow":
                transport = tokens[1]
                row["flow"] = (transport, endpoint(tokens[2]), endpoint(tokens[3]))
            elif key in ("c", "s"):
                row["packets"].append((key, packet_bytes(tokens[1:])))
            elif key == "+":
                side, data = row["packets"][-1]
                row["packets"][-1] = (side, data + packet_bytes(tokens[1:]))
            elif key == "expect":
                row["expect"] = [t if isinstance(t, str) else t.decode() for t in tokens[1:]]
            elif key == "tshark":
                row["tshark"] = line.strip()[len("tshark"):].strip()
            elif key == "decode":
                row["decode"].append(tokens[1])
            elif key == "config":
                row["config"].append(tuple(tokens[1:4]))
            elif key == "address":
                row["address"].append(tuple(tokens[1:3]))
    return rows


def all_rows(files=None):
    rows = []
    for path in files or sorted(glob.glob(os.path.join(ROWS_DIR, "*.txt"))):
        rows.extend(read_rows(path))
    return rows


def expected_protocol(row):
    """The application a row expects, or None for waiting and excluded rows."""
    expect = row["expect"] or []
    if not expect or expect[0] in ("waiting", "excluded"):
        return None
    return expect[0].split("/")[-1]


def tshark_filter(row):
    """The display filter the row's capture must match, or None (no check)."""
    if row["tshark"] is not None:
        return None if row["tshark"].startswith("-") else row["tshark"]
    protocol = expected_protocol(row)
    return TSHARK_FILTERS.get(protocol) if protocol else None


def row_packets(row):
    """The row as scapy frames."""
    from scapy.layers.inet import IP, TCP, UDP
    from scapy.layers.inet6 import IPv6
    from scapy.layers.l2 import Ether
    from scapy.packet import Raw

    transport, (client, client_port), (server, server_port) = row["flow"]

    def ip(from_client, protocol=None):
        source, destination = (client, server) if from_client else (server, client)
        if ":" in source:
            layer = IPv6(src=source, dst=destination) if protocol is None else \
                IPv6(src=source, dst=destination, nh=protocol)
        else:
            layer = IP(src=source, dst=destination) if protocol is None else \
                IP(src=source, dst=destination, proto=protocol)
        return Ether(src="02:00:00:00:00:01" if from_client else "02:00:00:00:00:02",
                     dst="02:00:00:00:00:02" if from_client else "02:00:00:00:00:01") / layer

    frames = []
    seq = {True: 1000, False: 5000}
    ports = {True: (client_port, server_port), False: (server_port, client_port)}

    def tcp(from_client, flags, payload=b""):
        sport, dport = ports[from_client]
        # A Linux client's SYN options, as the C++ runner sends them.
        options = [("MSS", 1460), ("SAckOK", b""), ("Timestamp", (1, 0)), ("NOP", None),
                   ("WScale", 7)] if flags == "S" else []
        segment = TCP(sport=sport, dport=dport, flags=flags, seq=seq[from_client],
                      ack=seq[not from_client] if "A" in flags else 0, options=options)
        frames.append(ip(from_client) / segment / Raw(payload) if payload
                      else ip(from_client) / segment)
        seq[from_client] += len(payload) + (1 if "S" in flags else 0)

    if transport == "tcp":
        tcp(True, "S")
        tcp(False, "SA")
        tcp(True, "A")
    for side, payload in row["packets"]:
        from_client = side == "c"
        if transport in ("tcp", "tcp-mid"):
            tcp(from_client, "PA", payload)
        elif transport == "udp":
            sport, dport = ports[from_client]
            frames.append(ip(from_client) / UDP(sport=sport, dport=dport) / Raw(payload))
        elif transport.startswith("ip:"):
            frames.append(ip(from_client, int(transport[3:])) / Raw(payload))
        else:
            raise RowError(f"{row['file']}:{row['id']}: unknown transport {transport}")
    for number, frame in enumerate(frames):
        frame.time = 1700000000 + number / 1000
    return frames


def write_row(row, folder):
    from scapy.utils import wrpcap
    path = os.path.join(folder, f"{row['file']}_{row['id']}.pcap")
    wrpcap(path, row_packets(row))
    return path


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for row in all_rows(sys.argv[2:] or None):
        print(write_row(row, folder))
    return 0


if __name__ == "__main__":
    sys.exit(main())
