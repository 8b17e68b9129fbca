#!/usr/bin/python3
"""Writes the capture that checks how flow records print their addresses.

ipv6_zero_group.pcap: IPv6 endpoints with a single zero group
(2001:db8:0:1:2:3:4:5), which RFC 5952 text keeps in full (only a run of
two or more zero groups becomes "::"), so the records' texts are tshark's;
a TCP exchange on VLAN 7 and a UDP exchange beside it, then an ICMPv6 echo
whose record carries no ports. Rewrites the file beside itself.
"""

import os

from scapy.all import Dot1Q, Ether, ICMPv6EchoReply, ICMPv6EchoRequest, IPv6, Raw, TCP, UDP, wrpcap

HERE = os.path.dirname(os.path.abspath(__file__))
CLIENT = "2001:db8:0:1:2:3:4:5"
SERVER = "2001:db8:0:2:2:3:4:6"


def frame(src, dst, layer, vlan=None, payload=b""):
    ether = Ether(src="02:00:00:00:00:01", dst="02:00:00:00:00:02")
    if vlan is not None:
        ether = ether / Dot1Q(vlan=vlan)
    packet = ether / IPv6(src=src, dst=dst) / layer
    return packet / Raw(payload) if payload else packet


def main():
    frames = [
        frame(CLIENT, SERVER, TCP(sport=43000, dport=8080, flags="S", seq=100), 7),
        frame(SERVER, CLIENT, TCP(sport=8080, dport=43000, flags="SA", seq=900, ack=101), 7),
        frame(CLIENT, SERVER, TCP(sport=43000, dport=8080, flags="A", seq=101, ack=901), 7),
        frame(CLIENT, SERVER, TCP(sport=43000, dport=8080, flags="PA", seq=101, ack=901), 7,
              b"hello\r\n"),
        frame(SERVER, CLIENT, TCP(sport=8080, dport=43000, flags="PA", seq=901, ack=108), 7,
              b"world\r\n"),
        frame(CLIENT, SERVER, UDP(sport=43001, dport=9999), payload=b"ping"),
        frame(SERVER, CLIENT, UDP(sport=9999, dport=43001), payload=b"pong"),
        frame(CLIENT, SERVER, ICMPv6EchoRequest(id=1, seq=1)),
        frame(SERVER, CLIENT, ICMPv6EchoReply(id=1, seq=1)),
    ]
    for index, packet in enumerate(frames):
        packet.time = 1.0 + index / 100
    wrpcap(os.path.join(HERE, "ipv6_zero_group.pcap"), frames)


if __name__ == "__main__":
    main()
