#!/usr/bin/python3
"""The pcap probe on the TLS captures (tls_captures/, made by
make_captures.sh and make_crafted.py):

- its flow records against the golden files (tls_captures/<name>.json);
  after a reviewed change `tls_probe_test.py --update` rewrites them;
- with tls max_num_blocks_to_analyze set, the recorded blocks of each
  direction (block code and length, in order) against tshark's reading of
  the records: content type (or the opaque type of TLS 1.3), handshake type
  and handshake length, record length for the rest;
- what the library makes of each case against facts read from the capture
  by tshark: a fatal alert raises the fatal-alert risk, the slow hello's
  delay after the TCP handshake is the one in the slow-DoS note, the
  PowerShell port with a hello without ALPN gives PowerShell, the early
  segment leaves the ClientHello unread, the 70-second pause shows as the
  largest gap;
- with tls metadata.ja_data and metadata.ja4r_fingerprint set, what the
  hello parser kept of every hello against tshark's fields: the client's
  suites, extensions, signature algorithms, supported versions and groups,
  key shares, server name and ALPN list; the server's suite, extensions,
  chosen version, ALPN and key share; JA3S against tshark's JA3S and its
  text; JA4, its raw form, the variant without ephemeral extensions and
  tlsfp against ja4_reference.py (the published JA4 definition, with the
  library's listed departures);
- a ja4: rule and a malicious-JA4 list entry on the JA4 of the tls12
  client classify the flow and raise the malicious-fingerprint risk.

TLS_CAPTURE_DIR points the oracle checks at freshly made captures (the
golden files are then not compared). Without tshark only the golden files
and the expected protocols and risks are checked, and a NOTE line says so;
fresh captures then skip the test."""

import glob
import hashlib
import json
import os
import subprocess
import sys
import tempfile

BUILD = os.environ.get("ZOLT_BUILD_DIR", "")
SOURCE = os.environ.get("ZOLT_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..")))
PROBE = os.path.join(BUILD, "tests", "tools", "quon_pcap_probe")
COMMITTED = os.path.join(SOURCE, "tests", "quon", "protocols", "tls_captures")
CAPTURES = os.environ.get("TLS_CAPTURE_DIR") or COMMITTED
BLOCKS = ("tls:max_num_blocks_to_analyze=64", "packets_limit_per_flow=255")
HELLO_DATA = ("tls:metadata.ja_data=1", "tls:metadata.ja4r_fingerprint=1")
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
import ja4_reference  # noqa: E402
import oracles  # noqa: E402

FATAL_ALERT = 34
MALICIOUS_FINGERPRINT = 28
SLOW_DOS = 57
OBSOLETE_VERSION = 7
UNCOMMON_ALPN = 31
MISSING_SNI = 24

# Block codes of handshake types, as the library numbers them.
HANDSHAKE_CODES = {0: 3, 1: 4, 2: 5, 4: 6, 8: 7, 11: 8, 12: 9, 13: 10, 14: 11, 15: 12, 16: 13,
                   20: 14}
RECORD_CODES = {20: 1, 21: 2, 23: 15, 24: 16}
# The crafted early segment is taken by tshark's reassembly, not by the
# library's: the ClientHello must be missing there.
NOT_IN_ORDER = {"early_segment"}


def probe(capture, *settings):
    """The probe's records; settings are knob settings, or an option starting
    with "--" followed by its value."""
    command = [PROBE]
    settings = list(settings)
    while settings:
        setting = settings.pop(0)
        command += [setting, settings.pop(0)] if setting.startswith("--") else ["--set", setting]
    done = subprocess.run(command + [capture], capture_output=True, text=True, timeout=120)
    if done.returncode != 0 or "Sanitizer" in done.stderr or "runtime error" in done.stderr:
        raise RuntimeError(f"{capture}: probe failed: {done.stderr}")
    return [json.loads(line) for line in done.stdout.splitlines() if line.startswith("{")]


def pairs(items):
    """Keeps repeated keys of tshark's JSON (several records in a frame)."""
    out = {}
    for key, value in items:
        out.setdefault(key, []).append(value)
    return out


def each(node, key):
    values = node.get(key, []) if isinstance(node, dict) else []
    for value in values:
        yield from (value if isinstance(value, list) else [value])


