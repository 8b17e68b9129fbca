#!/usr/bin/python3
"""The pcap probe on the server-certificate captures
(tls_certificate_captures/, made by make_captures.sh there):

- its flow records against the golden files (<name>.json); after a reviewed
  change `tls_certificate_probe_test.py --update` rewrites them;
- what the library kept of the first certificate of the Certificate message
  against the certificate itself, taken from the capture by tshark and read
  by openssl: issuer and subject names (`-nameopt sep_comma_plus_space`,
  less any attribute holding a byte outside 0x20..0x7E), the SHA-1
  fingerprint, the validity dates, and the subjectAltName entries in
  certificate order (tshark's x509ce.dNSName and its address fields);
- the certificate risks each case must raise, with their texts, and no
  other certificate risk;
- the lists: the self-signed certificate's fingerprint in a malicious
  certificate list, its issuer as a trusted issuer.

TLS_CERTIFICATE_CAPTURE_DIR points the checks at freshly made captures (the
golden files are then not compared). Without tshark or openssl only the
golden files are compared, and a NOTE line says so; fresh captures then
skip the test."""

import datetime
import json
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import capture_goldens  # noqa: E402
import oracles  # noqa: E402

SOURCE = os.environ.get("ZOLT_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..")))
COMMITTED = os.path.join(SOURCE, "tests", "quon", "protocols", "tls_certificate_captures")
CAPTURES = os.environ.get("TLS_CERTIFICATE_CAPTURE_DIR") or COMMITTED

SELFSIGNED = 6
EXPIRED = 9
MISMATCH = 10
MALICIOUS_SHA1 = 29
TOO_LONG = 32
SUSPICIOUS_EXTENSION = 33
INVALID_CHARACTERS = 39
ABOUT_TO_EXPIRE = 41
CERTIFICATE_RISKS = {SELFSIGNED, EXPIRED, MISMATCH, MALICIOUS_SHA1, TOO_LONG,
                     SUSPICIOUS_EXTENSION, INVALID_CHARACTERS, ABOUT_TO_EXPIRE}

# The name mismatch compares the certificate's names with the ClientHello's
# server name (app.example.test for plain_name). The other risks follow
# from openssl's reading of the certificate.
MISMATCHES = {"plain_name": "app.example.test vs example.test"}


def openssl_reading(der):
    """Names, SHA-1 and dates of a DER certificate as openssl prints them."""
    done = subprocess.run(
        ["openssl", "x509", "-inform", "DER", "-noout", "-issuer", "-subject", "-nameopt",
         "sep_comma_plus_space", "-fingerprint", "-sha1", "-dates"],
        input=der, capture_output=True, timeout=60, check=True)
    fields = {}
    for line in done.stdout.decode("latin-1").splitlines():
        key, _, value = line.partition("=")
        fields[key.strip()] = value.strip()

    def printable_attributes(dn):
        return ", ".join(a for a in dn.split(", ") if all(0x20 <= ord(c) <= 0x7E for c in a))

    def seconds(text):
        moment = datetime.datetime.strptime(text, "%b %d %H:%M:%S %Y GMT")
        return int(moment.replace(tzinfo=datetime.timezone.utc).timestamp())

    return {
        "issuer": printable_attributes(fields["issuer"]),
        "subject": printable_attributes(fields["subject"]),
        "sha1": fields["sha1 Fingerprint"].replace(":", ""),
        "not_before": seconds(fields["notBefore"]),
        "not_after": seconds(fields["notAfter"]),
    }


# The alternative names, as tshark 4.0 names their fields (older versions
# call an address x509ce.iPAddress).
ALT_NAME_FIELDS = ("x509ce.dNSName", "x509ce.rfc822Name", "x509ce.iPAddress",
                   "x509ce.IPAddress.ipv4", "x509ce.IPAddress.ipv6")


def tshark_certificates(capture):
    """For each Certificate message from the server, in capture order: the
    first certificate's DER bytes and its alternative names in order."""
    done = subprocess.run(["tshark", "-r", capture, "-T", "pdml", "-Y", "tls.handshake.type == 11"],
                          capture_output=True, timeout=120, check=True)
    found = []
    for packet in ElementTree.fromstring(done.stdout).iter("packet"):
        first = next((f for f in packet.iter("field")
                      if f.get("name") == "tls.handshake.certificate"), None)
        if first is None:
            continue
        names = []
        for field in first.iter("field"):
            if field.get("name") in ALT_NAME_FIELDS:
                names.append(field.get("show"))
        found.append((bytes.fromhex(first.get("value")), ",".join(names)))
    return found


def date_text(seconds):
    return datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc).strftime(
        "%d/%b/%Y %H:%M:%S")


def capture_time(capture):
    """The time of the certificate's packet, in whole seconds."""
    done = subprocess.run(["tshark", "-r", capture, "-Y", "tls.handshake.type == 11", "-T",
                           "fields", "-e", "frame.time_epoch"],
                          capture_output=True, text=True, timeout=120, check=True)
    return int(float(done.stdout.split()[0]))


