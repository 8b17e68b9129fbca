#!/usr/bin/python3
"""The "tls" block of the flow records on the TLS captures (tls_captures/,
tls_certificate_captures/ and, where it exists, dtls_captures/), written by
the pcap probe with tls metadata.ja_data and max_num_blocks_to_analyze set,
once without and once with tls_blocks_show_timing:

- every record parses with Python's json module, which here refuses
  duplicate keys, and with jq to the same value;
- "fingerprint", "notbefore" and "notafter" against openssl's reading of
  the server's first certificate (taken from the capture by tshark):
  `openssl x509 -noout -fingerprint -sha1` and `-dates` as UTC
  "%Y-%m-%d %H:%M:%S";
- "version" and "cipher" against tshark's ServerHello: the version chosen
  (supported_versions, else the hello's) and the suite's name, upper-cased;
- "ja4" and "tlsfp" against ja4_reference.py, "ja3s" against tshark;
- "tls_blocks" against the probe's own list of the recorded blocks, gaps
  included with timing, and that list against tshark's record and
  handshake types and lengths per direction (the check of
  tls_probe_test.py, which already runs it on tls_captures/);
- the "client_data" and "server_data" lists against tshark's lists of the
  two hellos, named by the library's name tables (tls_names_helper --all,
  whose names tls_names_test.py holds against tshark's) and the three
  point-format names.

The DTLS captures are only parsed here: the record checks read TLS over TCP.
Without jq, tshark or openssl the test skips (77): they are what it checks
against.
"""

import concurrent.futures
import datetime
import functools
import glob
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "lib"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
import ja4_reference  # noqa: E402
import oracles  # noqa: E402
import serializer_check  # noqa: E402
import tls_certificate_probe_test as certificates  # noqa: E402
import tls_probe_test  # noqa: E402

BUILD = os.environ.get("ZOLT_BUILD_DIR", "")
PROBE = os.path.join(BUILD, "tests", "tools", "quon_pcap_probe")
NAMES_HELPER = os.path.join(BUILD, "tests", "helpers", "tls_names_helper")
FOLDERS = ("tls_captures", "tls_certificate_captures", "dtls_captures")
SETTINGS = ("tls:metadata.ja_data=1", "tls:max_num_blocks_to_analyze=64",
            "packets_limit_per_flow=255")
TIMING = "tls:tls_blocks_show_timing=1"

# The block list's numeric names, by the library's block codes.
BLOCK_NAMES = {1: "20", 2: "21", 3: "22:0", 4: "22:1", 5: "22:2", 6: "22:4", 7: "22:8",
               8: "22:11", 9: "22:12", 10: "22:13", 11: "22:14", 12: "22:15", 13: "22:16",
               14: "22:20", 15: "23", 16: "24"}
BLOCK_CODES = {name: code for code, name in BLOCK_NAMES.items()}
VERSION_NAMES = {0x0300: "SSLv3", 0x0301: "TLSv1", 0x0302: "TLSv1.1", 0x0303: "TLSv1.2",
                 0x0304: "TLSv1.3"}
POINT_FORMATS = {0: "uncompressed", 1: "ansiX962_compressed_prime",
                 2: "ansiX962_compressed_char2"}
GREASE = ja4_reference.GREASE
EXTRA_FIELDS = ("tls.handshake.extensions_ec_point_format", "tcp.srcport")


def probe_lines(capture, *settings):
    command = [PROBE]
    for setting in settings:
        command += ["--set", setting]
    done = subprocess.run(command + [capture], capture_output=True, text=True, timeout=120)
    if done.returncode != 0 or "Sanitizer" in done.stderr or "runtime error" in done.stderr:
        raise RuntimeError(f"{capture}: probe failed: {done.stderr}")
    return [line for line in done.stdout.splitlines() if line.startswith("{")]


def parse(lines):
    """The records, read by Python (no duplicate keys) and by jq alike."""
    records = [json.loads(line, object_pairs_hook=serializer_check.no_duplicates)
               for line in lines]
    by_jq = serializer_check.jq_values("[" + ",".join(lines) + "]", "array")
    if serializer_check.as_floats(by_jq) != serializer_check.as_floats(records):
        raise serializer_check.CheckError("jq reads another value")
    return records


