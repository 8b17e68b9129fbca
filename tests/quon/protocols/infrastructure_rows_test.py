#!/usr/bin/python3
"""The GTP, PFCP, HSRP version 1 and Diameter rows of rows/infrastructure.txt
are the bytes scapy's own layers write for those messages (scapy's GTP,
GTPv2, PFCP, Diameter and HSRP layers, independent of the library), and
the ICMP rows carry the checksums Python computes: right where the row
expects no checksum fault, wrong where it expects one."""

import os
import sys

SOURCE = os.environ.get("ZOLT_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..")))
sys.path.insert(0, os.path.join(SOURCE, "tests", "tools"))

import crafted_rows  # noqa: E402

try:
    from scapy.all import ICMP, IP, raw
    from scapy.contrib import gtp, gtp_v2, pfcp
    from scapy.contrib.diameter import AVP, DiamReq
    from scapy.layers.hsrp import HSRP
except ImportError:
    print("SKIP: scapy is not installed")
    sys.exit(77)


def diameter_cer(flags):
    return raw(DiamReq("CER", drHbHId=1, drEtEId=1, drFlags=flags,
                       avpList=[AVP("Origin-Host", val="peer.example"),
                                AVP("Origin-Realm", val="example")]))


def expected_bytes():
    hsrp = raw(HSRP(group=1, priority=120, auth=b"cisco", virtualIP="192.0.2.254"))
    return {
        "gtp_u_long_length": raw(gtp.GTP_U_Header(teid=1, length=200) /
                                 IP(src="10.45.0.2", dst="10.45.0.1") / ICMP()),
        "gtp_c_v1_echo": raw(gtp.GTPHeader(seq=1) / gtp.GTPEchoRequest()),
        # scapy leaves the piggyback flag set and counts the length without
        # the four bytes after the first word: both are given as the
        # standard has them.
        "gtp_c_v2_echo": raw(gtp_v2.GTPHeader(P=0, seq=1, gtp_type=1, length=9) /
                             gtp_v2.GTPV2EchoRequest(IE_list=[
                                 gtp_v2.IE_RecoveryRestart(length=1, restart_counter=5)])),
        "pfcp_session_establishment": raw(
            pfcp.PFCP(version=1, S=1, seid=1, seq=1) /
            pfcp.PFCPSessionEstablishmentRequest(
                IE_list=[pfcp.IE_NodeId(id_type=0, ipv4="192.0.2.1")])),
        "hsrp_v1_hello": hsrp,
        "hsrp_v1_short": hsrp[:16],
        "diameter_cer": diameter_cer(0x80),
        "diameter_cer_two_flags": diameter_cer(0xC0),
    }


def internet_checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(int.from_bytes(data[i:i + 2], "big") for i in range(0, len(data), 2))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def main():
    rows = {row["id"]: row for row in crafted_rows.read_rows(
        os.path.join(crafted_rows.ROWS_DIR, "infrastructure.txt"))}
    failures = 0
    for row_id, wanted in expected_bytes().items():
        have = rows[row_id]["packets"][0][1]
        if have != wanted:
            failures += 1
            print(f"FAIL: {row_id}: row {have.hex()}, scapy {wanted.hex()}")
    checked = 0
    for row_id, row in rows.items():
        if row["flow"][0] != "ip:1":
            continue
        message = row["packets"][0][1]
        if len(message) < 9:
            continue  # not checked by the library
        checked += 1
        bad = internet_checksum(message) != 0
        says_bad = row_id.startswith("icmp_bad_checksum")
        if bad != says_bad:
            failures += 1
            print(f"FAIL: {row_id}: checksum {'wrong' if bad else 'right'}")
    print(f"{len(expected_bytes())} scapy rows, {checked} ICMP checksums")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
