#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/.

Each seed is taken from a fixture of the test suite: the payloads of one
flow of a committed capture, a crafted row of tests/quon/protocols/rows, a
case of a test table, or a buffer the pcap probe writes for a committed
capture. The seeds are laid out the way their target reads its input (set-up
byte, control and length bytes, selector bytes), so that a run starts from
traffic the dissectors recognise. fuzz/corpus/README.md says where the seeds
of each target come from.

Usage: scripts/make_fuzz_seeds.py [--probe PATH/quon_pcap_probe]
Without --probe the seeds of deserializer_fuzz (TLV buffers written by the
probe) are left as they are.
"""

import argparse
import glob
import hashlib
import os
import re
import shutil
import struct
import subprocess
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.path.join(ROOT, "fuzz", "corpus")
PROTOCOLS = "tests/quon/protocols"

# Packets per flow seed, and payload bytes per packet (one length byte).
MAX_PACKETS = 6
MAX_PAYLOAD = 255


# ---------------------------------------------------------------- captures

def read_capture(path):
    """The IP packets of a pcap or pcapng file, in order."""
    with open(os.path.join(ROOT, path), "rb") as f:
        data = f.read()
    frames = []  # (link type, bytes)
    magic = data[:4]
    classic = (b"\xd4\xc3\xb2\xa1", b"\x4d\x3c\xb2\xa1", b"\xa1\xb2\xc3\xd4", b"\xa1\xb2\x3c\x4d")
    if magic in classic:
        endian = "<" if magic[0] in (0xD4, 0x4D) else ">"
        link = struct.unpack(endian + "I", data[20:24])[0] & 0xFFFF
        at = 24
        while at + 16 <= len(data):
            captured = struct.unpack(endian + "I", data[at + 8:at + 12])[0]
            frames.append((link, data[at + 16:at + 16 + captured]))
            at += 16 + captured
    elif magic == b"\x0a\x0d\x0d\x0a":
        endian = "<" if data[8:12] == b"\x4d\x3c\x2b\x1a" else ">"
        links = []
        at = 0
        while at + 12 <= len(data):
            kind, length = struct.unpack(endian + "II", data[at:at + 8])
            body = data[at + 8:at + length - 4]
            if kind == 1:
                links.append(struct.unpack(endian + "H", body[:2])[0])
            elif kind == 6:
                interface, _, _, captured = struct.unpack(endian + "IIII", body[:16])
                frames.append((links[interface], body[20:20 + captured]))
            elif kind == 3:
                frames.append((links[0], body[4:]))
            at += length
    else:
        raise SystemExit(f"{path}: not a capture")
    packets = []
    for link, frame in frames:
        ip = link_payload(link, frame)
        if ip:
            packets.append(ip)
    return packets


def link_payload(link, frame):
    if link == 1:  # Ethernet, VLAN tags skipped
        at, kind = 14, frame[12:14]
        while kind in (b"\x81\x00", b"\x88\xa8"):
            kind, at = frame[at + 2:at + 4], at + 4
        return frame[at:] if kind in (b"\x08\x00", b"\x86\xdd") else None
    if link in (101, 12, 14, 228, 229):  # raw IP
        return frame
    if link == 113:  # Linux cooked v1
        return frame[16:] if frame[14:16] in (b"\x08\x00", b"\x86\xdd") else None
    if link == 276:  # Linux cooked v2
        return frame[20:] if frame[0:2] in (b"\x08\x00", b"\x86\xdd") else None
    if link == 0:  # BSD loopback
        return frame[4:]
    return None


def parse_ip(packet):
    """(ipv6, protocol, source, destination, sport, dport, tcp flags, payload)."""
    if not packet:
        return None
    if packet[0] >> 4 == 4:
        header = (packet[0] & 15) * 4
        total = struct.unpack(">H", packet[2:4])[0]
        if struct.unpack(">H", packet[6:8])[0] & 0x3FFF:
            return None  # fragments
        ipv6, protocol = False, packet[9]
        source, destination = packet[12:16], packet[16:20]
        body = packet[header:total]
    elif packet[0] >> 4 == 6:
        ipv6, protocol = True, packet[6]
        source, destination = packet[8:24], packet[24:40]
        body = packet[40:40 + struct.unpack(">H", packet[4:6])[0]]
    else:
        return None
    if protocol == 6 and len(body) >= 20:
        sport, dport = struct.unpack(">HH", body[:4])
        return ipv6, 6, source, destination, sport, dport, body[13], body[(body[12] >> 4) * 4:]
    if protocol == 17 and len(body) >= 8:
        sport, dport = struct.unpack(">HH", body[:4])
        return ipv6, 17, source, destination, sport, dport, 0, body[8:]
    return ipv6, protocol, source, destination, 0, 0, 0, body


class Flow:
    """One flow of a capture: its transport, server port and payloads."""

    def __init__(self, ipv6, protocol, server_port, handshake):
        self.ipv6, self.protocol, self.server_port = ipv6, protocol, server_port
        self.handshake = handshake
        self.packets = []  # (direction, payload); 1: from the server


def capture_flows(path):
    flows = {}
    order = []
    for packet in read_capture(path):
        parsed = parse_ip(packet)
        if not parsed:
            continue
        ipv6, protocol, source, destination, sport, dport, flags, payload = parsed
        key = (protocol, frozenset([(source, sport), (destination, dport)]))
        flow = flows.get(key)
        if flow is None:
            # The first packet's sender is the client, unless it answers
            # from a low port to a high one (a capture that starts late).
            server_is_source = protocol in (6, 17) and sport < dport and not flags & 0x02
            flow = Flow(ipv6, protocol, sport if server_is_source else dport,
                        protocol == 6 and flags & 0x12 == 0x02)
            flow.server = (source, sport) if server_is_source else (destination, dport)
            flows[key] = flow
            order.append(flow)
        if payload:
            flow.packets.append((1 if (source, sport) == flow.server else 0, bytes(payload)))
    return [flow for flow in order if flow.packets]


# ---------------------------------------------------------------- crafted rows

ESCAPES = {"r": b"\r", "n": b"\n", "t": b"\t", "0": b"\0", "\\": b"\\", '"': b'"'}


def row_bytes(text):
    out = bytearray()
    at = 0
    while at < len(text):
        if text[at].isspace():
            at += 1
        elif text[at] == '"':
            at += 1
            while text[at] != '"':
                if text[at] == "\\":
                    if text[at + 1] == "x":
                        out.append(int(text[at + 2:at + 4], 16))
                        at += 4
                    else:
                        out += ESCAPES[text[at + 1]]
                        at += 2
                else:
                    out += text[at].encode()
                    at += 1
            at += 1
        else:
            word = re.match(r"[0-9A-Fa-f]+(\*\d+)?", text[at:]).group(0)
            if "*" in word:
                value, count = word.split("*")
                out += bytes.fromhex(value) * int(count)
            else:
                out += bytes.fromhex(word)
            at += len(word)
    return bytes(out)


def read_rows(path):
    rows = {}
    current = None
    for line in open(os.path.join(ROOT, path), encoding="utf-8"):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        key, _, value = line.partition(" ")
        if key == "row":
            current = rows[value] = {"packets": []}
        elif key == "flow":
            transport, client, server = value.split()
            current["transport"] = transport
            current["ipv6"] = server.startswith("[")
            port = server.rsplit(":", 1)[1] if transport.startswith(("tcp", "udp")) else "0"
            current["server_port"] = int(port)
        elif key in ("c", "s"):
            current["packets"].append([0 if key == "c" else 1, row_bytes(value)])
        elif key == "+":
            current["packets"][-1][1] += row_bytes(value)
    return rows


def row_flow(path, name):
    row = read_rows(path)[name]
    transport = row["transport"]
    protocol = 6 if transport.startswith("tcp") else 17 if transport == "udp" \
        else int(transport.split(":")[1])
    flow = Flow(row["ipv6"], protocol, row["server_port"], transport == "tcp")
    flow.packets = [tuple(p) for p in row["packets"]]
    return flow


# ---------------------------------------------------------------- test tables

def c_string(literal):
    out = bytearray()
    at = 0
    while at < len(literal):
        if literal[at] == "\\":
            if literal[at + 1] == "x":
                digits = re.match(r"[0-9A-Fa-f]{1,2}", literal[at + 2:]).group(0)
                out.append(int(digits, 16))
                at += 2 + len(digits)
            else:
                out += ESCAPES[literal[at + 1]]
                at += 2
        else:
            out += literal[at].encode()
            at += 1
    return bytes(out)


def table_case(path, name):
    """The text of the case `name` ({"name", "text", ...}) of a test table."""
    source = open(os.path.join(ROOT, path), encoding="utf-8").read()
    found = re.search(r'\{"%s",\s*"((?:[^"\\]|\\.)*)"' % re.escape(name), source)
    if not found:
        raise SystemExit(f"{path}: no case {name}")
    return c_string(found.group(1))


def table_text(path, text):
    """`text`, checked to be a literal of the test file `path`."""
    source = open(os.path.join(ROOT, path), encoding="utf-8").read()
    if f'"{text}"' not in source:
        raise SystemExit(f"{path}: no literal {text!r}")
    return text.encode()


# ---------------------------------------------------------------- layouts

def fuzz_endpoints(target):
    """The rows (protocol, server port) of a target's endpoint table."""
    source = open(os.path.join(ROOT, "fuzz", target + ".cpp"), encoding="utf-8").read()
    table = re.search(r"flow_endpoint endpoints\[\d*\] = \{(.*?)\n\};", source, re.S).group(1)
    return [(int(p), int(port)) for p, port in re.findall(r"\{\s*(\d+),\s*(\d+)", table)]


