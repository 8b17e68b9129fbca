#!/usr/bin/python3
"""QUIC client Initials built by an independent builder
(quic_initial_builder.py: Python's cryptography, written from RFC 9001 and
RFC 9369) around the ClientHello of a real client (ngtcp2's, taken from
quic_captures/v1.pcap by the same builder), played through the pcap probe
and read by tshark:

- one CRYPTO frame, for versions 1 and 2 and drafts 29 and 23;
- a 1,700-byte hello in two Initials (CRYPTO offsets 0 and 1,100), in both
  orders; a hello over 4,096 bytes, which never completes;
- the ALPN "doq" (DNS over QUIC);
- a Length that leaves fewer than 16 bytes for the tag; a second Initial
  whose destination id changed (keyed, as after a Retry, with the new id);
- gQUIC: CHLO messages with and without "SNI" in a clear Q043 packet and
  in Initials of Q050 (its salt), a ClientHello in a T051 Initial (T05x
  carries TLS, not CHLO).

For every flow the probe's host name, ALPN and protocol are what the case
expects; where tshark decrypts the packets (quic.decryption_failed absent),
its CRYPTO offsets and lengths are those the builder wrote and its SNI is
the one the probe found; for CHLOs tshark's gquic.tag.sni is the probe's
host name. Without tshark only the probe's records are checked, and a
NOTE line says so."""

import json
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("ZOLT_SOURCE_DIR", os.path.abspath(os.path.join(HERE, "..", "..", "..")))
sys.path.insert(0, os.path.join(SOURCE, "tests", "tools"))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))

import capture_goldens  # noqa: E402
import oracles  # noqa: E402
import quic_initial_builder as quic  # noqa: E402

SNI = "localhost"   # the name ngtcp2's client asked for in the capture
CLIENT = "10.46.0.1"
SERVER = "10.46.0.2"

# A destination id of its own for each case: tshark follows connections by
# their ids across ports.
_ids = iter(range(1, 1000))


def new_dcid():
    return bytes.fromhex("a1a2a3a4a5a6a7") + bytes([next(_ids)])


class Case:
    def __init__(self, name, packets, crypto, host=SNI, alpn="h3", proto="QUIC", tshark=True,
                 gquic=False):
        self.name = name
        self.packets = packets      # client payloads in order
        self.crypto = crypto        # per packet: [(offset, length)] the builder wrote
        self.host = host            # the probe's "hostname" (None: none)
        self.alpn = alpn            # first advertised ALPN (None: no tls block)
        self.proto = proto
        self.tshark = tshark        # tshark should decrypt the packets
        self.gquic = gquic          # a CHLO: tshark's gquic.tag.sni is the host


def chunks(hello, cut):
    return [(0, hello[:cut]), (cut, hello[cut:])]


def initials(pieces, version=quic.V1, first_number=0):
    """Initials of one new connection id, one CRYPTO frame (offset, data)
    each, numbered from first_number."""
    dcid = new_dcid()
    return [quic.seal_initial(version, dcid, quic.crypto_frame(offset, data),
                              packet_number=first_number + i)
            for i, (offset, data) in enumerate(pieces)]


def build_cases(hello):
    cases = []
    one = [(0, len(hello))]
    for name, version in [("v1", quic.V1), ("v2", quic.V2), ("draft29", quic.draft(29)),
                          ("draft23", quic.draft(23))]:
        packet = quic.seal_initial(version, new_dcid(), quic.crypto_frame(0, hello))
        cases.append(Case(name, [packet], [one]))

    big = quic.edit_hello(hello, size=1700)
    halves = chunks(big, 1100)
    crypto = [[(o, len(d))] for o, d in halves]
    cases.append(Case("two_initials", initials(halves), crypto))
    cases.append(Case("two_initials_reversed", initials(halves)[::-1], crypto[::-1]))

    huge = quic.edit_hello(hello, size=5000)
    parts = [(o, huge[o:o + 1100]) for o in range(0, len(huge), 1100)]
    cases.append(Case("over_4096", initials(parts), [[(o, len(d))] for o, d in parts],
                      host=None, alpn=None))

    doq = quic.edit_hello(hello, alpn=["doq"])
    cases.append(Case("doq", initials([(0, doq)]), [[(0, len(doq))]], alpn="doq",
                      proto="QUIC.DoH_DoT"))

    # Packet number of 2 bytes: a Length of 2 + 15 leaves 15 bytes for the tag.
    cases.append(Case("short_length",
                      [quic.seal_initial(quic.V1, new_dcid(), quic.crypto_frame(0, hello),
                                         length_field=2 + 15)],
                      [], host=None, alpn=None, tshark=False))

    # The second half under a new id, keyed with it (as a client does after
    # a Retry): the dissector keys it with the first id.
    first = initials(halves[:1])
    second = initials(halves[1:], first_number=1)
    cases.append(Case("new_dcid", first + second, [], host=None, alpn=None, tshark=False))

    with_sni = quic.chlo([(b"PAD\x00", b"-" * 20), (b"SNI\x00", b"gquic.example"),
                          (b"VER\x00", b"Q043"), (b"ICSL", b"\x1e\x00\x00\x00")])
    without_sni = quic.chlo([(b"PAD\x00", b"-" * 20), (b"VER\x00", b"Q043"),
                             (b"ICSL", b"\x1e\x00\x00\x00")])
    connection = bytes.fromhex("c1c2c3c4c5c6c7c8")
    cases.append(Case("q043_sni", [quic.gquic_q043_packet(connection, with_sni)], [],
                      host="gquic.example", alpn=None, gquic=True))
    cases.append(Case("q043_no_sni", [quic.gquic_q043_packet(connection, without_sni)], [],
                      host=None, alpn=None, gquic=True))
    for name, message, host in [("q050_sni", with_sni, "gquic.example"),
                                ("q050_no_sni", without_sni, None)]:
        packet = quic.seal_initial(quic.Q050, new_dcid(), quic.gquic_crypto_frame(message),
                                   scid=b"")
        cases.append(Case(name, [packet], [], host=host, alpn=None, gquic=True))
    # T05x carries TLS: the CRYPTO frame holds the ClientHello.
    cases.append(Case("t051", [quic.seal_initial(quic.T051, new_dcid(),
                                                 quic.gquic_crypto_frame(hello), scid=b"")], []))
    return cases


