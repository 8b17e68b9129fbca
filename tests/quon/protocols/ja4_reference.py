"""The JA4 client fingerprint of a ClientHello, from tshark's fields, written
from the published description of the JA4 format (FoxIO):

  a: protocol (t TCP, q QUIC, d DTLS), the two version characters of the
     highest supported_versions value (else the hello's version), 'd' when
     the hello names a server (SNI) else 'i', the number of suites and of
     extensions (GREASE left out, SNI and ALPN counted) as two digits each
     (at most 99), the first and last character of the first ALPN value
     ("00" without ALPN; the hex digits of the first and last byte when
     either character is not alphanumeric);
  b: the first 12 hex digits of the SHA-256 of the sorted suites as 4-digit
     hex joined by ',' ("000000000000" without suites);
  c: the same of the sorted extensions without SNI and ALPN, followed by
     '_' and the signature algorithms in hello order when there are any
     ("000000000000" when nothing is left to hash).

The library departs from it in three places, by design:
  - 'i' also when the SNI is an address literal;
  - ALPN characters as they are, without the hex form;
  - an empty extension text with extensions counted hashes the empty text.
library_form() applies exactly these, and the library's own variant without
ephemeral extensions and the groups' hash that follows it (tlsfp).
"""

import hashlib
import ipaddress
import subprocess

GREASE = {0x0A0A + 0x1010 * i for i in range(16)}
EPHEMERAL = {21, 35, 41, 42, 44, 45}
VERSIONS = {0x0304: "13", 0x0303: "12", 0x0302: "11", 0x0301: "10", 0x0300: "s3",
            0x0002: "s2", 0xFEFF: "d1", 0xFEFD: "d2", 0xFEFC: "d3"}

FIELDS = ["tls.handshake.type", "tls.handshake.version", "tls.handshake.ciphersuite",
          "tls.handshake.extension.type", "tls.handshake.sig_hash_alg",
          "tls.handshake.extensions.supported_version", "tls.handshake.extensions_server_name",
          "tls.handshake.extensions_alpn_str", "tls.handshake.extensions_supported_group",
          "tls.handshake.extensions_key_share_group", "tls.handshake.ja3s",
          "tls.handshake.ja3s_full"]
TEXT_FIELDS = {"tls.handshake.extensions_server_name", "tls.handshake.extensions_alpn_str",
               "tls.handshake.ja3s", "tls.handshake.ja3s_full"}


def hellos(capture, server_port, extra=()):
    """One dict of field lists per frame that carries a ClientHello or a
    ServerHello ("tls.handshake.type" lists the frame's message types);
    `extra` names further numeric fields to read."""
    fields = FIELDS + list(extra)
    command = ["tshark", "-r", capture, "-d", f"tcp.port=={server_port},tls",
               "-Y", "tls.handshake.type == 1 || tls.handshake.type == 2", "-T", "fields",
               "-E", "separator=\t", "-E", "occurrence=a", "-E", "aggregator=\x1f"]
    for field in fields:
        command += ["-e", field]
    done = subprocess.run(command, capture_output=True, text=True, timeout=120)
    out = []
    for line in done.stdout.splitlines():
        values = (line.split("\t") + [""] * len(fields))[:len(fields)]
        frame = {}
        for field, value in zip(fields, values):
            items = value.split("\x1f") if value else []
            frame[field] = items if field in TEXT_FIELDS else [int(v, 0) for v in items]
        out.append(frame)
    return out


def short_hash(text):
    return hashlib.sha256(text.encode()).hexdigest()[:12]


def hex_list(values):
    return ",".join(f"{v:04x}" for v in values)


