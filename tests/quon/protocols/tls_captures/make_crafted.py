#!/usr/bin/python3
"""Derives the crafted TLS captures from the real ones (make_captures.sh
calls it after recording them), for cases real programs do not send:

  early_segment   small_mtu with the ClientHello's third segment sent
                  before its second (and never again): the hello is never
                  complete in order
  two_records     tls12 with the server's first two data segments joined,
                  so that ServerHello and Certificate share one segment
  alert_warning,  tls12 up to the ClientHello, which the server answers
  alert_fatal,    with an alert record: level 1 (close_notify), level 2
  alert_long      (handshake_failure), and one three bytes long
  pause70         tls12 with everything from the client's key exchange on
                  sent 70 s later

  make_crafted.py [FOLDER]   (default: this folder)
"""

import os
import sys

from scapy.all import IP, TCP, Raw, rdpcap, wrpcap  # noqa: E402

SERVER_PORT = 443


def payload_packets(packets):
    return [p for p in packets if TCP in p and len(p[TCP].payload) > 0]


def from_client(packet):
    return packet[TCP].dport == SERVER_PORT


def refresh(packet):
    """Lengths and checksums computed again after a change."""
    del packet[IP].len
    del packet[IP].chksum
    del packet[TCP].chksum
    return packet.__class__(bytes(packet))


def early_segment(packets):
    hello = [p for p in payload_packets(packets) if from_client(p)][:3]
    out = []
    for packet in packets:
        if packet is hello[1]:
            out.append(hello[2])
            out.append(hello[1])
        elif packet is not hello[2]:
            out.append(packet)
    return out


def two_records(packets):
    first, second = [p for p in payload_packets(packets) if not from_client(p)][:2]
    joined = first.copy()
    joined[TCP].remove_payload()
    joined[TCP].add_payload(Raw(bytes(first[TCP].payload) + bytes(second[TCP].payload)))
    joined[TCP].flags = second[TCP].flags
    joined = refresh(joined)
    joined.time = second.time
    out = []
    for packet in packets:
        if packet is first:
            continue
        out.append(joined if packet is second else packet)
    return out


def with_alert(packets, body):
    """The capture up to the ClientHello, then a server that answers it
    with an alert record instead of its hello."""
    answer = [p for p in payload_packets(packets) if not from_client(p)][0]
    out = list(packets[:packets.index(answer)])
    alert = answer.copy()
    alert[TCP].remove_payload()
    alert[TCP].add_payload(Raw(bytes([21, 3, 3, 0, len(body)]) + bytes(body)))
    alert = refresh(alert)
    alert.time = answer.time
    out.append(alert)
    return out


def pause70(packets):
    client = [p for p in payload_packets(packets) if from_client(p)]
    start = packets.index(client[1])
    out = []
    for index, packet in enumerate(packets):
        copy = packet.copy()
        copy.time = packet.time + (70 if index >= start else 0)
        out.append(copy)
    return out


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    small_mtu = list(rdpcap(os.path.join(folder, "small_mtu.pcap")))
    tls12 = list(rdpcap(os.path.join(folder, "tls12.pcap")))
    crafted = {
        "early_segment": early_segment(small_mtu),
        "two_records": two_records(tls12),
        "alert_warning": with_alert(tls12, [1, 0]),
        "alert_fatal": with_alert(tls12, [2, 40]),
        "alert_long": with_alert(tls12, [2, 40, 0]),
        "pause70": pause70(tls12),
    }
    for name, packets in crafted.items():
        wrpcap(os.path.join(folder, name + ".pcap"), packets)
    return 0


if __name__ == "__main__":
    sys.exit(main())