def tshark_frames(capture, server_port):
    done = subprocess.run(
        ["tshark", "-r", capture, "-d", f"tcp.port=={server_port},tls", "-T", "json"],
        capture_output=True, text=True, timeout=120)
    return json.loads(done.stdout, object_pairs_hook=pairs)


def first(node, key, default=None):
    for value in each(node, key):
        return value
    return default


def tshark_blocks(capture, server_port):
    """(code, length) per direction, client first, as tshark reads them."""
    blocks = {True: [], False: []}
    for frame in tshark_frames(capture, server_port):
        layers = first(frame, "_source")
        layers = first(layers, "layers")
        tcp = first(layers, "tcp")
        from_client = int(first(tcp, "tcp.dstport")) == server_port
        for tls in each(layers, "tls"):
            for record in each(tls, "tls.record"):
                if not isinstance(record, dict):
                    continue
                kind = first(record, "tls.record.content_type") or \
                    first(record, "tls.record.opaque_type")
                if kind is None:
                    continue
                kind = int(kind)
                length = int(first(record, "tls.record.length"))
                if kind != 22:
                    blocks[from_client].append((RECORD_CODES.get(kind, 0), length))
                    continue
                messages = [m for m in each(record, "tls.handshake") if isinstance(m, dict)]
                if not messages:
                    # Encrypted (after ChangeCipherSpec): one block for the record.
                    blocks[from_client].append((3, length))
                for message in messages:
                    code = HANDSHAKE_CODES.get(int(first(message, "tls.handshake.type")), 0)
                    blocks[from_client].append((code, int(first(message, "tls.handshake.length"))))
    return blocks


def library_blocks(record):
    """(code, signed length, gap) in the order the probe lists them."""
    text = record["probe"].get("tls_blocks", "")
    return [tuple(int(part) for part in item.split(":")) for item in text.split()]


def client_sign(record):
    # Direction value 1 (negative lengths) is the side with the lower port.
    return -1 if record["src_port"] < record["dst_port"] else 1


def check_blocks(name, capture, record):
    problems = []
    sign = client_sign(record)
    # A zero length carries no direction: such blocks (ServerHelloDone) are
    # left out on both sides.
    ours = {True: [], False: []}
    for code, length, _ in library_blocks(record):
        if length != 0:
            ours[length * sign > 0].append((code, abs(length)))
    theirs = tshark_blocks(capture, record["dst_port"])
    # The ClientHello's block leaves out the server name it carries (the
    # part of the hello that changes with the server).
    name_length = len(record["quon"].get("hostname", ""))
    theirs[True] = [(code, length - name_length if code == 4 else length)
                    for code, length in theirs[True]]
    for side, label in ((True, "client"), (False, "server")):
        expected = [block for block in theirs[side] if block[1] != 0]
        if name in NOT_IN_ORDER and side:
            if any(code == 4 for code, _ in ours[side]):
                problems.append("the early segment's ClientHello was read")
            continue
        if ours[side] != expected:
            problems.append(f"{label} blocks {ours[side]} but tshark {expected}")
    return problems


def tshark_times(capture):
    done = subprocess.run(
        ["tshark", "-r", capture, "-T", "fields", "-E", "separator=/t", "-e", "frame.time_epoch",
         "-e", "tcp.flags.syn", "-e", "tcp.flags.ack", "-e", "tcp.len", "-e",
         "tls.handshake.type", "-e", "tls.alert_message.level"],
        capture_output=True, text=True, timeout=120)
    rows = []
    for line in done.stdout.splitlines():
        fields = (line.split("\t") + [""] * 6)[:6]
        rows.append(fields)
    return rows


def check_facts(name, capture, record):
    problems = []
    risks = record["probe"]["risks"]
    rows = tshark_times(capture)
    fatal = any("2" in row[5].split(",") for row in rows if row[5])
    if fatal != (str(FATAL_ALERT) in risks):
        problems.append(f"fatal alert in the capture: {fatal}, risk: {risks.get(str(FATAL_ALERT))}")
    if fatal and risks.get(str(FATAL_ALERT)) != "Found fatal TLS alert":
        problems.append(f"fatal alert note {risks.get(str(FATAL_ALERT))}")
    # The first ACK without SYN, and the ClientHello.
    ack = next((float(r[0]) for r in rows if r[1] == "0" and r[2] == "1"), None)
    hello = next((float(r[0]) for r in rows if "1" in r[4].split(",")), None)
    if ack is not None and hello is not None and name not in NOT_IN_ORDER:
        delay = round((int(hello * 1000) - int(ack * 1000)) / 1000.0, 3)
        note = risks.get(str(SLOW_DOS))
        if delay > 3.0:
            if note != f"Slow TLS Request: {delay:.1f} sec":
                problems.append(f"hello {delay} s after the handshake, note {note}")
        elif note is not None:
            problems.append(f"hello {delay} s after the handshake raised {note}")
    return problems


