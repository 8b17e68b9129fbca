#!/usr/bin/python3
"""Writes the certificates and keys that make_captures.sh serves, with
validity dates fixed to the day or relative to the time of the capture:

    make_certificates.py FOLDER NOW

NOW is the capture time in seconds since 1970. For each NAME below it
writes NAME.pem (the server's chain, server certificate first), the
same split into NAME.leaf.pem and NAME.rest.pem, and NAME.key; `names.txt` lists "NAME SNI" lines in the order to capture."""

import datetime
import ipaddress
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa
from cryptography.x509.oid import NameOID

DAY = datetime.timedelta(days=1)


def name(*attributes):
    return x509.Name([x509.NameAttribute(oid, value) for oid, value in attributes])


def make(subject, issuer, issuer_key, key, not_before, not_after, alt_names=None, ca=False):
    builder = (x509.CertificateBuilder().subject_name(subject).issuer_name(issuer)
               .public_key(key.public_key()).serial_number(x509.random_serial_number())
               .not_valid_before(not_before).not_valid_after(not_after)
               .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
    if alt_names:
        builder = builder.add_extension(x509.SubjectAlternativeName(alt_names), critical=False)
    return builder.sign(issuer_key, hashes.SHA256())


def write(folder, stem, key, chain):
    with open(os.path.join(folder, stem + ".key"), "wb") as out:
        out.write(key.private_bytes(serialization.Encoding.PEM,
                                    serialization.PrivateFormat.PKCS8,
                                    serialization.NoEncryption()))
    pem = [certificate.public_bytes(serialization.Encoding.PEM) for certificate in chain]
    for suffix, certificates in ((".pem", pem), (".leaf.pem", pem[:1]), (".rest.pem", pem[1:])):
        with open(os.path.join(folder, stem + suffix), "wb") as out:
            out.writelines(certificates)


def main():
    folder, now = sys.argv[1], datetime.datetime.fromtimestamp(int(sys.argv[2]),
                                                                datetime.timezone.utc)
    # Whole seconds: UTCTime has no fractions.
    now = now.replace(microsecond=0)
    usual = (now - 30 * DAY, now + 365 * DAY)
    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca_name = name((NameOID.COUNTRY_NAME, "US"), (NameOID.ORGANIZATION_NAME, "Zolt Test"),
                   (NameOID.COMMON_NAME, "Zolt Test CA"))
    ca = make(ca_name, ca_name, ca_key, ca_key, now - 60 * DAY, now + 3000 * DAY, ca=True)

    def dns(*names):
        return [x509.DNSName(n) for n in names]

    def signed(stem, sni, subject, validity=usual, alt_names=None):
        key = ec.generate_private_key(ec.SECP256R1())
        certificate = make(subject, ca_name, ca_key, key, *validity, alt_names or dns(sni))
        write(folder, stem, key, [certificate, ca])
        return f"{stem} {sni}\n"

    def host(common_name, organisation="Example Org"):
        return name((NameOID.COUNTRY_NAME, "US"), (NameOID.ORGANIZATION_NAME, organisation),
                    (NameOID.COMMON_NAME, common_name))

    lines = []
    # Self-signed, with two DNS names and an address.
    key = ec.generate_private_key(ec.SECP256R1())
    portal = host("portal.example.test")
    write(folder, "selfsigned", key,
          [make(portal, portal, key, key, *usual,
                dns("a.test", "b.test") + [x509.IPAddress(ipaddress.ip_address("192.0.2.1"))])])
    lines.append("selfsigned a.test\n")
    lines.append(signed("ca_signed", "signed.example.test", host("signed.example.test")))
    start_2023 = datetime.datetime(2023, 1, 1, tzinfo=datetime.timezone.utc)
    lines.append(signed("long_2023", "long.example.test", host("long.example.test"),
                        (start_2023, start_2023 + 825 * DAY)))
    start_2019 = datetime.datetime(2019, 6, 1, tzinfo=datetime.timezone.utc)
    lines.append(signed("long_2019", "old.example.test", host("old.example.test"),
                        (start_2019, start_2019 + 825 * DAY)))
    lines.append(signed("expired", "expired.example.test", host("expired.example.test"),
                        (now - 90 * DAY, now - DAY)))
    lines.append(signed("expiring", "expiring.example.test", host("expiring.example.test"),
                        (now - 80 * DAY, now + 10 * DAY)))
    # The name check: the client asks for app.example.test.
    lines.append(signed("wildcard", "app.example.test", host("wildcard.example.test"),
                        alt_names=dns("*.example.test")))
    lines.append(signed("plain_name", "app.example.test", host("plain.example.test"),
                        alt_names=dns("example.test")))
    # An organisation name holding a BEL byte (0x07).
    lines.append(signed("bell", "bell.example.test", host("bell.example.test", "Bell\x07Org")))
    # A certificate-name fragment of a built-in service in the subject.
    lines.append(signed("fragment", "edge.example.test",
                        host("edge.example.test", "Cloudflare")))
    # A chain of three 2048-bit RSA certificates: its Certificate message
    # takes several TCP segments.
    middle_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    leaf_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    top_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    top_name = name((NameOID.ORGANIZATION_NAME, "Zolt Test"), (NameOID.COMMON_NAME, "Zolt Root"))
    middle_name = name((NameOID.ORGANIZATION_NAME, "Zolt Test"),
                       (NameOID.ORGANIZATIONAL_UNIT_NAME, "Issuing"),
                       (NameOID.COMMON_NAME, "Zolt Issuing CA"))
    top = make(top_name, top_name, top_key, top_key, now - 60 * DAY, now + 3000 * DAY, ca=True)
    middle = make(middle_name, top_name, top_key, middle_key, now - 60 * DAY, now + 2000 * DAY,
                  ca=True)
    leaf_name = name((NameOID.COUNTRY_NAME, "DE"), (NameOID.STATE_OR_PROVINCE_NAME, "Berlin"),
                     (NameOID.LOCALITY_NAME, "Berlin"), (NameOID.ORGANIZATION_NAME, "Example Org"),
                     (NameOID.ORGANIZATIONAL_UNIT_NAME, "Web"),
                     (NameOID.COMMON_NAME, "chain.example.test"))
    leaf = make(leaf_name, middle_name, middle_key, leaf_key, *usual,
                dns("chain.example.test", "www.chain.example.test"))
    write(folder, "chain", leaf_key, [leaf, middle, top])
    lines.append("chain chain.example.test\n")
    with open(os.path.join(folder, "names.txt"), "w") as out:
        out.writelines(lines)


if __name__ == "__main__":
    main()