def parts(frame, transport="t", library=False, drop=frozenset()):
    """(prefix, suite text, extension text, suite hash, extension hash) of
    the ClientHello in a frame of hellos(). `drop`: extension types left
    out of the text and the count (the library's variant)."""
    suites = [v for v in frame["tls.handshake.ciphersuite"] if v not in GREASE]
    extensions = [v for v in frame["tls.handshake.extension.type"]
                  if v not in GREASE and v not in drop]
    versions = [v for v in frame["tls.handshake.extensions.supported_version"] if v not in GREASE]
    hello_version = frame["tls.handshake.version"][0]
    if library:
        # DTLS versions rank in protocol order, TLS by value.
        rank = lambda v: 0x10000 + 0xFFFF - v if v >= 0xFE00 else v
        version = max([hello_version] + versions, key=rank)
    else:
        version = max(versions) if versions else hello_version
    names = frame["tls.handshake.extensions_server_name"]
    named = bool(names)
    if library and named:
        try:
            ipaddress.ip_address(names[0])
            named = False
        except ValueError:
            pass
    alpns = frame["tls.handshake.extensions_alpn_str"]
    if not alpns or not alpns[0]:
        alpn = "00"
    else:
        first, last = alpns[0][0], alpns[0][-1]
        if not library and not (first.isascii() and first.isalnum() and
                                last.isascii() and last.isalnum()):
            raw = alpns[0].encode()
            alpn = f"{raw[0]:02x}"[0] + f"{raw[-1]:02x}"[1]
        else:
            alpn = first + last
    prefix = (f"{transport}{VERSIONS.get(version, '00')}{'d' if named else 'i'}"
              f"{min(len(suites), 99):02d}{min(len(extensions), 99):02d}{alpn}")
    suite_text = hex_list(sorted(suites))
    extension_text = hex_list(sorted(v for v in extensions if v not in (0x0000, 0x0010)))
    signatures = frame["tls.handshake.sig_hash_alg"]
    if signatures:
        extension_text += "_" + hex_list(signatures)
    suite_hash = short_hash(suite_text) if suites else "000000000000"
    if library:
        extension_hash = short_hash(extension_text) if extensions else "000000000000"
    else:
        extension_hash = short_hash(extension_text) if extension_text else "000000000000"
    return prefix, suite_text, extension_text, suite_hash, extension_hash


def ja4(frame, transport="t"):
    """(JA4, raw JA4) by the published definition."""
    prefix, suite_text, extension_text, suite_hash, extension_hash = parts(frame, transport)
    return (f"{prefix}_{suite_hash}_{extension_hash}",
            f"{prefix}_{suite_text}_{extension_text}")


def library_form(frame, transport="t"):
    """The library's JA4, raw form, variant without ephemeral extensions and
    tlsfp, by the definition above with the library's three departures."""
    prefix, suite_text, extension_text, suite_hash, extension_hash = parts(
        frame, transport, library=True)
    stable = parts(frame, transport, library=True, drop=EPHEMERAL)
    no_ephemeral = f"{stable[0]}_{stable[3]}_{stable[4]}"
    groups = sorted(v for v in frame["tls.handshake.extensions_supported_group"]
                    if v not in GREASE)
    tlsfp = no_ephemeral + (f"_{short_hash(hex_list(groups))}" if groups else "")
    return {"ja4": f"{prefix}_{suite_hash}_{extension_hash}",
            "ja4_raw": f"{prefix}_{suite_text}_{extension_text}",
            "ja4_no_ephemeral": no_ephemeral, "tlsfp": tlsfp}


def published_example():
    """The example of the published definition, as tshark would list it."""
    frame = {
        "tls.handshake.version": [0x0303],
        "tls.handshake.ciphersuite": [0x1301, 0x1302, 0x1303, 0xC02B, 0xC02F, 0xC02C, 0xC030,
                                      0xCCA9, 0xCCA8, 0xC013, 0xC014, 0x009C, 0x009D, 0x002F,
                                      0x0035],
        "tls.handshake.extension.type": [0x0000, 0x0005, 0x000A, 0x000B, 0x000D, 0x0010, 0x0012,
                                         0x0015, 0x0017, 0x001B, 0x0023, 0x002B, 0x002D,
                                         0x0033, 0x4469, 0xFF01],
        "tls.handshake.sig_hash_alg": [0x0403, 0x0804, 0x0401, 0x0503, 0x0805, 0x0501, 0x0806,
                                       0x0601],
        "tls.handshake.extensions.supported_version": [0x0304, 0x0303],
        "tls.handshake.extensions_server_name": ["example.org"],
        "tls.handshake.extensions_alpn_str": ["h2", "http/1.1"],
        "tls.handshake.extensions_supported_group": [],
    }
    return frame


if __name__ == "__main__":
    # The script against the published example itself.
    hashed, raw = ja4(published_example())
    assert hashed == "t13d1516h2_8daaf6152771_e5627efa2ab1", hashed
    assert raw == ("t13d1516h2_002f,0035,009c,009d,1301,1302,1303,c013,c014,c02b,c02c,c02f,"
                   "c030,cca8,cca9_0005,000a,000b,000d,0012,0015,0017,001b,0023,002b,002d,"
                   "0033,4469,ff01_0403,0804,0401,0503,0805,0501,0806,0601"), raw
    print("published example: ok")
