#!/usr/bin/python3
"""The pcap probe on the DTLS captures (dtls_captures/, made by
make_captures.sh and make_crafted.py there):

- its flow records against the golden files (dtls_captures/<name>.json);
  after a reviewed change `dtls_probe_test.py --update` rewrites them;
- for the captures of real programs, what the hello and certificate
  readers kept against tshark's reading of the DTLS hellos: the chosen
  suite, JA3S (tshark's dtls.handshake.ja3s, and the MD5
  of its text), and JA4 with the 'd' of DTLS against ja4_reference.py; the
  certificate's subject alternative name against tshark's first dNSName;
  the record's "hostname" against the ClientHello's server name;
- for every capture, what the library makes of it (EXPECTED below): the
  protocol, whether the ClientHello (its JA4) and the certificate were
  read, and the risks that must be raised.

DTLS_CAPTURE_DIR points the checks at freshly made captures (the golden
files are then not compared)."""

import hashlib
import json
import os
import subprocess
import sys

SOURCE = os.environ.get("ZOLT_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..")))
sys.path.insert(0, os.path.join(SOURCE, "tests", "tools"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import capture_goldens  # noqa: E402
import ja4_reference  # noqa: E402

CAPTURES = os.environ.get("DTLS_CAPTURE_DIR") or \
    os.path.join(SOURCE, "tests", "quon", "protocols", "dtls_captures")
FATAL_ALERT = "34"
HELLO_DATA = ("tls:metadata.ja_data=1", "tls:metadata.ja4r_fingerprint=1")

# name: (protocol, ClientHello read, certificate read, risks that must be
# raised). The crafted cases follow the real ones.
EXPECTED = {
    "dtls12": ("DTLS", True, True, set()),
    "dtls12_mtu400": ("DTLS", True, True, set()),
    "dtls10": ("DTLS", True, True, set()),
    "gnutls": ("DTLS", True, True, set()),
    # No hello is complete in order; the ServerHello still makes it DTLS.
    "out_of_order": ("DTLS", False, True, set()),
    # The first hello is collected, the second one's fragments dropped.
    "interleaved": ("DTLS", True, True, set()),
    "one_datagram": ("DTLS", True, True, set()),
    "empty_first": ("DTLS", True, True, set()),
    # Not DTLS at once: the dissector gives up on the flow.
    "thirteen_first": ("Unknown", False, False, set()),
    "fatal_alert": ("DTLS", True, True, {FATAL_ALERT}),
    "version_fefc": ("DTLS", True, True, set()),
    "version_fefe": ("Unknown", False, False, set()),
    # The bad record ends dissection before the certificate is complete.
    "record_past_end": ("DTLS", True, False, set()),
}
REAL = {"dtls12", "dtls12_mtu400", "dtls10", "gnutls"}

# ja4_reference reads tshark's TLS fields; DTLS has the same under "dtls.".
DTLS_FIELDS = [field.replace("tls.", "dtls.", 1) for field in ja4_reference.FIELDS]


def dtls_hellos(capture):
    """ja4_reference.hellos() for DTLS: one dict per frame with a whole (or
    reassembled) ClientHello or ServerHello, keyed by the TLS field names."""
    command = ["tshark", "-r", capture, "-d", "udp.port==4433,dtls",
               "-Y", "dtls.handshake.ciphersuite", "-T", "fields",
               "-E", "separator=\t", "-E", "occurrence=a", "-E", "aggregator=\x1f"]
    for field in DTLS_FIELDS:
        command += ["-e", field]
    command += ["-e", "x509ce.dNSName"]
    done = subprocess.run(command, capture_output=True, text=True, timeout=120)
    out = []
    for line in done.stdout.splitlines():
        values = (line.split("\t") + [""] * (len(DTLS_FIELDS) + 1))[:len(DTLS_FIELDS) + 1]
        frame = {}
        for field, value in zip(ja4_reference.FIELDS, values):
            items = value.split("\x1f") if value else []
            frame[field] = items if field in ja4_reference.TEXT_FIELDS \
                else [int(v, 0) for v in items]
        frame["dns_names"] = values[-1].split("\x1f") if values[-1] else []
        out.append(frame)
    return out


def tshark_dns_names(capture):
    done = subprocess.run(["tshark", "-r", capture, "-d", "udp.port==4433,dtls", "-T", "fields",
                           "-E", "occurrence=f", "-e", "x509ce.dNSName",
                           "-Y", "x509ce.dNSName"],
                          capture_output=True, text=True, timeout=120)
    return [line for line in done.stdout.splitlines() if line]


def check_hellos(capture, record):
    problems = []
    hello = record["probe"].get("tls_hello", {})
    frames = dtls_hellos(capture)
    clients = [f for f in frames if 1 in f["tls.handshake.type"]]
    servers = [f for f in frames if 2 in f["tls.handshake.type"]]
    if not clients or not servers:
        return [f"tshark reads {len(clients)} ClientHellos, {len(servers)} ServerHellos"]
    client, server = clients[-1], servers[0]
    expected_ja4 = ja4_reference.library_form(client, "d")
    for key in ("ja4", "ja4_raw"):
        if hello.get(key) != expected_ja4[key]:
            problems.append(f"{key} {hello.get(key)} but the reference {expected_ja4[key]}")
    if hello.get("cipher") != server["tls.handshake.ciphersuite"][0]:
        problems.append(f"cipher {hello.get('cipher')} but tshark "
                        f"{server['tls.handshake.ciphersuite']}")
    ja3s, full = server["tls.handshake.ja3s"], server["tls.handshake.ja3s_full"]
    if [hello.get("ja3s")] != ja3s or hashlib.md5(full[0].encode()).hexdigest() != ja3s[0]:
        problems.append(f"JA3S {hello.get('ja3s')} but tshark {ja3s} ({full})")
    # The ClientHello's server name is the flow's "hostname".
    done = subprocess.run(["tshark", "-r", capture, "-d", "udp.port==4433,dtls", "-T", "fields",
                           "-E", "occurrence=f", "-e", "dtls.handshake.extensions_server_name",
                           "-Y", "dtls.handshake.extensions_server_name"],
                          capture_output=True, text=True, timeout=120)
    names = [line for line in done.stdout.splitlines() if line]
    if record["quon"].get("hostname") != (names[0] if names else None):
        problems.append(f"hostname {record['quon'].get('hostname')} but tshark's SNI {names}")
    certificate = record["probe"].get("tls_certificate", {})
    dns_names = tshark_dns_names(capture)
    if certificate.get("server_names") != (dns_names[0] if dns_names else None):
        problems.append(f"certificate names {certificate.get('server_names')} but tshark "
                        f"{dns_names}")
    return problems


def check(name, records, capture):
    problems = []
    stem = name[:-len(".pcap")]
    if len(records) != 1:
        problems.append(f"{len(records)} flows, expected one")
    else:
        record = records[0]
        protocol, named, certified, risks = EXPECTED.get(stem, ("?", False, False, set()))
        if record["quon"].get("proto") != protocol:
            problems.append(f"protocol {record['quon'].get('proto')}, expected {protocol}")
        if ("ja4" in record["probe"].get("tls_hello", {})) != named:
            problems.append(f"hello {record['probe'].get('tls_hello')}")
        if ("tls_certificate" in record["probe"]) != certified:
            problems.append(f"certificate {record['probe'].get('tls_certificate')}")
        for risk in risks:
            if risk not in record["probe"]["risks"]:
                problems.append(f"risk {risk} missing")
        if FATAL_ALERT in record["probe"]["risks"] and FATAL_ALERT not in risks:
            problems.append("fatal alert raised")
        if stem in REAL:
            with_data = capture_goldens.probe(capture, [v for setting in HELLO_DATA
                                                        for v in ("--set", setting)])
            problems += check_hellos(capture, json.loads(with_data[0]))
    for problem in problems:
        print(f"FAIL: {stem}: {problem}")
    return not problems


def main():
    return capture_goldens.test_main(CAPTURES, list(EXPECTED), check,
                                     fresh="DTLS_CAPTURE_DIR" in os.environ)


if __name__ == "__main__":
    sys.exit(main())