def library_names():
    tables = {}
    done = subprocess.run([NAMES_HELPER, "--all"], capture_output=True, text=True, check=True)
    for line in done.stdout.splitlines():
        table, code, name = line.split("\t")
        tables.setdefault(table, {})[int(code)] = name
    return tables


def named(table, values):
    return [table.get(v, f"0X{v:04X}") for v in values]


def tshark_cipher_names():
    done = subprocess.run(["tshark", "-G", "values"], capture_output=True, text=True, check=True)
    names = {}
    for line in done.stdout.splitlines():
        parts = line.split("\t")
        if len(parts) >= 4 and parts[0] == "V" and parts[1] == "tls.handshake.ciphersuite":
            names[int(parts[2], 0)] = parts[3]
    return names


def date_text(seconds):
    return datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc).strftime(
        "%Y-%m-%d %H:%M:%S")


def expected_lists(names, client, server):
    """The two hello blocks as the export should write them, from tshark."""
    expected = {}
    if client is not None:
        lists = [
            ("ciphers", named(names["cipher"], [v for v in client["tls.handshake.ciphersuite"]
                                                if v not in GREASE])),
            ("tls_extensions", named(names["extension"],
                                     [v for v in client["tls.handshake.extension.type"]
                                      if v not in GREASE])),
            ("supported_groups", named(names["group"],
                                       [v for v in client["tls.handshake.extensions_supported_group"]
                                        if v not in GREASE])),
            ("elliptic_curve_point_format",
             named(POINT_FORMATS, client["tls.handshake.extensions_ec_point_format"])),
            ("signature_algorithms", named(names["signature"], client["tls.handshake.sig_hash_alg"])),
        ]
        # The hello parser drops the GREASE key share of the common browsers.
        shares = [v for v in client["tls.handshake.extensions_key_share_group"] if v != 0x2A2A]
        lists += [("key_share_groups", named(names["key_share"], shares)),
                  ("key_share_group_ids", shares),
                  ("supported_versions", named(names["supported_version"],
                                               client["tls.handshake.extensions.supported_version"]))]
        expected["client_data"] = {k: v for k, v in lists if v}
    if server is not None:
        shares = server["tls.handshake.extensions_key_share_group"]
        lists = [
            ("ciphers", named(names["cipher"], server["tls.handshake.ciphersuite"])),
            ("tls_extensions", named(names["extension"], server["tls.handshake.extension.type"])),
            ("elliptic_curve_point_format",
             named(POINT_FORMATS, server["tls.handshake.extensions_ec_point_format"])),
            ("key_share_groups", named(names["key_share"], shares)),
            ("key_share_group_ids", shares),
        ]
        expected["server_data"] = {k: v for k, v in lists if v}
    return expected


def block_items(text_items):
    """(code, signed length, gap or None) of the export's block texts."""
    blocks = []
    for item in text_items:
        for piece in item.split(","):
            name, _, rest = piece.partition("=")
            length, _, gap = rest.partition("@")
            blocks.append((BLOCK_CODES.get(name, 0), int(length), int(gap) if gap else None))
    return blocks


def check_blocks(name, capture, record, records_count, timing):
    problems = []
    tls = record["quon"]["tls"]
    ours = block_items(tls.get("tls_blocks", []))
    kept = tls_probe_test.library_blocks(record)
    wanted = [(code, length, gap if timing else None) for code, length, gap in kept]
    if ours != wanted:
        problems.append(f"tls_blocks {tls.get('tls_blocks')} but the flow kept {kept}")
    if any(len(item) > 255 for item in tls.get("tls_blocks", [])):
        problems.append("a block text passes 255 characters")
    # tshark's reading does not depend on the timing: read it once. The
    # probe's list of the TLS captures is held against tshark by
    # tls_probe_test.py already.
    if records_count == 1 and not timing and "/tls_captures/" not in capture:
        problems += tls_probe_test.check_blocks(name, capture, record)
    return problems


@functools.lru_cache(maxsize=None)
def hello_frames(capture, server_port):
    return ja4_reference.hellos(capture, server_port, EXTRA_FIELDS)


@functools.lru_cache(maxsize=None)
def certificate_readings(capture):
    """openssl's reading of the first certificate of each Certificate message."""
    return [certificates.openssl_reading(der) for der, _ in certificates.tshark_certificates(capture)]


