#!/usr/bin/python3
"""The pcap probe's flow records for the BitTorrent captures
(bittorrent_captures/, made by mktorrent, opentracker, two
transmission-daemon instances and aria2c with make_captures.sh there)
against their golden files (<name>.json, one JSON object per line), and
against tshark's reading of the same captures:

- every announce to the tracker (TCP port 80) is HTTP.BitTorrent, and its
  "hash" is the info_hash parameter of tshark's http.request.uri of the
  flow's first request;
- every TCP flow that tshark, decoding the peers' port as BitTorrent,
  finds a handshake in is BitTorrent by DPI, and its "hash" is tshark's
  bittorrent.info_hash of that flow;
- a UDP flow is BitTorrent exactly when tshark, with the bt-utp and bt-dht
  heuristics on, finds uTP, DHT or local service discovery in it.

Then the endpoint cache on the same captures: each capture is replayed
with later flows appended (a scratch copy made with scapy):

- six opaque TCP segments between the addresses of a BitTorrent flow,
  ten seconds on: BitTorrent at DPI (cache), reached by the dissector's
  check after its fifth payload packet;
- one opaque datagram from a new host to the uTP client's port, port + 1
  and port + 2: nothing names it, and giving up (the probe gives up on
  every flow at the end) finds it in the cache, DPI (partial cache);
- the same datagram after the cache's time-to-live (300 s) is not
  named from the cache (the peer port itself is one of BitTorrent's
  default ports).

With BITTORRENT_CAPTURE_DIR set, the captures there (fresh ones) are
checked against tshark only. After a reviewed change of the output,
`bittorrent_probe_test.py --update` rewrites the golden files."""

import json
import os
import sys
import tempfile
import urllib.parse

SOURCE = os.environ.get("ZOLT_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..")))
sys.path.insert(0, os.path.join(SOURCE, "tests", "tools"))

import capture_goldens  # noqa: E402

CAPTURES = os.environ.get("BITTORRENT_CAPTURE_DIR") or \
    os.path.join(SOURCE, "tests", "quon", "protocols", "bittorrent_captures")
EXPECTED = ["aria2", "transmission_tcp", "transmission_utp"]
PEER_PORT = 51413  # of the transmission daemons
OPAQUE = b"Z" * 64

DPI = {"6": "DPI"}
CACHE = {"5": "DPI (cache)"}
PARTIAL_CACHE = {"4": "DPI (partial cache)"}


def endpoints(a, a_port, b, b_port):
    return frozenset({(a, int(a_port)), (b, int(b_port))})


def record_key(record):
    return endpoints(record["src_ip"], record.get("src_port", 0),
                     record["dest_ip"], record.get("dst_port", 0))


def check_tcp(records, capture, problems):
    by_key = {record_key(r): r for r in records if r.get("proto") == "TCP"}
    for key, record in by_key.items():
        if any(port == 80 for _, port in key) and record["quon"].get("proto") != "HTTP.BitTorrent":
            problems.append(f"announce {sorted(key)}: {record['quon'].get('proto')}")
    announced = {}
    for src, sport, dst, dport, uri in capture_goldens.tshark_fields(
            capture, ["ip.src", "tcp.srcport", "ip.dst", "tcp.dstport", "http.request.uri"],
            "http.request"):
        for parameter in urllib.parse.urlsplit(uri).query.split("&"):
            if parameter.startswith("info_hash="):
                value = urllib.parse.unquote_to_bytes(parameter[len("info_hash="):])
                announced.setdefault(endpoints(src, sport, dst, dport), value.hex())
    for key, info_hash in announced.items():
        record = by_key.get(key)
        stored = record and record["quon"].get("bittorrent", {}).get("hash")
        if stored != info_hash:
            problems.append(f"announce {sorted(key)}: hash {stored}, tshark {info_hash}")
    if not announced:
        problems.append("tshark finds no announce")
    hashes = {}
    for src, sport, dst, dport, info_hash in capture_goldens.tshark_fields(
            capture, ["ip.src", "tcp.srcport", "ip.dst", "tcp.dstport", "bittorrent.info_hash"],
            "bittorrent.info_hash",
            options=["-d", f"tcp.port=={PEER_PORT},bittorrent", "-d", "tcp.port==6881,bittorrent"]):
        hashes.setdefault(endpoints(src, sport, dst, dport), set()).add(info_hash)
    for key, found in hashes.items():
        record = by_key.get(key)
        if record is None or record["quon"].get("proto") != "BitTorrent" or \
                record["quon"].get("confidence") != DPI:
            problems.append(f"peer wire {sorted(key)}: {record and record['quon']}")
            continue
        stored = record["quon"].get("bittorrent", {}).get("hash")
        if {stored} != found:
            problems.append(f"peer wire {sorted(key)}: hash {stored}, tshark {sorted(found)}")
    if not hashes and "transmission_utp" not in capture:
        problems.append("tshark finds no handshake")