def expected_risks(name, cert, now, record):
    risks = {}
    if cert["issuer"] == cert["subject"]:
        risks[SELFSIGNED] = cert["subject"]
    # Certificates issued from September 2020 on should last at most 398 days.
    lasts = cert["not_after"] - cert["not_before"]
    if cert["not_before"] > 1598918400 and lasts > 398 * 86400:
        risks[TOO_LONG] = f"TLS Cert lasts {lasts // 86400} days"
    dates = f"{date_text(cert['not_before'])} - {date_text(cert['not_after'])}"
    if now < cert["not_before"] or now > cert["not_after"]:
        risks[EXPIRED] = dates
    elif cert["not_after"] - 30 * 86400 < now:
        risks[ABOUT_TO_EXPIRE] = dates
    if name in MISMATCHES:
        risks[MISMATCH] = MISMATCHES[name]
    return risks


def check_record(name, record, cert, names, now):
    problems = []
    kept = record["probe"].get("tls_certificate", {})
    wanted = {"issuer_dn": cert["issuer"], "subject_dn": cert["subject"], "sha1": cert["sha1"],
              "not_before": cert["not_before"], "not_after": cert["not_after"],
              "server_names": names}
    if not names:
        del wanted["server_names"]
    if kept != wanted:
        problems.append(f"certificate {kept}, openssl and tshark {wanted}")
    risks = {int(k): v for k, v in record["probe"]["risks"].items() if int(k) in CERTIFICATE_RISKS}
    expected = expected_risks(name, cert, now, record)
    if risks != expected:
        problems.append(f"risks {risks}, expected {expected}")
    return problems


def check(name, records, capture):
    stem = name[:-len(".pcap")]
    certificates = tshark_certificates(capture)
    problems = []
    if len(certificates) != len(records):
        problems.append(f"{len(records)} flows, {len(certificates)} certificate messages")
    now = capture_time(capture)
    for record, (der, names) in zip(records, certificates):
        problems += check_record(stem, record, openssl_reading(der), names, now)
    protocols = [(r["quon"]["proto"], r["quon"]["confidence"]) for r in records]
    if stem == "fragment":
        if protocols != [("TLS.Cloudflare", {"6": "DPI"}), ("TLS.Cloudflare", {"5": "DPI (cache)"})]:
            problems.append(f"protocols {protocols}: not by subject, then by cache")
    elif any(proto != "TLS" for proto, _ in protocols):
        problems.append(f"protocols {protocols}")
    # The two long-lived certificates by name, beside the general rule above.
    if stem == "long_2023" and records[0]["probe"]["risks"].get(str(TOO_LONG)) != \
            "TLS Cert lasts 825 days":
        problems.append("no \"TLS Cert lasts 825 days\"")
    if stem == "long_2019" and str(TOO_LONG) in records[0]["probe"]["risks"]:
        problems.append("a certificate of 2019 lasts too long")
    if stem == "chain":
        done = subprocess.run(["tshark", "-r", capture, "-Y", "tls.handshake.type == 11", "-T",
                               "fields", "-e", "tcp.segment.count"],
                              capture_output=True, text=True, timeout=120, check=True)
        segments = int(done.stdout.split()[0] or 0) if done.stdout.split() else 0
        if segments < 2:
            problems.append(f"the certificate message took {segments} segments")
    for problem in problems:
        print(f"FAIL: {stem}: {problem}")
    return not problems


def probe_with(capture, *options):
    done = subprocess.run([capture_goldens.PROBE, *options, capture], capture_output=True,
                          text=True, timeout=120)
    if done.returncode != 0 or "Sanitizer" in done.stderr or "runtime error" in done.stderr:
        raise RuntimeError(f"{capture}: probe failed: {done.stderr}")
    return [json.loads(line) for line in done.stdout.splitlines() if line.startswith("{")]


def check_lists():
    """The malicious-certificate list and the trusted issuers on the
    self-signed capture."""
    capture = os.path.join(CAPTURES, "selfsigned.pcap")
    cert = openssl_reading(tshark_certificates(capture)[0][0])
    problems = []
    with tempfile.TemporaryDirectory() as scratch:
        listed = os.path.join(scratch, "certificates.list")
        with open(listed, "w") as out:
            out.write(f"# the self-signed fixture\n{cert['sha1'].lower()}\n")
        risks = probe_with(capture, "--cert-sha1-list", listed)[0]["probe"]["risks"]
        if risks.get(str(MALICIOUS_SHA1)) != cert["sha1"]:
            problems.append(f"listed fingerprint: risks {risks}")
        rules = os.path.join(scratch, "protocols.txt")
        with open(rules, "w") as out:
            out.write(f"trusted_issuer_dn:{cert['issuer']}\n")
        risks = probe_with(capture, "--protocols", rules)[0]["probe"]["risks"]
        if str(SELFSIGNED) in risks:
            problems.append(f"trusted issuer still self-signed: {risks}")
    for problem in problems:
        print(f"FAIL: lists: {problem}")
    return len(problems)


def main():
    if not os.path.exists(capture_goldens.PROBE):
        print(f"SKIP: no probe at {capture_goldens.PROBE}")
        return 77
    update = "--update" in sys.argv
    fresh = CAPTURES != COMMITTED
    # Fresh captures have no goldens: the certificate checks are the test.
    if fresh:
        oracles.require("tshark", "openssl")
    oracle = oracles.optional("tshark", "openssl")
    failures = capture_goldens.run(CAPTURES, check if oracle else None, update=update,
                                   goldens=not fresh)
    if oracle:
        failures += check_lists()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
