#!/usr/bin/python3
"""The crypto facade against independent implementations.

Every value of hkdf_vectors.tsv is recomputed with Python's cryptography
package and with `openssl kdf` (HKDF, and TLS13-KDF for the labels) and must
equal both the published value and what the library gives (through
crypto_helper). Random AES-128-GCM packets sealed by cryptography's AESGCM are
opened by the library, and the RFC 9001 header-protection mask is compared
with cryptography's AES-ECB.

Exit 77 (skipped) when cryptography is missing. Without openssl the
published values, cryptography and the library are still compared, and a
NOTE line says the openssl comparison was skipped.
"""

import os
import random
import shutil
import struct
import subprocess
import sys

try:
    from cryptography.hazmat.primitives import hashes, hmac
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    from cryptography.hazmat.primitives.ciphers.aead import AESGCM
    from cryptography.hazmat.primitives.kdf.hkdf import HKDFExpand
except ImportError:
    print("python3-cryptography is not installed; skipping")
    sys.exit(77)

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
import oracles  # noqa: E402

BUILD_DIR = os.environ.get("ZOLT_BUILD_DIR", "build/asan")
HELPER = os.path.join(BUILD_DIR, "tests/helpers/crypto_helper")
OPENSSL = shutil.which("openssl")


def unhex(text):
    return b"" if text == "-" else bytes.fromhex(text)


def hexor(data):
    return data.hex() if data else "-"


def read_vectors():
    rows = []
    with open(os.path.join(HERE, "hkdf_vectors.tsv"), encoding="utf-8") as file:
        for line in file:
            if line.startswith("#") or not line.strip():
                continue
            name, operation, key, data, length, expected = line.rstrip("\n").split("\t")
            rows.append((name, operation, key, data, int(length), expected))
    return rows


def hkdf_label(label, length):
    full = b"tls13 " + label.encode()
    return struct.pack(">HB", length, len(full)) + full + b"\x00"


def python_value(operation, key, data, length):
    if operation == "extract":
        mac = hmac.HMAC(unhex(key), hashes.SHA256())
        mac.update(unhex(data))
        return mac.finalize().hex()
    info = unhex(data) if operation == "expand" else hkdf_label(data, length)
    return HKDFExpand(hashes.SHA256(), length, info).derive(unhex(key)).hex()


def openssl_value(operation, key, data, length):
    options = ["digest:SHA256"]
    if operation == "extract":
        kdf = "HKDF"
        options += ["mode:EXTRACT_ONLY", "hexkey:" + data]
        if key != "-":
            options.append("hexsalt:" + key)
    elif operation == "expand":
        kdf = "HKDF"
        options += ["mode:EXPAND_ONLY", "hexkey:" + key]
        if data != "-":
            options.append("hexinfo:" + data)
    else:
        # OpenSSL builds the HkdfLabel itself here: an independent encoding.
        kdf = "TLS13-KDF"
        options += ["mode:EXPAND_ONLY", "hexkey:" + key, "prefix:tls13 ", "label:" + data]
    command = [OPENSSL, "kdf", "-keylen", str(length)]
    for option in options:
        command += ["-kdfopt", option]
    output = subprocess.run(command + [kdf], check=True, capture_output=True, text=True).stdout
    return output.strip().replace(":", "").lower()


def run_helper(commands):
    result = subprocess.run([HELPER], input="\n".join(commands) + "\n", check=True,
                            capture_output=True, text=True)
    answers = result.stdout.splitlines()
    if len(answers) != len(commands):
        raise SystemExit("crypto_helper answered %d of %d commands" % (len(answers), len(commands)))
    return answers


def check_vectors(failures, with_openssl):
    rows = read_vectors()
    commands = []
    for _, operation, key, data, length, _ in rows:
        if operation == "label":
            commands.append("label %s %s %d" % (key, data.encode().hex(), length))
        else:
            commands.append("%s %s %s %d" % (operation, key, data, length))
    library = run_helper(commands)
    for (name, operation, key, data, length, expected), ours in zip(rows, library):
        sources = [("cryptography", python_value(operation, key, data, length)),
                   ("library", ours)]
        if with_openssl:
            sources.append(("openssl kdf", openssl_value(operation, key, data, length)))
        for source, value in sources:
            if value != expected:
                failures.append("%s: %s gives %s, published %s" % (name, source, value, expected))
    return len(rows)


def check_header_protection(failures):
    hp = bytes.fromhex("9f50449e04a0e810283a1e9933adedd2")
    sample = bytes.fromhex("d1b1c98dd7689fb8ec11d242b123dc9b")
    encryptor = Cipher(algorithms.AES(hp), modes.ECB()).encryptor()
    mask = (encryptor.update(sample) + encryptor.finalize()).hex()
    ours = run_helper(["ecb %s %s" % (hp.hex(), sample.hex())])[0]
    if not mask.startswith("437b9aec36") or ours != mask:
        failures.append("header-protection mask: cryptography %s, library %s" % (mask, ours))


def check_random_gcm(failures, count=80):
    generator = random.Random(9001)
    cases = []
    commands = []
    for index in range(count):
        key = generator.randbytes(16)
        iv = generator.randbytes(12)
        aad = generator.randbytes(generator.choice([0, 1, 16, 20, 47, 255, 256]))
        plaintext = generator.randbytes(generator.randint(1, 1500))
        sealed = AESGCM(key).encrypt(iv, plaintext, aad)
        ciphertext, tag = sealed[:-16], sealed[-16:]
        # Every other packet travels with one flipped tag bit.
        forged = index % 2 == 1
        if forged:
            tag = bytes([tag[0] ^ 0x80]) + tag[1:]
        cases.append((plaintext, forged))
        commands.append("gcm %s %s %s %s %s" % (key.hex(), iv.hex(), hexor(aad), ciphertext.hex(),
                                                tag.hex()))
    for index, ((plaintext, forged), answer) in enumerate(zip(cases, run_helper(commands))):
        expected = "%s %d" % (plaintext.hex(), -18 if forged else 0)
        if answer != expected:
            failures.append("random GCM case %d: library answered %.60s..." % (index, answer))
    return count


def main():
    with_openssl = oracles.optional("openssl", checked="published values, cryptography")
    if not os.access(HELPER, os.X_OK):
        print("crypto_helper not built at %s" % HELPER)
        return 1
    failures = []
    vectors = check_vectors(failures, with_openssl)
    check_header_protection(failures)
    packets = check_random_gcm(failures)
    for failure in failures:
        print("FAIL", failure)
    print("%d HKDF values x %d sources, header-protection mask, %d random GCM packets: %s"
          % (vectors, 3 if with_openssl else 2, packets, "FAILED" if failures else "ok"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
