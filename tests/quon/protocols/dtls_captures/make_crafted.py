#!/usr/bin/python3
"""Derives the crafted DTLS captures from the real ones (make_captures.sh
calls it after recording them), for cases real programs do not send:

  out_of_order        dtls12_mtu400 with the two fragments of each
                      ClientHello sent last one first: no hello is ever
                      complete in order
  interleaved         dtls12_mtu400 with the fragments of the two
                      ClientHellos (message sequence 0 and 1) interleaved,
                      the server's HelloVerifyRequest left out
  one_datagram        dtls12_mtu400 with the two fragments of the second
                      ClientHello in one datagram
  empty_first,        dtls12 after an empty datagram, or after the first 13
  thirteen_first      bytes of its first datagram, from the client
  fatal_alert         dtls12 with a fatal handshake_failure alert of the
                      server after its HelloVerifyRequest
  version_fefc,       dtls12 with the version of every record header set to
  version_fefe        0xFEFC (DTLS 1.3) or 0xFEFE (no DTLS version)
  record_past_end     dtls12 with the second record of the server's first
                      flight one byte longer than its datagram

  make_crafted.py [FOLDER]   (default: this folder)
"""

import os
import sys

from scapy.all import IP, UDP, Raw, rdpcap, wrpcap  # noqa: E402

SERVER_PORT = 4433
RECORD_HEADER = 13


def with_payload(packet, payload):
    """A copy of `packet` carrying `payload`, lengths and checksums anew."""
    out = packet.copy()
    out[UDP].remove_payload()
    out[UDP].add_payload(Raw(payload))
    del out[IP].len
    del out[IP].chksum
    del out[UDP].len
    del out[UDP].chksum
    return out.__class__(bytes(out))


def payload(packet):
    return bytes(packet[UDP].payload)


def from_client(packet):
    return packet[UDP].dport == SERVER_PORT


def records(data):
    """(offset, length) of each record of a datagram."""
    out, at = [], 0
    while at + RECORD_HEADER <= len(data):
        length = int.from_bytes(data[at + 11:at + 13], "big")
        out.append((at, length))
        at += RECORD_HEADER + length
    return out


def hello_fragments(packets):
    """The client datagrams that carry ClientHello fragments, in order."""
    return [p for p in packets
            if from_client(p) and payload(p)[0] == 22 and payload(p)[RECORD_HEADER] == 1]


def out_of_order(packets):
    first = hello_fragments(packets)[:4]
    swap = {id(first[0]): first[1], id(first[1]): first[0],
            id(first[2]): first[3], id(first[3]): first[2]}
    return [swap.get(id(p), p) for p in packets]


def interleaved(packets):
    a0, a1, b0, b1 = hello_fragments(packets)[:4]
    verify = next(p for p in packets if not from_client(p))
    rest = [p for p in packets if p not in (a0, a1, b0, b1, verify)]
    return [a0, b0, a1, b1] + rest


def one_datagram(packets):
    _, _, b0, b1 = hello_fragments(packets)[:4]
    joined = with_payload(b0, payload(b0) + payload(b1))
    out = []
    for packet in packets:
        if packet is b0:
            out.append(joined)
        elif packet is not b1:
            out.append(packet)
    return out


def before_first(packets, data):
    return [with_payload(packets[0], data)] + list(packets)


def fatal_alert(packets):
    verify = next(p for p in packets if not from_client(p))
    # Alert record of epoch 0: level 2 (fatal), description 40 (handshake_failure).
    alert = bytes([21, 0xFE, 0xFD, 0, 0, 0, 0, 0, 0, 0, 9, 0, 2, 2, 40])
    out = []
    for packet in packets:
        out.append(packet)
        if packet is verify:
            out.append(with_payload(packet, alert))
    return out


def set_versions(packets, version):
    out = []
    for packet in packets:
        data = bytearray(payload(packet))
        for at, _ in records(data):
            data[at + 1:at + 3] = version.to_bytes(2, "big")
        out.append(with_payload(packet, bytes(data)))
    return out


def record_past_end(packets):
    first = next(p for p in packets
                 if not from_client(p) and len(records(payload(p))) > 1)
    data = bytearray(payload(first))
    at, length = records(data)[1]
    data[at + 11:at + 13] = (length + 1).to_bytes(2, "big")
    return [with_payload(p, bytes(data)) if p is first else p for p in packets]


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    mtu400 = rdpcap(os.path.join(folder, "dtls12_mtu400.pcap"))
    dtls12 = rdpcap(os.path.join(folder, "dtls12.pcap"))
    made = {
        "out_of_order": out_of_order(mtu400),
        "interleaved": interleaved(mtu400),
        "one_datagram": one_datagram(mtu400),
        "empty_first": before_first(dtls12, b""),
        "thirteen_first": before_first(dtls12, payload(dtls12[0])[:RECORD_HEADER]),
        "fatal_alert": fatal_alert(dtls12),
        "version_fefc": set_versions(dtls12, 0xFEFC),
        "version_fefe": set_versions(dtls12, 0xFEFE),
        "record_past_end": record_past_end(dtls12),
    }
    for name, packets in made.items():
        wrpcap(os.path.join(folder, name + ".pcap"), packets)


if __name__ == "__main__":
    main()