def write_capture(path, cases):
    from scapy.all import IP, UDP, Ether, wrpcap  # noqa: E402 (slow to import)
    frames = []
    clock = 1_700_000_000
    for index, case in enumerate(cases):
        for packet in case.packets:
            frame = Ether() / IP(src=CLIENT, dst=SERVER) / UDP(sport=50000 + index, dport=443) / \
                packet
            frame.time = clock
            clock += 1
            frames.append(frame)
    wrpcap(path, frames)


def check_probe(cases, records):
    problems = []
    by_port = {r["src_port"]: r for r in records}
    for index, case in enumerate(cases):
        record = by_port.get(50000 + index)
        if record is None:
            problems.append(f"{case.name}: no flow record")
            continue
        quon = record["quon"]
        tls = quon.get("quic", {}).get("tls", {})
        alpns = tls.get("advertised_alpns")
        got = (quon.get("proto"), quon.get("hostname"), alpns.split(",")[0] if alpns else None)
        want = (case.proto, case.host, case.alpn)
        if got != want:
            problems.append(f"{case.name}: proto, host, ALPN {got}, expected {want}")
        if case.name.endswith("no_sni") and "24" not in quon.get("flow_risk", {}):
            problems.append(f"{case.name}: no missing-SNI risk: {quon.get('flow_risk')}")
        if case.alpn and not tls.get("ja4", "").startswith("q13"):
            problems.append(f"{case.name}: JA4 {tls.get('ja4')} is no QUIC TLS 1.3 one")
    return problems


def check_tshark(cases, capture, records):
    problems = []
    rows = capture_goldens.tshark_fields(
        capture, ["udp.srcport", "quic.decryption_failed", "quic.crypto.offset",
                  "quic.crypto.length", "tls.handshake.extensions_server_name", "gquic.tag.sni"])
    by_port = {}
    for row in rows:
        by_port.setdefault(int(row[0]), []).append(row[1:])
    hosts = {r["src_port"]: r["quon"].get("hostname") for r in records}
    for index, case in enumerate(cases):
        port = 50000 + index
        frames = by_port.get(port, [])
        if case.gquic:
            names = {f[4] for f in frames if f[4]}
            if names != ({case.host} if case.host else set()):
                problems.append(f"{case.name}: tshark's gquic.tag.sni {names}")
            continue
        if not case.tshark:
            continue
        for number, (failed, offsets, lengths, _, _) in enumerate(frames):
            if failed:
                problems.append(f"{case.name}: tshark could not decrypt packet {number}")
                continue
            if not case.crypto:
                continue
            written = case.crypto[number]
            read = list(zip([int(v) for v in offsets.split(",") if v],
                            [int(v) for v in lengths.split(",") if v]))
            if read != written:
                problems.append(f"{case.name}: packet {number}: tshark's CRYPTO {read}, "
                                f"written {written}")
        names = {f[3] for f in frames if f[3]}
        if case.host and names != {hosts.get(port)}:
            problems.append(f"{case.name}: tshark's SNI {names}, the probe's {hosts.get(port)}")
    return problems


def main():
    if not os.path.exists(capture_goldens.PROBE):
        print(f"SKIP: no probe at {capture_goldens.PROBE}")
        return 77
    hello = quic.client_hello_of(os.path.join(HERE, "quic_captures", "v1.pcap"))
    cases = build_cases(hello)
    with tempfile.TemporaryDirectory() as work:
        capture = os.path.join(work, "initials.pcap")
        write_capture(capture, cases)
        records = [json.loads(line) for line in capture_goldens.probe(capture)]
        problems = check_probe(cases, records)
        if oracles.optional("tshark", checked="the probe's records"):
            problems += check_tshark(cases, capture, records)
        if os.environ.get("QUIC_INITIAL_KEEP"):
            os.replace(capture, os.environ["QUIC_INITIAL_KEEP"])
    for problem in problems:
        print("FAIL:", problem)
    print(f"{len(cases)} cases, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