def check_udp(records, capture, problems):
    ours = {record_key(r) for r in records
            if r.get("proto") == "UDP" and r["quon"].get("proto") == "BitTorrent"}
    theirs = {endpoints(*row) for row in capture_goldens.tshark_fields(
        capture, ["ip.src", "udp.srcport", "ip.dst", "udp.dstport"], "(bt-utp or bt-dht or lsd) and not icmp",
        options=["--enable-heuristic", "bt_utp_udp"])}
    if ours != theirs:
        problems.append(f"UDP flows: ours {sorted(map(sorted, ours))}, "
                        f"tshark {sorted(map(sorted, theirs))}")


def agree_with_tshark(name, records, capture):
    problems = []
    check_tcp(records, capture, problems)
    check_udp(records, capture, problems)
    for problem in problems:
        print(f"FAIL: {name}: {problem}")
    return not problems


# ---- the cache on the same captures ------------------------------------------

def later_flows(capture, folder):
    """Scratch captures: the capture with later flows after its last packet.
    Yields (name, path, (address, port) of the later flow's server, the
    confidence expected, or None for not BitTorrent)."""
    from scapy.all import IP, TCP, UDP, Ether, rdpcap, wrpcap  # noqa: E402
    packets = rdpcap(capture)
    last = float(packets[-1].time)
    utp = next((p for p in packets if IP in p and UDP in p and
                p[UDP].sport == PEER_PORT and p[UDP].dport == PEER_PORT), None)
    peer = next((p for p in packets if IP in p and TCP in p and p[TCP].dport == PEER_PORT), utp)
    pair = (peer[IP].src, peer[IP].dst)

    def frame(ip):
        return Ether(src="02:00:00:00:00:01", dst="02:00:00:00:00:02") / ip

    def write(name, extra):
        path = os.path.join(folder, name + ".pcap")
        wrpcap(path, list(packets) + extra)
        return path

    segments = []
    for i in range(6):
        segment = frame(IP(src=pair[0], dst=pair[1]) /
                        TCP(sport=40001, dport=40002, flags="PA", seq=1000 + 64 * i) / OPAQUE)
        segment.time = last + 10 + i * 0.01
        segments.append(segment)
    yield ("pair", write("pair", segments), (pair[1], 40002), CACHE)
    if utp is None:
        return
    client = utp[IP].src
    for delta in (0, 1, 2):
        for wait, expected in ((10, PARTIAL_CACHE), (400, None)):
            datagram = frame(IP(src="10.62.0.9", dst=client) /
                             UDP(sport=40000, dport=PEER_PORT + delta) / OPAQUE)
            datagram.time = last + wait
            name = f"port_plus_{delta}_after_{wait}s"
            yield (name, write(name, [datagram]), (client, PEER_PORT + delta), expected)


def check_cache(folder):
    failures = 0
    with tempfile.TemporaryDirectory() as scratch:
        for stem in EXPECTED:
            for name, path, server, expected in later_flows(
                    os.path.join(folder, stem + ".pcap"), scratch):
                records = [json.loads(line) for line in capture_goldens.probe(path)]
                later = [r for r in records
                         if (r["dest_ip"], r.get("dst_port")) == server or
                         (r["src_ip"], r.get("src_port")) == server]
                quon = later[-1]["quon"] if later else {}
                cached = quon.get("proto") == "BitTorrent" and \
                    quon.get("confidence") in (CACHE, PARTIAL_CACHE)
                # Past the time-to-live the port may still name the flow.
                if (expected is None and cached) or \
                        (expected is not None and (not cached or quon.get("confidence") != expected)):
                    failures += 1
                    print(f"FAIL: {stem} + {name}: {quon}, expected {expected}")
    print(f"cache checks: {failures} failed")
    return failures


def main():
    status = capture_goldens.test_main(CAPTURES, EXPECTED, agree_with_tshark,
                                       fresh="BITTORRENT_CAPTURE_DIR" in os.environ)
    if status == 0 and "--update" not in sys.argv:
        status = 1 if check_cache(CAPTURES) else 0
    return status


if __name__ == "__main__":
    sys.exit(main())