# What each case must give, beyond the oracles: (protocol, risks that must
# be there).
EXPECTED = {
    "tls12": ("TLS", set()),
    "tls13": ("TLS", set()),
    "nginx": ("TLS", set()),
    "small_mtu": ("TLS", set()),
    "fatal_alert": ("TLS", {FATAL_ALERT}),
    "slow_hello": ("TLS", {SLOW_DOS}),
    "powershell": ("TLS.PowerShell", set()),
    "early_segment": ("TLS", set()),
    "two_records": ("TLS", set()),
    "alert_warning": ("TLS", set()),
    "alert_fatal": ("TLS", {FATAL_ALERT}),
    "alert_long": ("TLS", set()),
    "pause70": ("TLS", set()),
    "hello_tls12_no_sni": ("TLS", {MISSING_SNI}),
    "hello_tls13_no_sni": ("TLS", {MISSING_SNI}),
    "hello_alpn_h2": ("TLS", set()),
    "hello_alpn_foo": ("TLS", {UNCOMMON_ALPN}),
    "hello_known_service": ("TLS.Github", set()),
    "hello_tls10": ("TLS", {OBSOLETE_VERSION}),
}


def hex_text(values):
    return ",".join(f"{v:04x}" for v in values)


def check_hellos(capture, record):
    """The hello parser's record against tshark's fields."""
    problems = []
    hello = record["probe"].get("tls_hello", {})
    port = record["dst_port"]
    frames = ja4_reference.hellos(capture, port)
    clients = [f for f in frames if 1 in f["tls.handshake.type"]]
    servers = [f for f in frames if 2 in f["tls.handshake.type"]]
    grease = ja4_reference.GREASE
    if len(clients) != 1:
        return [f"{len(clients)} ClientHellos in the capture"]
    frame = clients[0]
    ours = hello.get("client", {})
    expected = {
        "ciphers": [v for v in frame["tls.handshake.ciphersuite"] if v not in grease],
        "extensions": [v for v in frame["tls.handshake.extension.type"] if v not in grease],
        "signature_algorithms": frame["tls.handshake.sig_hash_alg"],
        "supported_versions": frame["tls.handshake.extensions.supported_version"],
        "supported_groups": [v for v in frame["tls.handshake.extensions_supported_group"]
                             if v not in grease],
        "key_share_groups": [v for v in frame["tls.handshake.extensions_key_share_group"]
                             if v != 0x2A2A],
    }
    for key, values in expected.items():
        if ours.get(key, "") != hex_text(values):
            problems.append(f"client {key} {ours.get(key)} but tshark {hex_text(values)}")
    names = frame["tls.handshake.extensions_server_name"]
    if record["quon"].get("hostname") != (names[0] if names else None):
        problems.append(f"server name {record['quon'].get('hostname')} but tshark {names}")
    alpns = ",".join(frame["tls.handshake.extensions_alpn_str"])
    if hello.get("advertised_alpns", "") != alpns:
        problems.append(f"ALPN {hello.get('advertised_alpns')} but tshark {alpns}")
    for key, value in ja4_reference.library_form(frame).items():
        if hello.get(key) != value:
            problems.append(f"{key} {hello.get(key)} but the reference {value}")
    if not servers:
        return problems
    frame = servers[0]
    ours = hello.get("server", {})
    selected = frame["tls.handshake.extensions.supported_version"]
    expected = {
        "ciphers": frame["tls.handshake.ciphersuite"],
        "extensions": frame["tls.handshake.extension.type"],
        "key_share_groups": frame["tls.handshake.extensions_key_share_group"],
    }
    for key, values in expected.items():
        if ours.get(key, "") != hex_text(values):
            problems.append(f"server {key} {ours.get(key)} but tshark {hex_text(values)}")
    if ours.get("selected_version") != (selected[0] if selected else 0):
        problems.append(f"selected version {ours.get('selected_version')} but tshark {selected}")
    alpn = ",".join(frame["tls.handshake.extensions_alpn_str"])
    if hello.get("negotiated_alpn", "") != alpn:
        problems.append(f"negotiated ALPN {hello.get('negotiated_alpn')} but tshark {alpn}")
    ja3s, full = frame["tls.handshake.ja3s"], frame["tls.handshake.ja3s_full"]
    if [hello.get("ja3s")] != ja3s or hashlib.md5(full[0].encode()).hexdigest() != ja3s[0]:
        problems.append(f"JA3S {hello.get('ja3s')} but tshark {ja3s} ({full})")
    return problems


