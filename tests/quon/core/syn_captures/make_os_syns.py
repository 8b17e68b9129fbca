#!/usr/bin/python3
"""Writes os_syns.pcap: the usual SYN of each common operating system, as
scapy lays out their options (timestamp value 123, echo 0), one flow each,
told apart by the client port. Never sent.
   make_os_syns.py [OUTPUT]"""

import sys

from scapy.all import IP, TCP, Ether, wrpcap

TS = ("Timestamp", (123, 0))

# client port: (ttl, window, flags, options)
SYNS = {
    40001: (64, 64240, "S", [("MSS", 1460), ("SAckOK", b""), TS, ("NOP", None), ("WScale", 7)]),
    40002: (64, 65535, "S", [("MSS", 1460), ("SAckOK", b""), TS, ("NOP", None), ("WScale", 10)]),
    40003: (128, 64240, "S", [("MSS", 1460), ("NOP", None), ("WScale", 8), ("NOP", None),
                              ("NOP", None), ("SAckOK", b"")]),
    40004: (128, 65535, "S", [("MSS", 1460), ("NOP", None), ("WScale", 8), ("NOP", None),
                              ("NOP", None), ("SAckOK", b"")]),
    40005: (64, 65535, "SEC", [("MSS", 1460), ("NOP", None), ("WScale", 6), ("NOP", None),
                               ("NOP", None), TS, ("SAckOK", b""), ("EOL", None)]),
    40006: (64, 65535, "S", [("MSS", 1460), ("NOP", None), ("WScale", 6), ("SAckOK", b""), TS]),
}


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "os_syns.pcap"
    packets = []
    for number, (port, (ttl, window, flags, options)) in enumerate(sorted(SYNS.items())):
        packet = (Ether() / IP(src="10.0.0.1", dst="10.0.0.2", ttl=ttl) /
                  TCP(sport=port, dport=443, flags=flags, window=window, options=options))
        packet.time = 1700000000 + number / 10
        packets.append(packet)
    wrpcap(path, packets)


if __name__ == "__main__":
    main()
