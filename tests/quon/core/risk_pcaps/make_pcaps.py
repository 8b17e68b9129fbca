#!/usr/bin/python3
"""Writes the captures of the end-of-classification risk tests.

Each capture holds one flow as it looks on the wire: a connection refused by
a closed port, the three stealth scans against a closed port and one against
an open port that stays silent, handshakes with a slow SYN-ACK and a slow
ACK, one-way UDP in either direction, and an ordinary exchange that must
raise nothing. Fixed addresses, ports, sequence numbers and times make the
output the same on every run:

    /usr/bin/python3 make_pcaps.py [output folder]
"""

import os
import sys

from scapy.all import IP, TCP, UDP, Ether, Raw, wrpcap

CLIENT = "10.0.0.9"   # numerically above the server: its direction value is 0
SERVER = "10.0.0.2"
CLIENT_PORT = 45678
T0 = 1700000000.0


def tcp(src, dst, sport, dport, flags, seq=0, ack=0, payload=b""):
    packet = Ether() / IP(src=src, dst=dst) / TCP(sport=sport, dport=dport, flags=flags,
                                                  seq=seq, ack=ack, window=64240)
    if payload:
        packet = packet / Raw(payload)
    return packet


def out(sport, dport, flags, **kw):
    return tcp(CLIENT, SERVER, sport, dport, flags, **kw)


def back(sport, dport, flags, **kw):
    return tcp(SERVER, CLIENT, dport, sport, flags, **kw)


def timed(packets_and_offsets):
    packets = []
    for packet, offset in packets_and_offsets:
        packet.time = T0 + offset
        packets.append(packet)
    return packets


def refused(client_port):
    # What curl to a closed port on another host produces.
    return timed([(out(client_port, 8081, "S", seq=1000), 0.0),
                  (back(client_port, 8081, "RA", seq=0, ack=1001), 0.0002)])


def scan(flags, answered):
    packets = [(out(CLIENT_PORT, 8081, flags, seq=1000), 0.0)]
    if answered:
        packets.append((back(CLIENT_PORT, 8081, "RA", seq=0, ack=1000), 0.0002))
    return timed(packets)


def handshake(synack_at, ack_at):
    request = b"GET / HTTP/1.1\r\nHost: example\r\n\r\n"
    reply = b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"
    return timed([
        (out(CLIENT_PORT, 8080, "S", seq=1000), 0.0),
        (back(CLIENT_PORT, 8080, "SA", seq=5000, ack=1001), synack_at),
        (out(CLIENT_PORT, 8080, "A", seq=1001, ack=5001), ack_at),
        (out(CLIENT_PORT, 8080, "PA", seq=1001, ack=5001, payload=request), ack_at + 0.001),
        (back(CLIENT_PORT, 8080, "PA", seq=5001, ack=1001 + len(request), payload=reply),
         ack_at + 0.002),
        (out(CLIENT_PORT, 8080, "FA", seq=1001 + len(request), ack=5001 + len(reply)),
         ack_at + 0.003),
        (back(CLIENT_PORT, 8080, "FA", seq=5001 + len(reply), ack=1002 + len(request)),
         ack_at + 0.004),
    ])


def udp_one_way(src, dst, sport, dport, count):
    return timed([(Ether() / IP(src=src, dst=dst) / UDP(sport=sport, dport=dport) /
                   Raw(b"ping %d" % i), i * 0.5) for i in range(count)])


CAPTURES = {
    "refused.pcap": refused(CLIENT_PORT),
    # A client port below the server's gives the client direction value 1.
    "refused_low_port.pcap": refused(1200),
    "null_scan.pcap": scan("", True),
    "xmas_scan.pcap": scan("FPU", True),
    "fin_scan.pcap": scan("F", True),
    "null_scan_open.pcap": scan("", False),
    "slow_synack.pcap": handshake(2.0, 2.0005),
    "slow_ack.pcap": handshake(0.0003, 1.7003),
    "ordinary.pcap": handshake(0.0003, 0.0006),
    "udp_client_only.pcap": udp_one_way(CLIENT, SERVER, 40000, 9999, 3),
    "udp_server_only.pcap": udp_one_way(SERVER, CLIENT, 53, 40000, 2),
}


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for name, packets in CAPTURES.items():
        wrpcap(os.path.join(folder, name), packets)


if __name__ == "__main__":
    main()
