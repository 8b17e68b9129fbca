#!/usr/bin/python3
"""The library's TLS names against Wireshark's value tables (tshark -G values).

Every cipher suite, extension type, supported group and signature algorithm
the library names is compared, upper-cased, with tshark's text for the same
code. The library keeps texts of its own in a few places; those are listed
below as reviewed differences, and the lists are exact: a new difference, or
one that has gone away, fails the test.
"""
import os
import re
import subprocess
import sys

BUILD = os.environ["ZOLT_BUILD_DIR"]
HELPER = os.path.join(BUILD, "tests", "helpers", "tls_names_helper")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import oracles  # noqa: E402

FIELDS = {
    "cipher": "tls.handshake.ciphersuite",
    "extension": "tls.handshake.extension.type",
    "group": "tls.handshake.extensions_supported_group",
    "signature": "tls.handshake.sig_hash_alg",
}


# Texts that stand for a range of codes; tshark names such codes one by one,
# or not at all, so they are not compared.
RANGE_LABELS = {"(GREASE)", "(Reserved)", "(Experimental/Private Use)", "PrivateUse"}

# Reviewed differences: the library keeps these texts of its own where
# tshark 4.0 writes another (the registry's later renames, draft names, the
# TLS 1.2 ECDSA pairs written without their curve).
DIFFERENT = {
    ("extension", 0x0022): ("delegated_credential", "delegated_credentials"),
    ("extension", 0x0028): ("Reserved", "Reserved (key_share)"),
    ("extension", 0x002E): ("Reserved", "Reserved (ticket_early_data_info)"),
    ("group", 0x0029): ("x448kyber768", "curveSM2"),
    ("signature", 0x0403): ("ecdsa_sha256", "ecdsa_secp256r1_sha256"),
    ("signature", 0x0503): ("ecdsa_sha384", "ecdsa_secp384r1_sha384"),
    ("signature", 0x0603): ("ecdsa_sha512", "ecdsa_secp521r1_sha512"),
    ("signature", 0x0804): ("rsa_pss_sha256", "rsa_pss_rsae_sha256"),
    ("signature", 0x0805): ("rsa_pss_sha384", "rsa_pss_rsae_sha384"),
    ("signature", 0x0806): ("rsa_pss_sha512", "rsa_pss_rsae_sha512"),
    ("signature", 0x0809): ("rsa_pss_rsae_sha256", "rsa_pss_pss_sha256"),
    ("signature", 0x080A): ("rsa_pss_rsae_sha384", "rsa_pss_pss_sha384"),
    ("signature", 0x080B): ("rsa_pss_rsae_sha512", "rsa_pss_pss_sha512"),
}

# Codes the library names and tshark 4.0 does not name at all.
UNNAMED_BY_TSHARK = {
    "extension": {0x1A, 0x1D, 0x1E, 0x1F, 0x20, 0x21, 0x24, 0x25, 0x26, 0x27, 0x3C, 0x3D,
                  0x3E, 0xFD00, 0xFE0D},
    "group": {0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x2A},
    "signature": {0x0200, 0x0202, 0x0300, 0x0400, 0x0402, 0x0500, 0x0502, 0x0600, 0x0602,
                  0x080C, 0x080D, 0x080E, 0x080F, 0xEE01, 0xEE02, 0xEE03},
    "cipher": set(),
}


def tshark_tables():
    out = subprocess.run(["tshark", "-G", "values"], capture_output=True, text=True, check=True).stdout
    tables = {name: {} for name in FIELDS}
    wanted = {field: name for name, field in FIELDS.items()}
    for line in out.splitlines():
        parts = line.split("\t")
        if len(parts) >= 4 and parts[0] == "V" and parts[1] in wanted:
            tables[wanted[parts[1]]][int(parts[2], 0)] = parts[3]
    return tables


def main():
    if not os.path.exists(HELPER):
        print("SKIP: %s not built" % HELPER)
        return 77
    oracles.require("tshark")
    theirs = tshark_tables()
    ours = {name: {} for name in FIELDS}
    for line in subprocess.run([HELPER], capture_output=True, text=True, check=True).stdout.splitlines():
        table, code, name = line.split("\t")
        ours[table][int(code)] = name
    failures, differences = [], {name: 0 for name in FIELDS}
    for table in FIELDS:
        for code, name in sorted(ours[table].items()):
            if name in RANGE_LABELS or name.startswith("TLS_CIPHER_GREASE_RESERVED_"):
                continue
            other = theirs[table].get(code)
            if other is None:
                if code in UNNAMED_BY_TSHARK[table]:
                    differences[table] += 1
                else:
                    failures.append("%s 0x%04X: %r, which tshark does not name" % (table, code, name))
            elif other.upper() != name.upper():
                if DIFFERENT.get((table, code)) == (name, other):
                    differences[table] += 1
                else:
                    failures.append("%s 0x%04X: ours %r, tshark %r" % (table, code, name, other))
    # Every reviewed difference must still be one, so the lists stay exact.
    for (table, code), (name, other) in DIFFERENT.items():
        if ours[table].get(code) != name or theirs[table].get(code) != other:
            failures.append("reviewed difference %s 0x%04X no longer holds" % (table, code))
    for table, codes in UNNAMED_BY_TSHARK.items():
        for code in codes:
            if code not in ours[table] or code in theirs[table]:
                failures.append("%s 0x%04X is no longer named by us only" % (table, code))
    # Every cipher suite the library names is one tshark names the same way.
    named_ciphers = [c for c, n in ours["cipher"].items() if not n.startswith("TLS_CIPHER_GREASE")]
    if len(named_ciphers) != 346:
        failures.append("%d named cipher suites, expected 346" % len(named_ciphers))
    for code in named_ciphers:
        if ours["cipher"][code] != theirs["cipher"].get(code, "").upper():
            failures.append("cipher 0x%04X differs from tshark" % code)
    for table in FIELDS:
        print("%-10s %5d codes named, %3d reviewed differences" % (table, len(ours[table]), differences[table]))
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
