#!/usr/bin/python3
"""The pcap probe's flow records for the tunnel captures (tunnel_captures/,
made by pptp and pptpd, nebula, yggdrasil and kcptun with make_captures.sh
there) against their golden files (<name>.json, one JSON object per line),
and against tshark's reading of the same captures:

- PPTP: the control connection is PPTP by DPI; tshark reads its first
  message as pptp.control_message_type 1 (Start-Control-Connection-Request)
  with pptp.magic_cookie 0x1a2b3c4d.
- Nebula: the one flow is Nebula by DPI; its first datagram (tshark's
  udp.payload) carries header version 1, a handshake (type 0) and counter 1.
- Yggdrasil: the peering is Yggdrasil by DPI; the first segment with
  payload (tshark's tcp.payload) opens with "meta" and a zero byte.
- KCP: the bare segments (kcp_bare) are KCP by DPI, the first datagram
  holding one segment whose command (0x51 to 0x54) and length tshark's
  udp.payload show; the same datagrams as kcptun sends them are KCP by
  DPI too, their first one holding a 16-byte nonce, the CRC-32 of the rest
  (little-endian) and then one such segment; with error correction on
  (kcptun_fec), a data shard's header (type F1, size) comes before it.

With TUNNEL_CAPTURE_DIR set, the captures there (fresh ones) are checked
against tshark only. After a reviewed change of the output,
`tunnel_probe_test.py --update` rewrites the golden files."""

import os
import struct
import sys
import zlib

SOURCE = os.environ.get("ZOLT_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..")))
sys.path.insert(0, os.path.join(SOURCE, "tests", "tools"))

import capture_goldens  # noqa: E402
from capture_goldens import tshark_fields  # noqa: E402

CAPTURES = os.environ.get("TUNNEL_CAPTURE_DIR") or \
    os.path.join(SOURCE, "tests", "quon", "protocols", "tunnel_captures")
EXPECTED = ["kcp_bare", "kcptun", "kcptun_fec", "nebula", "pptp", "yggdrasil"]

DPI = {"6": "DPI"}
PROTOCOL = {"pptp": "PPTP", "nebula": "Nebula", "yggdrasil": "Yggdrasil", "kcp_bare": "KCP",
            "kcptun": "KCP", "kcptun_fec": "KCP"}


def first_payload(capture, field, display_filter):
    rows = tshark_fields(capture, [field], display_filter)
    return bytes.fromhex(rows[0][0].replace(":", "")) if rows else b""


def check_pptp(capture, problems):
    rows = tshark_fields(capture, ["pptp.control_message_type", "pptp.magic_cookie"], "pptp")
    if not rows or rows[0][0] != "1" or int(rows[0][1], 0) != 0x1A2B3C4D:
        problems.append(f"tshark: first PPTP message {rows[:1]}")


def check_nebula(capture, problems):
    payload = first_payload(capture, "udp.payload", "udp")
    if len(payload) < 16 or payload[0] >> 4 != 1 or payload[0] & 0x0F != 0 or \
            struct.unpack(">Q", payload[8:16])[0] != 1:
        problems.append(f"tshark: first datagram {payload[:16].hex()}")


def check_yggdrasil(capture, problems):
    if not first_payload(capture, "tcp.payload", "tcp.len > 0").startswith(b"meta\0"):
        problems.append("tshark: the peering does not open with the metadata")


def check_kcp(capture, problems, offset):
    payload = first_payload(capture, "udp.payload", "udp")[offset:]
    if len(payload) < 24 or not 0x51 <= payload[4] <= 0x54 or \
            struct.unpack("<I", payload[20:24])[0] + 24 != len(payload):
        problems.append(f"tshark: no single KCP segment at offset {offset}")


def check_kcptun(capture, problems):
    payload = first_payload(capture, "udp.payload", "udp")
    if len(payload) < 20 or struct.unpack("<I", payload[16:20])[0] != zlib.crc32(payload[20:]):
        problems.append("tshark: the first datagram's CRC-32 does not cover its segment")
    check_kcp(capture, problems, 20)


def check_kcptun_fec(capture, problems):
    payload = first_payload(capture, "udp.payload", "udp")
    if len(payload) < 28 or struct.unpack("<I", payload[16:20])[0] != zlib.crc32(payload[20:]) or \
            struct.unpack("<HH", payload[24:28]) != (0xF1, len(payload) - 26):
        problems.append("tshark: the first datagram is no checked data shard")
    check_kcp(capture, problems, 28)


def agree_with_tshark(name, records, capture):
    problems = []
    stem = name[:-len(".pcap")]
    protos = [(r["quon"].get("proto"), r["quon"].get("confidence")) for r in records]
    expected = PROTOCOL[stem]
    main = [p for p in protos if p[0] == expected]
    if len(main) != 1 or main[0][1] != DPI:
        problems.append(f"not one {expected} flow by DPI: {protos}")
    {"pptp": check_pptp, "nebula": check_nebula, "yggdrasil": check_yggdrasil,
     "kcp_bare": lambda c, p: check_kcp(c, p, 0), "kcptun": check_kcptun,
     "kcptun_fec": check_kcptun_fec}[stem](capture, problems)
    for problem in problems:
        print(f"FAIL: {name}: {problem}")
    return not problems


def main():
    return capture_goldens.test_main(CAPTURES, EXPECTED, agree_with_tshark,
                                     fresh="TUNNEL_CAPTURE_DIR" in os.environ)


if __name__ == "__main__":
    sys.exit(main())
