#!/usr/bin/python3
"""Writes the capture files that the pcap probe's tests read.

Each capture holds a few small flows on one link type, so that every frame
format the probe reads is covered: Ethernet with VLAN tags (pcap and
pcapng), Linux cooked v1 and v2, raw IP (three link types), BSD loopback, and a fragmented
datagram; and one capture of flows the probe must split or orient itself:
two connections one after the other on the same ports, and a connection
whose capture starts with the server's SYN-ACK. The payloads of the heuristics flows are real files: the first
kilobyte of an ELF program of the build host and this repository's fuzz
script. Run it from anywhere; it rewrites the captures beside itself.
sent_files.pcap, the same payloads sent by real sockets, comes from
make_sent_files_capture.sh.
"""

import os
import random
import struct
import sys

from scapy.all import CookedLinux, Dot1Q, Ether, IP, IPv6, Raw, TCP, UDP, fragment, wrpcap
try:
    from scapy.all import PcapNgWriter
except ImportError:  # older scapy
    PcapNgWriter = None

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))

CLIENT_MAC = "02:00:00:00:00:01"
SERVER_MAC = "02:00:00:00:00:02"


def tcp_session(ip_client, ip_server, sport, dport, requests, reply=b"", start=1.0):
    """A TCP handshake, the client's payloads each acknowledged, an optional
    reply, and a FIN exchange. Returns IP packets with times."""
    ip = IPv6 if ":" in ip_client else IP
    c2s = lambda: ip(src=ip_client, dst=ip_server)
    s2c = lambda: ip(src=ip_server, dst=ip_client)
    cseq, sseq = 1000, 5000
    t = start
    out = []

    def add(pkt):
        nonlocal t
        pkt.time = t
        t += 0.01
        out.append(pkt)

    add(c2s() / TCP(sport=sport, dport=dport, flags="S", seq=cseq))
    add(s2c() / TCP(sport=dport, dport=sport, flags="SA", seq=sseq, ack=cseq + 1))
    cseq += 1
    sseq += 1
    add(c2s() / TCP(sport=sport, dport=dport, flags="A", seq=cseq, ack=sseq))
    for data in requests:
        add(c2s() / TCP(sport=sport, dport=dport, flags="PA", seq=cseq, ack=sseq) / Raw(data))
        cseq += len(data)
        add(s2c() / TCP(sport=dport, dport=sport, flags="A", seq=sseq, ack=cseq))
    if reply:
        add(s2c() / TCP(sport=dport, dport=sport, flags="PA", seq=sseq, ack=cseq) / Raw(reply))
        sseq += len(reply)
        add(c2s() / TCP(sport=sport, dport=dport, flags="A", seq=cseq, ack=sseq))
    add(c2s() / TCP(sport=sport, dport=dport, flags="FA", seq=cseq, ack=sseq))
    add(s2c() / TCP(sport=dport, dport=sport, flags="FA", seq=sseq, ack=cseq + 1))
    add(c2s() / TCP(sport=sport, dport=dport, flags="A", seq=cseq + 1, ack=sseq + 1))
    return out


def udp_exchange(ip_client, ip_server, sport, dport, payloads, start=5.0):
    """Payloads alternate client to server and back."""
    ip = IPv6 if ":" in ip_client else IP
    out = []
    for i, data in enumerate(payloads):
        if i % 2 == 0:
            pkt = ip(src=ip_client, dst=ip_server) / UDP(sport=sport, dport=dport) / Raw(data)
        else:
            pkt = ip(src=ip_server, dst=ip_client) / UDP(sport=dport, dport=sport) / Raw(data)
        pkt.time = start + i * 0.02
        out.append(pkt)
    return out


def ether(packets, vlan=None):
    framed = []
    for pkt in packets:
        to_server = pkt.src < pkt.dst  # any fixed rule for the MACs
        frame = Ether(src=CLIENT_MAC if to_server else SERVER_MAC,
                      dst=SERVER_MAC if to_server else CLIENT_MAC)
        if vlan is not None:
            frame = frame / Dot1Q(vlan=vlan)
        frame = frame / pkt
        frame.time = pkt.time
        framed.append(frame)
    return framed


def elf_head():
    for path in ("/bin/true", "/usr/bin/true", sys.executable):
        try:
            with open(path, "rb") as f:
                data = f.read(1024)
            if data.startswith(b"\x7fELF"):
                return data
        except OSError:
            pass
    raise SystemExit("no ELF program found")


def script_head():
    with open(os.path.join(ROOT, "scripts", "fuzz.sh"), "rb") as f:
        return f.read(600)


def write_pcap(path, linktype, frames):
    """A classic little-endian pcap file of (time, bytes) records, for the
    link types whose headers scapy does not write as wanted."""
    with open(path, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, linktype))
        for time, data in frames:
            sec = int(time)
            usec = int(round((time - sec) * 1e6))
            f.write(struct.pack("<IIII", sec, usec, len(data), len(data)))
            f.write(data)


def write_cooked_v2(path, packets):
    """Linux cooked v2 (link type 276): protocol, reserved, interface index,
    ARPHRD type, packet type, address length, 8 address bytes."""
    frames = []
    for pkt in packets:
        proto = 0x86DD if pkt.version == 6 else 0x0800
        outgoing = 4 if pkt.src == "172.16.0.1" else 0
        header = struct.pack("!HHIHBB8s", proto, 0, 2, 1, outgoing, 6,
                             bytes.fromhex("020000000001") + b"\0\0")
        frames.append((float(pkt.time), header + bytes(pkt)))
    write_pcap(path, 276, frames)


