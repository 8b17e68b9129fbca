#!/usr/bin/python3
"""Writes public_address.pcap: one UDP exchange between two public addresses
on the DNS port, with opaque payload that no dissector claims. The server
address is in the list file address_list.txt beside it. Written with scapy,
never sent."""

import sys

from scapy.all import IP, UDP, Ether, Raw, wrpcap

CLIENT = "198.51.100.7"   # documentation ranges stand in for public hosts
SERVER = "203.0.113.9"


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "public_address.pcap"
    payload = bytes([0x01, 0x7F, 0x33, 0x02]) + b" opaque"
    packets = [
        Ether() / IP(src=CLIENT, dst=SERVER) / UDP(sport=40000, dport=53) / Raw(payload),
        Ether() / IP(src=SERVER, dst=CLIENT) / UDP(sport=53, dport=40000) / Raw(payload[::-1]),
    ]
    for number, packet in enumerate(packets):
        packet.time = 1700000000 + number / 10
    wrpcap(path, packets)


if __name__ == "__main__":
    main()
