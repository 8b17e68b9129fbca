#!/usr/bin/python3
"""Writes the two public-address captures of this folder, with scapy (never
sent), each one UDP exchange with opaque payload that no dissector claims:

- public_address.pcap: between two documentation addresses on the DNS port;
  the server address is in the list file address_list.txt beside it.
- shipped_seed.pcap: from an address of the built-in crawler list to an
  address inside the built-in Telegram list, on a port no protocol owns."""

import os
import sys

from scapy.all import IP, UDP, Ether, Raw, wrpcap

PAYLOAD = bytes([0x01, 0x7F, 0x33, 0x02]) + b" opaque"


def exchange(client, server, client_port, server_port):
    packets = [
        Ether() / IP(src=client, dst=server) / UDP(sport=client_port, dport=server_port) /
        Raw(PAYLOAD),
        Ether() / IP(src=server, dst=client) / UDP(sport=server_port, dport=client_port) /
        Raw(PAYLOAD[::-1]),
    ]
    for number, packet in enumerate(packets):
        packet.time = 1700000000 + number / 10
    return packets


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    # Documentation ranges stand in for public hosts.
    wrpcap(os.path.join(out, "public_address.pcap"),
           exchange("198.51.100.7", "203.0.113.9", 40000, 53))
    # 66.249.66.1 is in the crawler list (Googlebot's block), 149.154.167.50
    # in Telegram's 149.154.160.0/20.
    wrpcap(os.path.join(out, "shipped_seed.pcap"),
           exchange("66.249.66.1", "149.154.167.50", 40000, 47123))


if __name__ == "__main__":
    main()