def write_bsd_loopback(path, packets):
    """BSD loopback (link type 0): the address family in the writer's byte
    order, here little-endian, then the IP packet."""
    frames = []
    for pkt in packets:
        family = 2 if pkt.version == 4 else 24
        frames.append((float(pkt.time), struct.pack("<I", family) + bytes(pkt)))
    write_pcap(path, 0, frames)


def main():
    rng = random.Random(11)
    out = lambda name: os.path.join(HERE, name)

    # Heuristics: an ELF program and a shell script over TCP, random bytes
    # over UDP, next to an ordinary text exchange.
    heuristics = []
    heuristics += tcp_session("10.1.0.1", "10.1.0.2", 40001, 8000, [elf_head()], start=1.0)
    heuristics += tcp_session("10.1.0.1", "10.1.0.2", 40002, 8001, [script_head()], start=2.0)
    heuristics += udp_exchange("10.1.0.1", "10.1.0.3", 50000, 9000,
                               [bytes(rng.getrandbits(8) for _ in range(900)) for _ in range(3)],
                               start=3.0)
    heuristics += tcp_session("10.1.0.4", "10.1.0.2", 40003, 8002,
                              [b"hello there, how are you today?\n"], b"fine, thanks\n",
                              start=4.0)
    wrpcap(out("heuristics.pcap"), ether(heuristics))

    # VLAN-tagged IPv4 and IPv6, as pcapng.
    mixed = []
    mixed += tcp_session("2001:db8::1", "2001:db8::2", 41000, 443,
                         [b"\x16\x03\x01\x00\x05hello"], b"\x16\x03\x03\x00\x02ok", start=1.0)
    mixed += udp_exchange("2001:db8::1", "2001:db8::53", 41001, 53,
                          [b"\x12\x34\x01\x00\x00\x01", b"\x12\x34\x81\x80\x00\x01"],
                          start=2.0)
    mixed += udp_exchange("192.0.2.10", "192.0.2.20", 41002, 5000, [b"a" * 30] * 5, start=3.0)
    framed = ether(mixed, vlan=42)
    if PcapNgWriter is not None:
        with PcapNgWriter(out("vlan_mixed.pcapng")) as writer:
            for frame in framed:
                writer.write(frame)
    else:
        raise SystemExit("scapy cannot write pcapng")

    # Link types other than Ethernet.
    simple = tcp_session("172.16.0.1", "172.16.0.2", 42000, 80,
                         [b"GET / HTTP/1.1\r\nHost: example.org\r\n\r\n"],
                         b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")
    simple += udp_exchange("172.16.0.1", "172.16.0.9", 42001, 7000, [b"ping", b"pong", b"ping"])
    wrpcap(out("raw_ip.pcap"), simple, linktype=101)
    wrpcap(out("raw_ipv4.pcap"), simple, linktype=228)
    simple6 = tcp_session("2001:db8:5::1", "2001:db8:5::2", 42000, 80,
                          [b"GET / HTTP/1.1\r\nHost: example.org\r\n\r\n"],
                          b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")
    simple6 += udp_exchange("2001:db8:5::1", "2001:db8:5::9", 42001, 7000,
                            [b"ping", b"pong", b"ping"])
    wrpcap(out("raw_ipv6.pcap"), simple6, linktype=229)
    cooked = []
    for pkt in simple:
        frame = CookedLinux(pkttype=0 if pkt.src == "172.16.0.1" else 4, lladdrtype=1,
                            lladdrlen=6, src=b"\x02\0\0\0\0\x01\0\0") / pkt
        frame.time = pkt.time
        cooked.append(frame)
    wrpcap(out("cooked_v1.pcap"), cooked)
    write_cooked_v2(out("cooked_v2.pcap"), simple)
    write_bsd_loopback(out("loopback.pcap"), simple)

    # A UDP datagram in three fragments, then an unfragmented answer.
    big = IP(src="198.51.100.1", dst="198.51.100.2", id=7) / UDP(sport=43000, dport=4000) / \
        Raw(bytes(rng.getrandbits(8) for _ in range(3000)))
    frags = fragment(big, fragsize=1200)
    for i, frag in enumerate(frags):
        frag.time = 1.0 + i * 0.001
    answer = IP(src="198.51.100.2", dst="198.51.100.1") / UDP(sport=4000, dport=43000) / \
        Raw(b"ok")
    answer.time = 1.1
    wrpcap(out("fragments.pcap"), ether(frags + [answer]))

    write_reused_ports(out("reused_ports.pcap"))


def write_reused_ports(path):
    """Two connections on one port pair, the second opened after the first
    closed; then a connection seen from its SYN-ACK on, so that its first
    packet comes from the server."""
    first = tcp_session("10.2.0.1", "10.2.0.2", 44000, 8080, [b"first\n"], b"one\n", start=1.0)
    second = tcp_session("10.2.0.1", "10.2.0.2", 44000, 8080, [b"second\n"], b"two\n",
                         start=2.0)
    late = tcp_session("10.2.0.3", "10.2.0.2", 44001, 8081, [b"late\n"], b"seen\n",
                       start=3.0)[1:]
    wrpcap(path, ether(first + second + late))


if __name__ == "__main__":
    main()