def packets_bytes(packets, first_control=0, unit=1):
    out = bytearray()
    for index, (direction, payload) in enumerate(packets[:MAX_PACKETS]):
        control = direction | (first_control if index == 0 else 0)
        if unit == 1:
            payload = payload[:MAX_PAYLOAD]
            out += bytes([control, len(payload)]) + payload
        else:  # length in units of `unit` bytes (control bit 1)
            count = min(len(payload) // unit, 255)
            out += bytes([control | 2, count]) + payload[:count * unit]
    return bytes(out)


def driver_seed(target, flow):
    """fuzz/flow_driver.h: set-up byte, then control, length and payload."""
    index = endpoint_row(fuzz_endpoints(target), flow)
    setup = index | (0x20 if flow.ipv6 else 0) | (0x40 if flow.handshake else 0)
    return bytes([setup]) + packets_bytes(flow.packets)


def dns_seed(flow):
    port_index = {53: 0, 5353: 1, 5355: 2}[flow.server_port]
    setup = (1 if flow.protocol == 6 else 0) | port_index << 1 | (8 if flow.ipv6 else 0)
    return bytes([setup]) + packets_bytes(flow.packets)


def tls_seed(flow):
    return packets_bytes(flow.packets, first_control=0x40 if flow.handshake else 0)


def registry_ports():
    """The port list of dissectors_fuzz, from the pinned protocol table."""
    ports = set()
    spans = []
    for line in open(os.path.join(ROOT, "tests/quon/core/protocol_table.txt")):
        # Columns of quon_write_protocol_table: UDP and TCP ports.
        for column in line[101:].split()[:2]:
            for part in column.split(","):
                if part == "-":
                    continue
                first, _, last = part.partition("-")
                spans.append((int(first), int(last or first)))
                ports.update((int(first), int(last or first)))
    for port in (4, 1023, 40000, 49999, 58123, 61000, 65535):
        if not any(first <= port <= last for first, last in spans):
            ports.add(port)
    return sorted(ports)


def dissectors_seed(flow):
    ports = registry_ports()
    if flow.protocol in (6, 17):
        transport = 0 if flow.protocol == 6 else 1
        index = ports.index(flow.server_port)
        setup = transport | (4 if flow.ipv6 else 0) | (8 if flow.handshake else 0)
        head = bytes([setup, index >> 8, index & 255, 0])
    else:
        others = [1, 2, 4, 8, 47, 50, 51, 58, 89, 103, 112, 113, 132, 0, 41, 115, 253]
        head = bytes([2 | (4 if flow.ipv6 else 0), others.index(flow.protocol), 0, 0])
    big = any(len(p) > MAX_PAYLOAD for _, p in flow.packets)
    return head + packets_bytes(flow.packets, unit=6 if big else 1)


def ip_records(path, count, selector):
    """packet_fuzz and classify_packet_fuzz: selector, u16 length, IP packet."""
    out = bytearray()
    for packet in read_capture(path)[:count]:
        out += bytes([selector]) + struct.pack(">H", len(packet)) + packet
    return bytes(out)


def first_payload(path, port, direction=0):
    for flow in capture_flows(path):
        if flow.server_port == port:
            for packet_direction, payload in flow.packets:
                if packet_direction == direction:
                    return payload
    raise SystemExit(f"{path}: no payload on port {port}")


def http_header(path, name):
    request = first_payload(path, 80)
    for line in request.split(b"\r\n"):
        if line.lower().startswith(name.lower() + b":"):
            return line.split(b":", 1)[1].strip()
    raise SystemExit(f"{path}: no {name!r} header")


def http_target(path, port=80):
    return first_payload(path, port).split(b" ")[1]


# ---------------------------------------------------------------- the seeds

def protocols_path(name):
    return f"{PROTOCOLS}/{name}"


# Flow-driver targets: the capture folders and crafted-row files their seeds
# come from. A flow qualifies when its transport and server port (or, for
# other IP protocols, its protocol) are a row of the target's endpoint
# table; each row of that table gets a seed before any row gets a second,
# captures before crafted rows.
DRIVER_SOURCES = {
    "applications_fuzz": ["applications_captures", "rows/applications.txt"],
    "beacon_fuzz": ["beacon_captures", "rows/beacons.txt"],
    "bittorrent_fuzz": ["bittorrent_captures", "rows/bittorrent.txt"],
    "database_fuzz": ["database_captures", "rows/database.txt"],
    "dhcp_kerberos_ldap_fuzz": ["dhcp_captures", "kerberos_captures"],
    "discovery_fuzz": ["discovery_captures", "rows/discovery.txt"],
    "dtls_fuzz": ["dtls_captures"],
    "ftp_fuzz": ["ftp_captures", "rows/ftp.txt"],
    "game_walks_fuzz": ["rows/raknet.txt", "rows/games.txt"],
    "games_fuzz": ["game_captures", "rows/games.txt"],
    "industrial_fuzz": ["industrial_captures", "rows/industrial.txt"],
    "industrial_state_fuzz": ["fieldbus_captures", "rows/industrial.txt"],
    "infrastructure_fuzz": ["infrastructure_captures", "rows/infrastructure.txt"],
    "mail_fuzz": ["mail_captures", "rows/mail.txt"],
    "messaging_fuzz": ["messaging_captures", "rows/messaging.txt"],
    "monitoring_fuzz": ["monitoring_captures", "rows/monitoring.txt"],
    "non_tcp_udp_fuzz": ["infrastructure_captures", "rows/infrastructure.txt"],
    "peer_to_peer_fuzz": ["peer_to_peer_captures", "rows/peer_to_peer.txt"],
    "proxy_tunnel_fuzz": ["proxy_captures", "tunnel_captures", "rows/socks.txt",
                          "rows/natpmp.txt", "rows/ookla.txt", "rows/tunnels.txt"],
    "quic_fuzz": ["quic_captures", "rows/quic.txt"],
    "remote_access_fuzz": ["remote_access_captures", "rows/remote_access.txt"],
    "rpc_fuzz": ["rpc_captures", "rows/rpc.txt"],
    "rtp_fuzz": ["rtp_captures", "rows/rtp.txt"],
    "sip_fuzz": ["sip_captures", "rows/sip.txt"],
    "ssh_fuzz": ["ssh_captures", "rows/ssh.txt"],
    "storage_fuzz": ["rows/storage.txt"],
    "stun_fuzz": ["stun_captures", "rows/stun.txt"],
    "vendor_media_fuzz": ["rows/vendor_media.txt"],
    "voice_fuzz": ["voice_captures", "rows/voice.txt"],
    "vpn_fuzz": ["vpn_captures", "rows/openvpn.txt", "rows/wireguard.txt", "rows/ipsec.txt",
                 "rows/softether.txt", "rows/tinc.txt"],
    "web_dissectors_fuzz": ["web_captures"],
    "zoom_line_fuzz": ["rows/zoom.txt", "rows/line.txt"],
}

SEEDS_PER_TARGET = 6


def source_flows(source):
    """(label, flow) of every capture of a folder or row of a rows file."""
    path = protocols_path(source)
    if source.startswith("rows/"):
        for name in read_rows(path):
            yield f"{source}:{name}", row_flow(path, name)
        return
    for capture_path in sorted(glob.glob(os.path.join(ROOT, path, "*.pcap*"))):
        relative = os.path.relpath(capture_path, ROOT)
        for number, flow in enumerate(capture_flows(relative)):
            yield f"{relative}#{number}", flow


def endpoint_row(rows, flow):
    for index, (protocol, port) in enumerate(rows[:32]):
        if protocol == flow.protocol and (protocol not in (6, 17) or port == flow.server_port):
            return index
    return None


def driver_seeds(target):
    rows = fuzz_endpoints(target)
    candidates = []  # (endpoint row, is a crafted row, label, flow)
    for source in DRIVER_SOURCES[target]:
        seen_rows = set()
        for label, flow in source_flows(source):
            row = endpoint_row(rows, flow)
            if row is None:
                continue
            # One flow a capture: the first one that qualifies.
            capture_name = label.split("#")[0]
            if capture_name in seen_rows:
                continue
            seen_rows.add(capture_name)
            candidates.append((row, source.startswith("rows/"), label, flow))
    chosen = []
    covered = set()
    for crafted in (False, True):
        for candidate in candidates:
            if candidate[1] == crafted and candidate[0] not in covered:
                covered.add(candidate[0])
                chosen.append(candidate)
    for candidate in candidates:
        if candidate not in chosen:
            chosen.append(candidate)
    return [(label, driver_seed(target, flow)) for _, _, label, flow in chosen[:SEEDS_PER_TARGET]]


def flows_of(folder, accept, count=SEEDS_PER_TARGET):
    """(label, flow) of the first qualifying flow of each capture of a folder."""
    found = []
    for label, flow in source_flows(folder):
        if accept(flow) and not any(l.split("#")[0] == label.split("#")[0] for l, _ in found):
            found.append((label, flow))
        if len(found) == count:
            break
    return found


def http_captures():
    return [label.split("#")[0] for label, _ in
            flows_of("http_captures", lambda f: f.server_port == 80, count=100)]


def special_seeds():
    seeds = {}
    seeds["dns_fuzz"] = [(l, dns_seed(f)) for l, f in
                         flows_of("dns_captures", lambda f: f.server_port in (53, 5353, 5355))]
    seeds["http_fuzz"] = [(l, packets_bytes(f.packets)) for l, f in
                          flows_of("http_captures", lambda f: f.server_port == 80)]
    seeds["tls_fuzz"] = [(l, tls_seed(f)) for l, f in
                         flows_of("tls_captures", lambda f: f.server_port == 443)]
    ports = set(registry_ports())
    family = []
    for folder in ("http_captures", "dns_captures", "ssh_captures", "sip_captures",
                   "quic_captures", "mail_captures"):
        family += flows_of(folder, lambda f: f.server_port in ports, count=1)
    seeds["dissectors_fuzz"] = [(l, dissectors_seed(f)) for l, f in family]

    probe = "tests/tools/probe_captures"
    seeds["packet_fuzz"] = [(f"{probe}/{name}", ip_records(f"{probe}/{name}", 8, flags))
                            for name, flags in (("fragments.pcap", 0), ("vlan_mixed.pcapng", 1),
                                                ("raw_ipv6.pcap", 2), ("reused_ports.pcap", 3))]
    seeds["classify_packet_fuzz"] = [(f"{probe}/{name}", ip_records(f"{probe}/{name}", 12, 0))
                                     for name in ("ping.pcap", "reused_ports.pcap",
                                                  "raw_ipv4.pcap", "heuristics.pcap")]

    ber = []
    for folder, port in (("kerberos_captures", 389), ("kerberos_captures", 88),
                         ("monitoring_captures", 161)):
        for label, flow in flows_of(folder, lambda f, port=port: f.server_port == port, count=1):
            ber += [(f"{label}_{d}", payload) for d, payload in flow.packets[:2]]
    # Kerberos over TCP puts a 4-byte record mark before the BER message.
    seeds["ber_fuzz"] = [(l, p[4:] if p[:1] == b"\0" else p) for l, p in ber]

    texts = []
    for path in http_captures():
        try:
            texts.append((path, http_header(path, b"Authorization").split(b" ", 1)[1]))
        except SystemExit:
            pass
    for label, flow in flows_of("mail_captures", lambda f: f.server_port in (25, 587, 143),
                                count=100):
        for _, payload in flow.packets:
            found = re.search(rb"AUTH PLAIN ([A-Za-z0-9+/=]+)", payload)
            if found:
                texts.append((label, found.group(1)))
    seeds["base64_fuzz"] = texts[:SEEDS_PER_TARGET]

    hosts, urls = [], []
    for path in http_captures():
        host = http_header(path, b"Host").split(b":")[0]
        if host not in [h for _, h in hosts]:
            hosts.append((path, host))
        url = http_target(path)
        if url not in [u for _, u in urls]:
            urls.append((path, url))
    hosts, urls = hosts[:4], urls[:SEEDS_PER_TARGET]
    seeds["risk_notes_url_fuzz"] = urls
    seeds["domain_fuzz"] = hosts
    checks = "tests/quon/core/host_checks_test.cpp"
    seeds["host_checks_fuzz"] = (
        [(l, b"\x00" + h) for l, h in hosts[:2]] + [(l, b"\x01" + u) for l, u in urls[:2]] +
        [(checks, b"\x00" + table_text(checks, "xkqjzcdm.com"))])
    seeds["host_match_fuzz"] = [(l, bytes([selector]) + h) for (l, h), selector in
                                zip(hosts * 2, (0, 1, 3, 4, 8, 2))]

    rules = "tests/quon/core/protocols_file_probe_test.py"
    seeds["rule_files_fuzz"] = [
        (rules, b"\x80" + table_text(rules, "tcp:8081@MyProto\\n").replace(b"\\n", b"\n")),
        (rules, b"\x00" + b'host:"rules.example.test"@MyHost\n'),
    ]
    if b'host:"rules.example.test"@MyHost' not in open(os.path.join(ROOT, rules), "rb").read():
        raise SystemExit(f"{rules}: the host rule is gone")

    sqli = "tests/quon/injection/sqli_detector_test.cpp"
    cases = ["union_select", "tautology_in_quotes", "comment_after_string", "two_words",
             "executable_comment", "number_hash"]
    seeds["sqli_detect_fuzz"] = [(f"{sqli}:{c}", b"\x00" + table_case(sqli, c)) for c in cases]
    seeds["sqli_tokenizer_fuzz"] = [(f"{sqli}:{c}", bytes([flags]) + table_case(sqli, c))
                                    for c, flags in zip(cases, (0, 1, 2, 4, 8, 16))]
    html = "tests/quon/injection/html5_tokenizer_test.cpp"
    seeds["xss_fuzz"] = [(f"{html}:{c}", table_case(html, c)) for c in
                         ("script_element", "unquoted_attributes", "quoted_values",
                          "attribute_right_after_quote")]
    return seeds


def deserializer_seeds(probe):
    seeds = []
    with tempfile.TemporaryDirectory() as scratch:
        for name in ("ping.pcap", "raw_ipv4.pcap", "heuristics.pcap"):
            capture = f"tests/tools/probe_captures/{name}"
            out = os.path.join(scratch, name + ".tlv")
            subprocess.run([probe, "--tlv", out, os.path.join(ROOT, capture)], check=True,
                           stdout=subprocess.DEVNULL)
            with open(out, "rb") as f:
                seeds.append((capture, f.read()))
    return seeds


def seed_name(label, data):
    stem = re.sub(r"[^A-Za-z0-9]+", "_", label.split("/")[-1].replace(".pcapng", "")
                  .replace(".pcap", "").replace(".txt", "").replace(".cpp", ""))
    return f"{stem.strip('_')}-{hashlib.sha1(data).hexdigest()[:8]}"


def write_target(target, seeds):
    folder = os.path.join(CORPUS, target)
    if os.path.isdir(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    for label, data in seeds:
        with open(os.path.join(folder, seed_name(label, data)), "wb") as f:
            f.write(data)
    print(f"{target}: {len(seeds)} seeds")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--probe", help="quon_pcap_probe of a build, for deserializer_fuzz")
    args = parser.parse_args()
    sources = glob.glob(os.path.join(ROOT, "fuzz", "*_fuzz.cpp"))
    targets = sorted(os.path.basename(p)[:-len(".cpp")] for p in sources)
    seeds = special_seeds()
    for target in DRIVER_SOURCES:
        seeds[target] = driver_seeds(target)
    if args.probe:
        seeds["deserializer_fuzz"] = deserializer_seeds(args.probe)
    for target in targets:
        if target in seeds:
            if not seeds[target]:
                raise SystemExit(f"{target}: no seeds")
            write_target(target, seeds[target])
        elif target != "deserializer_fuzz":
            raise SystemExit(f"{target}: no seed sources")


if __name__ == "__main__":
    main()
