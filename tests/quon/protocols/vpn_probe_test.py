#!/usr/bin/python3
"""The pcap probe's flow records for the VPN captures (vpn_captures/, made
by openvpn, tinc, strongswan and ike-scan with make_captures.sh there)
against their golden files (<name>.json, one JSON object per line), and
against tshark's reading of the same captures:

- OpenVPN: the capture's one flow is OpenVPN by DPI; tshark (told the
  tls-auth HMAC size of the capture) reads the first packets as the client's
  and the server's hard reset (openvpn.opcode 7 and 8) with key id 0, each
  side keeps one openvpn.sessionid, and the server's openvpn.rsessionid is
  the client's session id: what the structural check relies on.
- IKE: every flow is IPSec by DPI; on the port-500 flow "ike_version" is tshark's isakmp.version
  for an IKEv2 IKE_SA_INIT (isakmp.exchangetype 34); the "request" and
  "response" proposals have tshark's isakmp.prop.protoid and
  isakmp.prop.transforms, and the first isakmp.tf.id.encr (with
  isakmp.ike2.attr.key_length), tf.id.prf, tf.id.integ and tf.id.dh of the
  SA payload of the initiator's and the responder's message, named as the
  IKEv2 transform registries name them (RFC 7296); IKEv1 keeps none.
- tinc: the meta connection (tshark: TCP to port 655, whose first segment
  is the ID request) is TINC by DPI, and the tunnel's UDP flow between the
  same hosts is TINC from the cache.

With VPN_CAPTURE_DIR set, the captures there (fresh ones) are checked
against tshark only. After a reviewed change of the output,
`vpn_probe_test.py --update` rewrites the golden files."""

import os
import sys

SOURCE = os.environ.get("ZOLT_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..")))
sys.path.insert(0, os.path.join(SOURCE, "tests", "tools"))

import capture_goldens  # noqa: E402

CAPTURES = os.environ.get("VPN_CAPTURE_DIR") or \
    os.path.join(SOURCE, "tests", "quon", "protocols", "vpn_captures")
EXPECTED = ["ike_v1_main_mode", "ike_v2_sa_init", "ike_v2_strongswan", "openvpn_tcp_md5",
            "openvpn_udp_plain", "openvpn_udp_sha1", "tinc_tunnel"]

# tls-auth HMAC size of each OpenVPN capture (0: no tls-auth).
OPENVPN_HMAC = {"openvpn_udp_sha1": 20, "openvpn_tcp_md5": 16, "openvpn_udp_plain": 0}

# IKEv2 transform ids (IANA "Internet Key Exchange Version 2 (IKEv2)
# Parameters", RFC 7296 and later) of the algorithms the captures use.
ENCRYPTION = {2: "DES", 3: "3DES", 12: "AES_CBC", 20: "AES_GCM_16"}
PRF = {1: "HMAC_MD5", 2: "HMAC_SHA1", 5: "HMAC_SHA2_256", 7: "HMAC_SHA2_512"}
INTEGRITY = {0: "NONE", 1: "HMAC_MD5_96", 2: "HMAC_SHA1_96", 12: "HMAC_SHA2_256_128"}
DH_GROUP = {0: "NONE", 2: "MODP_1024", 5: "MODP_1536", 14: "MODP_2048", 19: "ECP_256"}

tshark_fields = capture_goldens.tshark_fields

DPI = {"6": "DPI"}
DPI_CACHE = {"5": "DPI (cache)"}


def check_openvpn(name, records, capture, problems):
    if len(records) != 1 or records[0]["quon"].get("proto") != "OpenVPN" or \
            records[0]["quon"].get("confidence") != DPI:
        problems.append(f"not one OpenVPN flow by DPI: {[r['quon'].get('proto') for r in records]}")
        return
    hmac = OPENVPN_HMAC[name]
    prefs = ["openvpn.tls_auth_detection_override:TRUE",
             "openvpn.tls_auth:" + ("TRUE" if hmac else "FALSE")]
    if hmac:
        prefs.append(f"openvpn.tls_auth_hmac_size:{hmac}")
    rows = capture_goldens.tshark_fields(capture, ["ip.src", "openvpn.opcode", "openvpn.keyid",
                                   "openvpn.sessionid", "openvpn.rsessionid"],
                         "openvpn.opcode", prefs)
    if len(rows) < 2:
        problems.append("tshark finds no OpenVPN exchange")
        return
    (client, op1, key1, sid1, _), (server, op2, key2, sid2, rsid2) = rows[0], rows[1]
    if (int(op1, 0), int(op2, 0)) != (7, 8) or (key1, key2) != ("0", "0"):
        problems.append(f"tshark: first opcodes {op1},{op2}, key ids {key1},{key2}")
    if rsid2 != sid1:
        problems.append(f"tshark: server acknowledges session {rsid2}, client's is {sid1}")
    for source, session in ((client, sid1), (server, sid2)):
        seen = {row[3] for row in rows if row[0] == source and row[3]}
        if seen != {session}:
            problems.append(f"tshark: {source} uses session ids {sorted(seen)}")


