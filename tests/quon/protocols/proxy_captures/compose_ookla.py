#!/usr/bin/python3
"""Puts the speed-test cache captures together: one client's flows to port
8080 of one server, placed in time around the cache's lifetime (120 s).
ookla_cache.pcap:

  t=0    crafted: the speed-test greeting ("HI", then "HELLO")  -> Ookla
  t=10   openssl s_client's first TLS connection                -> Ookla over TLS
  t=20   crafted: a flow of unknown bytes, given up             -> Ookla (cache)
  t=200  openssl s_client's second TLS connection               -> TLS only
  t=210  crafted: unknown bytes again                           -> not Ookla

ookla_http.pcap:

  t=0    curl's download of /downloading?n=0.8374               -> Ookla over HTTP
  t=50   crafted: unknown bytes                                 -> Ookla (cache)
  t=200  crafted: unknown bytes                                 -> not Ookla

Each capture holds one speed test only: the probe gives every flow up at
the end of its capture, and a later speed test would refresh the client's
entry under the earlier flows. The recorded flows keep their bytes; only
their time stamps move. The crafted flows get the recorded flows' link
addresses.

    compose_ookla.py TLS_PCAP HTTP_PCAP OUTPUT_DIR"""

import hashlib
import sys

from scapy.all import IP, TCP, Ether, Raw, rdpcap, wrpcap

BASE = 1_700_000_000
GREETING = (b"HI 4f1c2a90e5d3\n", b"HELLO 2.9 (2.9.0) 2023-09-21.1234.5a6b7c8\n")
# Bytes no protocol claims: the first 40 bytes of two SHA-256 chains.
UNKNOWN = tuple(hashlib.sha256(seed).digest() + hashlib.sha256(seed * 2).digest()[:8]
                for seed in (b"client", b"server"))
# A Linux client's SYN options: MSS 1460, SACK permitted, time stamps,
# window scale 7 (a SYN without options is a mass scanner's).
SYN_OPTIONS = [("MSS", 1460), ("SAckOK", b""), ("Timestamp", (1, 0)), ("NOP", None),
               ("WScale", 7)]


def connections(packets):
    """The capture's TCP connections, each a list of packets, by first time."""
    by_port = {}
    for packet in packets:
        if TCP not in packet:
            continue
        tcp = packet[TCP]
        port = tcp.sport if tcp.dport == 8080 else tcp.dport
        by_port.setdefault(port, []).append(packet)
    return sorted(by_port.values(), key=lambda flow: float(flow[0].time))


def placed(flow, start):
    first = float(flow[0].time)
    for packet in flow:
        packet.time = start + (float(packet.time) - first)
    return flow


def crafted(template, client_port, start, client_bytes, server_bytes):
    """A whole TCP connection: handshake, one payload each way, closing."""
    client_mac, server_mac = template[Ether].src, template[Ether].dst
    client, server = template[IP].src, template[IP].dst

    def to_server(flags, seq, ack, payload=b""):
        options = SYN_OPTIONS if flags == "S" else []
        return Ether(src=client_mac, dst=server_mac) / IP(src=client, dst=server) / \
            TCP(sport=client_port, dport=8080, flags=flags, seq=seq, ack=ack,
                options=options) / Raw(payload)

    def to_client(flags, seq, ack, payload=b""):
        return Ether(src=server_mac, dst=client_mac) / IP(src=server, dst=client) / \
            TCP(sport=8080, dport=client_port, flags=flags, seq=seq, ack=ack) / Raw(payload)

    c, s = 1000, 5000
    packets = [
        to_server("S", c, 0),
        to_client("SA", s, c + 1),
        to_server("A", c + 1, s + 1),
        to_server("PA", c + 1, s + 1, client_bytes),
        to_client("PA", s + 1, c + 1 + len(client_bytes), server_bytes),
        to_server("FA", c + 1 + len(client_bytes), s + 1 + len(server_bytes)),
        to_client("FA", s + 1 + len(server_bytes), c + 2 + len(client_bytes)),
        to_server("A", c + 2 + len(client_bytes), s + 2 + len(server_bytes)),
    ]
    # Built once more from their bytes, so that lengths and checksums are
    # filled in.
    return [stamped(Ether(bytes(packet)), start + i * 0.001) for i, packet in enumerate(packets)]


def stamped(packet, time):
    packet.time = time
    return packet


def main():
    tls_path, http_path, out_dir = sys.argv[1:4]
    tls = connections(rdpcap(tls_path))
    http = connections(rdpcap(http_path))
    if len(tls) != 2 or len(http) != 1:
        sys.exit(f"expected two TLS connections and one HTTP one, got {len(tls)} and {len(http)}")
    template = tls[0][0]
    if template[TCP].dport != 8080:
        sys.exit("the TLS capture does not start with the client's SYN")
    captures = {
        "ookla_cache": [
            crafted(template, 20000, BASE, *GREETING),
            placed(tls[0], BASE + 10),
            crafted(template, 20001, BASE + 20, *UNKNOWN),
            placed(tls[1], BASE + 200),
            crafted(template, 20002, BASE + 210, *UNKNOWN),
        ],
        "ookla_http": [
            placed(http[0], BASE),
            crafted(template, 20003, BASE + 50, *UNKNOWN),
            crafted(template, 20004, BASE + 200, *UNKNOWN),
        ],
    }
    for name, flows in captures.items():
        packets = sorted((p for flow in flows for p in flow), key=lambda p: float(p.time))
        wrpcap(f"{out_dir}/{name}.pcap", packets)


if __name__ == "__main__":
    main()
