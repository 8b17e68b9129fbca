#!/usr/bin/python3
"""The pcap probe's flow records for the peer-to-peer captures
(peer_to_peer_captures/, made by syncthing, monerod and amuled with
make_captures.sh there) against their golden files (<name>.json, one JSON
object per line), and against tshark's reading of the same captures
(tshark has no dissector for Syncthing or Monero, so it is asked for the
raw payloads):

- syncthing_discovery: every datagram tshark shows opens with the beacon
  magic 2E A7 D9 0B; every flow is Syncthing;
- monero_levin: the client's first payload opens with the Levin signature
  01 21 01 01 01 01 01 01; that flow is Monero by DPI, and the later
  connection between the same two hosts on another port, which carries no
  payload, is Monero from the mining cache when the probe gives up on it.
  With the cache switched off (lru.mining.size=0), or with the later
  connection moved past the cache's time-to-live, it is not Monero;
- amule_ed2k: the flows that are eDonkey by DPI are exactly those tshark
  decodes as eDonkey: aMule's login request (0x01) to the server port and
  the peer connection, where aMule's hello (0x01) and the other aMule's
  hello answer (0x4C) and eMule hello (0xC5 0x01) go.

With PEER_TO_PEER_CAPTURE_DIR set, the captures there (fresh ones) are
checked against tshark only. After a reviewed change of the output,
`peer_to_peer_probe_test.py --update` rewrites the golden files."""

import json
import os
import subprocess
import sys
import tempfile

SOURCE = os.environ.get("ZOLT_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..")))
sys.path.insert(0, os.path.join(SOURCE, "tests", "tools"))

import capture_goldens  # noqa: E402

CAPTURES = os.environ.get("PEER_TO_PEER_CAPTURE_DIR") or \
    os.path.join(SOURCE, "tests", "quon", "protocols", "peer_to_peer_captures")
EXPECTED = ["amule_ed2k", "monero_levin", "syncthing_discovery"]
BEACON_MAGIC = "2ea7d90b"
LEVIN_SIGNATURE = "0121010101010101"
MONERO_PORT = 18080
# Where the later connection goes: nothing listens there.
CLOSED_PORT = 18099
# The mining cache's default time-to-live, in seconds.
MINING_TTL = 300
EDONKEY_SERVER_PORT = 4661
EDONKEY_PEER_PORT = 4662


def payloads(capture, display_filter, field):
    done = subprocess.run(["tshark", "-n", "-r", capture, "-Y", display_filter, "-T", "fields",
                           "-e", field], capture_output=True, text=True, timeout=120)
    return [line.strip() for line in done.stdout.splitlines() if line.strip()]


def later_flow(records):
    """The record of the later connection."""
    later = [r for r in records if r["dst_port"] == CLOSED_PORT]
    return later[0] if len(later) == 1 else None


def check_syncthing(capture, records, problems):
    beacons = payloads(capture, "udp.port == 21027", "udp.payload")
    if not beacons or any(not b.startswith(BEACON_MAGIC) for b in beacons):
        problems.append(f"tshark beacons {beacons}")
    protocols = {r["quon"].get("proto") for r in records}
    if protocols != {"Syncthing"}:
        problems.append(f"protocols {protocols}")


def later_after_ttl(capture):
    """The capture with the later connection moved past the cache's
    time-to-live, as probe records."""
    from scapy.all import TCP, rdpcap, wrpcap  # noqa: E402 (slow to import)
    packets = rdpcap(capture)
    for packet in packets:
        if TCP in packet and CLOSED_PORT in (packet[TCP].sport, packet[TCP].dport):
            packet.time += MINING_TTL + 60
    with tempfile.TemporaryDirectory() as folder:
        moved = os.path.join(folder, "moved.pcap")
        wrpcap(moved, packets)
        return [json.loads(line) for line in capture_goldens.probe(moved)]


def check_monero(capture, records, problems):
    first = payloads(capture, f"tcp.dstport == {MONERO_PORT} and tcp.len > 0", "tcp.payload")
    if not first or not first[0].startswith(LEVIN_SIGNATURE):
        problems.append(f"tshark's first client payload {first[:1]}")
    handshake = [r for r in records if r["dst_port"] == MONERO_PORT]
    if len(handshake) != 1 or handshake[0]["quon"].get("proto") != "Monero" or \
            list(handshake[0]["quon"].get("confidence", {}).values()) != ["DPI"]:
        problems.append(f"the Levin flow is {[r['quon'] for r in handshake]}")
    later = later_flow(records)
    if later is None or later["src_ip"] != handshake[0]["src_ip"] or \
            later["quon"].get("proto") != "Monero" or \
            list(later["quon"].get("confidence", {}).values()) != ["DPI (partial cache)"]:
        problems.append(f"the later connection is {later}")
    without_cache = later_flow([json.loads(line) for line in capture_goldens.probe(
        capture, ["--set", "lru.mining.size=0"])])
    if without_cache is None or without_cache["quon"].get("proto") == "Monero":
        problems.append(f"without the cache the later connection is {without_cache}")
    expired = later_flow(later_after_ttl(capture))
    if expired is None or expired["quon"].get("proto") == "Monero":
        problems.append(f"past the time-to-live the later connection is {expired}")


# aMule's login request to the server, its hello to the peer, and the
# peer's hello answer and eMule hello (protocol byte, opcode).
AMULE_MESSAGES = [
    f"tcp.dstport == {EDONKEY_SERVER_PORT} && edonkey.protocol == 0xe3 && "
    "edonkey.message.type == 0x01",
    f"tcp.dstport == {EDONKEY_PEER_PORT} && edonkey.protocol == 0xe3 && "
    "edonkey.message.type == 0x01",
    f"tcp.srcport == {EDONKEY_PEER_PORT} && edonkey.protocol == 0xe3 && "
    "edonkey.message.type == 0x4c",
    f"tcp.srcport == {EDONKEY_PEER_PORT} && edonkey.protocol == 0xc5 && "
    "edonkey.message.type == 0x01",
]


def check_amule(capture, records, problems):
    theirs = {capture_goldens.flow_key(*row) for row in capture_goldens.tshark_fields(
        capture, ["ip.src", "tcp.srcport", "ip.dst", "tcp.dstport"], "edonkey")}
    ours = capture_goldens.dpi_flows(records, "eDonkey")
    problems += capture_goldens.flows_agree("eDonkey", ours, theirs, capture, AMULE_MESSAGES)
    if len(theirs) != 2:
        problems.append(f"tshark's eDonkey flows {sorted(map(sorted, theirs))}, expected two")


CHECKS = {"syncthing_discovery": check_syncthing, "monero_levin": check_monero,
          "amule_ed2k": check_amule}


def agree_with_tshark(name, records, capture):
    problems = []
    CHECKS[name[:-len(".pcap")]](capture, records, problems)
    for problem in problems:
        print(f"FAIL: {name}: {problem}")
    return not problems


def main():
    return capture_goldens.test_main(CAPTURES, EXPECTED, agree_with_tshark,
                                     fresh="PEER_TO_PEER_CAPTURE_DIR" in os.environ)


if __name__ == "__main__":
    sys.exit(main())