def expected_proposal(fields, kind):
    """What the "ipsec" block should hold for one message's SA payload."""
    protoid, transforms, types, encr, key_length, prf, integ, dh = fields

    def first(ids):
        return int(ids.split(",")[0]) if ids else 0

    return {"type": kind, "protocol_id": int(protoid), "num_transforms": int(transforms),
            "encryption_algorithm": ENCRYPTION.get(first(encr), "?"),
            "encryption_key_bits": first(key_length),
            "pseudo_random_algorithm": PRF.get(first(prf), "?"),
            "integrity_algorithm": INTEGRITY.get(first(integ), "?"),
            "diffie_hellman_group": DH_GROUP.get(first(dh), "?"),
            "extended_sequence_numbers": 0}


def check_ike(name, records, capture, problems):
    # strongswan moves to port 4500 after IKE_SA_INIT: a second flow.
    if not records or any(r["quon"].get("proto") != "IPSec" or
                          r["quon"].get("confidence") != DPI for r in records):
        problems.append(f"not IPSec by DPI: {[r['quon'].get('proto') for r in records]}")
        return
    on_500 = [r for r in records if r.get("src_port") == 500 and r.get("dst_port") == 500]
    if len(on_500) != 1:
        problems.append("no single IKE flow on port 500")
        return
    ipsec = on_500[0]["quon"].get("ipsec", {})
    rows = capture_goldens.tshark_fields(capture, ["isakmp.version", "isakmp.exchangetype", "isakmp.flags",
                                   "isakmp.prop.protoid", "isakmp.prop.transforms",
                                   "isakmp.tf.type", "isakmp.tf.id.encr",
                                   "isakmp.ike2.attr.key_length", "isakmp.tf.id.prf",
                                   "isakmp.tf.id.integ", "isakmp.tf.id.dh"],
                         "isakmp && udp.port == 500")
    sa_init = [row for row in rows if row[0] == "0x20" and row[1] == "34"]
    if not sa_init:
        if ipsec != {"ike_version": "0.0"}:
            problems.append(f"IKEv1 flow keeps {ipsec}")
        return
    if ipsec.get("ike_version") != "2.0":
        problems.append(f"ike_version {ipsec.get('ike_version')}")
    expected = []
    for kind, initiator in (("request", True), ("response", False)):
        message = [row for row in sa_init if (int(row[2], 16) & 0x08 != 0) == initiator]
        if not message or "," in message[0][3]:
            problems.append(f"tshark: no single-proposal {kind}")
            return
        expected.append(expected_proposal(message[0][3:], kind))
    if ipsec.get("proposals") != expected:
        problems.append(f"proposals {ipsec.get('proposals')}, tshark {expected}")


def check_tinc(records, capture, problems):
    by_transport = {}
    for record in records:
        by_transport.setdefault(record.get("proto"), []).append(record["quon"])
    tcp = [q for q in by_transport.get("TCP", []) if q.get("proto") == "TINC"]
    udp = [q for q in by_transport.get("UDP", []) if q.get("proto") == "TINC"]
    if len(tcp) != 1 or tcp[0].get("confidence") != DPI:
        problems.append(f"meta connection: {by_transport.get('TCP')}")
    if len(udp) != 1 or udp[0].get("confidence") != DPI_CACHE:
        problems.append(f"tunnel: {by_transport.get('UDP')}")
    first = capture_goldens.tshark_fields(capture, ["tcp.dstport", "tcp.payload"], "tcp.len > 0")
    if not first or first[0][0] != "655" or \
            not bytes.fromhex(first[0][1].replace(":", "")).startswith(b"0 "):
        problems.append("tshark: the meta connection does not open with an ID request")
    tunnel = capture_goldens.tshark_fields(capture, ["udp.srcport", "udp.dstport"], "udp")
    if not tunnel or any(row != ["655", "655"] for row in tunnel):
        problems.append("tshark: no tunnel between the tinc ports")


def agree_with_tshark(name, records, capture):
    problems = []
    stem = name[:-len(".pcap")]
    if stem.startswith("openvpn"):
        check_openvpn(stem, records, capture, problems)
    elif stem.startswith("ike"):
        check_ike(stem, records, capture, problems)
    else:
        check_tinc(records, capture, problems)
    for problem in problems:
        print(f"FAIL: {name}: {problem}")
    return not problems


def main():
    return capture_goldens.test_main(CAPTURES, EXPECTED, agree_with_tshark,
                                     fresh="VPN_CAPTURE_DIR" in os.environ)


if __name__ == "__main__":
    sys.exit(main())