def check_ja4_lists(capture, record):
    """A ja4: rule of a protocols file and a malicious-JA4 list entry, both on
    the JA4 the reference computes for the captured client, act when the
    flow's dissection ends."""
    problems = []
    frames = [f for f in ja4_reference.hellos(capture, record["dst_port"])
              if 1 in f["tls.handshake.type"]]
    if len(frames) != 1:
        return ["no single ClientHello for the JA4 lists"]
    ja4 = ja4_reference.library_form(frames[0])["ja4"]
    with tempfile.TemporaryDirectory() as folder:
        rules = os.path.join(folder, "protocols.txt")
        with open(rules, "w") as out:
            out.write(f"ja4:{ja4}@NetFlix\n")
        listed = os.path.join(folder, "ja4c.txt")
        with open(listed, "w") as out:
            out.write(f"{ja4}\n")
        by_rule = probe(capture, "--protocols", rules)[0]
        by_list = probe(capture, "--ja4c-list", listed)[0]
    if by_rule["quon"]["proto"] != "TLS.NetFlix":
        problems.append(f"ja4: rule gave {by_rule['quon']['proto']}")
    if by_list["probe"]["risks"].get(str(MALICIOUS_FINGERPRINT)) != ja4:
        problems.append(f"malicious JA4 risk {by_list['probe']['risks']}")
    return problems


def main():
    if not os.path.exists(PROBE):
        print(f"SKIP: no probe at {PROBE}")
        return 77
    update = "--update" in sys.argv
    captures = sorted(glob.glob(os.path.join(CAPTURES, "*.pcap")))
    if not captures:
        print("FAIL: no captures")
        return 1
    # Fresh captures have no golden files: the checks against tshark are the test.
    if CAPTURES != COMMITTED:
        oracles.require("tshark")
    oracle = oracles.optional("tshark")
    failures = 0
    for capture in captures:
        name = os.path.basename(capture)[:-len(".pcap")]
        records = probe(capture)
        if CAPTURES == COMMITTED:
            golden = os.path.join(COMMITTED, name + ".json")
            if update:
                with open(golden, "w") as out:
                    out.write("".join(json.dumps(r, separators=(",", ":")) + "\n" for r in records))
            else:
                with open(golden) as expected_file:
                    expected = [json.loads(line) for line in expected_file if line.strip()]
                if records != expected:
                    failures += 1
                    print(f"FAIL: {name}: differs from its golden file")
                    print("  expected:", json.dumps(expected))
                    print("  actual:  ", json.dumps(records))
        problems = []
        if len(records) != 1:
            problems.append(f"{len(records)} flows, expected one connection")
        else:
            protocol, risks = EXPECTED.get(name, ("TLS", set()))
            record = records[0]
            if record["quon"]["proto"] != protocol:
                problems.append(f"protocol {record['quon']['proto']}, expected {protocol}")
            for risk in risks:
                if str(risk) not in record["probe"]["risks"]:
                    problems.append(f"risk {risk} missing")
            # The hello lists and the raw JA4 change nothing of the blocks.
            with_blocks = probe(capture, *BLOCKS, *HELLO_DATA)[0]
            if name == "pause70":
                gaps = [gap for _, _, gap in library_blocks(with_blocks)]
                if max(gaps, default=0) != 65535:
                    problems.append(f"gaps {gaps}: no 65535")
            if oracle:
                problems += check_blocks(name, capture, with_blocks)
                problems += check_facts(name, capture, record)
                if name not in NOT_IN_ORDER:
                    problems += check_hellos(capture, with_blocks)
                if name == "tls12":
                    problems += check_ja4_lists(capture, record)
        for problem in problems:
            print(f"FAIL: {name}: {problem}")
        failures += bool(problems)
    print(f"{len(captures)} captures, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