def check_record(name, capture, record, tables, cipher_names, certificate, records_count,
                 timing):
    problems = []
    tls = record["quon"].get("tls")
    if tls is None:
        return [f"flow {record['src_port']}: no tls block"]
    frames = [f for f in hello_frames(capture, record["dst_port"])
              if record["src_port"] in f["tcp.srcport"] or record["dst_port"] in f["tcp.srcport"]]
    clients = [f for f in frames if 1 in f["tls.handshake.type"] and
               record["src_port"] in f["tcp.srcport"]]
    servers = [f for f in frames if 2 in f["tls.handshake.type"] and
               record["dst_port"] in f["tcp.srcport"]]
    client = clients[0] if clients and name not in tls_probe_test.NOT_IN_ORDER else None
    server = servers[0] if servers else None

    wanted = {}
    if server is not None:
        chosen = server["tls.handshake.extensions.supported_version"] or \
            server["tls.handshake.version"]
        wanted["version"] = VERSION_NAMES.get(chosen[0])
        wanted["cipher"] = cipher_names[server["tls.handshake.ciphersuite"][0]].upper()
        wanted["ja3s"] = server["tls.handshake.ja3s"][0]
    if client is not None:
        reference = ja4_reference.library_form(client)
        wanted["ja4"] = reference["ja4"]
        wanted["tlsfp"] = reference["tlsfp"]
    if certificate is not None:
        wanted["fingerprint"] = ":".join(certificate["sha1"][i:i + 2]
                                         for i in range(0, len(certificate["sha1"]), 2))
        wanted["notbefore"] = date_text(certificate["not_before"])
        wanted["notafter"] = date_text(certificate["not_after"])
    for key, value in wanted.items():
        if tls.get(key) != value:
            problems.append(f"{key} {tls.get(key)!r} but the oracle {value!r}")
    if certificate is None and "fingerprint" in tls:
        problems.append(f"fingerprint {tls['fingerprint']} without a certificate in the clear")

    expected = expected_lists(tables, client, server)
    for block in ("client_data", "server_data"):
        if block in expected and tls.get(block) != expected[block]:
            problems.append(f"{block} {tls.get(block)} but tshark {expected[block]}")
    problems += check_blocks(name, capture, record, records_count, timing)
    return problems


def check_capture(folder, capture, tables, cipher_names):
    name = os.path.basename(capture)[:-len(".pcap")]
    problems = []
    readings = {}
    for timing in (False, True):
        settings = SETTINGS + ((TIMING,) if timing else ())
        try:
            readings[timing] = parse(probe_lines(capture, *settings))
        except (serializer_check.CheckError, ValueError) as error:
            problems.append(f"records do not parse: {error}")
    if problems or folder == "dtls_captures":
        return name, problems
    # A certificate travels in the clear only before TLS 1.3.
    clear = any(2 in frame["tls.handshake.type"] and
                not frame["tls.handshake.extensions.supported_version"]
                for record in readings[False] for frame in hello_frames(capture, record["dst_port"]))
    for timing, records in readings.items():
        found = certificate_readings(capture) if clear else ()
        if found and len(found) != len(records):
            problems.append(f"{len(records)} flows, {len(found)} certificate messages")
            continue
        readings_of_certs = list(found) or [None] * len(records)
        for record, certificate in zip(records, readings_of_certs):
            problems += [("timing: " if timing else "") + p
                         for p in check_record(name, capture, record, tables, cipher_names,
                                               certificate, len(records), timing)]
    return name, problems


def main():
    if not os.path.exists(PROBE) or not os.path.exists(NAMES_HELPER):
        print(f"SKIP: no probe at {PROBE} or no {NAMES_HELPER}")
        return 77
    oracles.require("jq", "tshark", "openssl")
    tables = library_names()
    cipher_names = tshark_cipher_names()
    captures = [(folder, capture) for folder in FOLDERS
                for capture in sorted(glob.glob(os.path.join(HERE, folder, "*.pcap")))]
    count = len(captures)
    failures = 0
    # The work is tshark's and the probe's: three captures at a time.
    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        results = pool.map(lambda job: (job[0], *check_capture(*job, tables, cipher_names)),
                           captures)
        for folder, name, problems in results:
            for problem in problems:
                print(f"FAIL: {folder}/{name}: {problem}")
            failures += bool(problems)
    print(f"{count} captures, {failures} failed")
    return 1 if failures or count == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
