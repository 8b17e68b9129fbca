#!/usr/bin/python3
"""Every capture under tests/ through the pcap probe with every dissector
registered, each flow against the reviewed table sweep/flows.tsv: the
capture, the flow by its endpoints, the expected protocol (master.app as
the record names it) and confidence, and where the rules make the result
differ from what the program on the wire speaks, the reason.

Each run must also end cleanly with no sanitizer report.

A mismatch is explained by the conflict finder: the capture runs again with
only the expected protocol enabled; if the flow then classifies, the
dissectors of earlier slots are disabled one at a time (with the expected
one enabled) to name the one that took the flow.

    full_sweep_test.py            compare (the CTest case)
    full_sweep_test.py --update   rewrite the table from the results,
                                  keeping the reasons of unchanged rows
                                  (review the diff before committing)
"""

import concurrent.futures
import csv
import glob
import os
import re
import subprocess
import sys

BUILD = os.environ.get("ZOLT_BUILD_DIR", "")
SOURCE = os.environ.get("ZOLT_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
PROBE = os.path.join(BUILD, "tests", "tools", "quon_pcap_probe")
TABLE = os.path.join(SOURCE, "tests", "tools", "sweep", "flows.tsv")
ORDER = os.path.join(SOURCE, "quon", "core", "dissector_order.cpp")
# The crafted packets of the protocols' ground, made as time stamps of this
# century (see the BitTorrent uTP rule).
CLOCK = "1700000000"
FIELDS = ["capture", "flow", "protocol", "confidence", "reason"]
SANITIZER_WORDS = ("runtime error:", "AddressSanitizer", "LeakSanitizer")


def captures():
    found = glob.glob(os.path.join(SOURCE, "tests", "**", "*.pcap"), recursive=True) + \
        glob.glob(os.path.join(SOURCE, "tests", "**", "*.pcapng"), recursive=True)
    return sorted(os.path.relpath(path, SOURCE) for path in found)


def probe(capture, *settings):
    arguments = [PROBE, "--wall-clock", CLOCK]
    for setting in settings:
        arguments += ["--set", setting]
    return subprocess.run(arguments + [os.path.join(SOURCE, capture)], capture_output=True,
                          text=True, errors="replace", timeout=600)


def flow_name(record):
    """Transport and endpoints; ports only where the transport has them."""
    source, destination = record.get("src_ip", "?"), record.get("dest_ip", "?")
    if "src_port" in record:
        source += f":{record['src_port']}"
        destination += f":{record['dst_port']}"
    return f"{record.get('proto', '?')} {source} > {destination}"


def results(done):
    """{flow: (protocol, confidence)}; a flow seen again (ports reused)
    gets its occurrence number."""
    import json
    found = {}
    for line in done.stdout.splitlines():
        if not line.startswith("{") or line.startswith("{\"packet\""):
            continue
        record = json.loads(line)
        quon = record.get("quon", {})
        name = flow_name(record)
        occurrence = 1
        while (name if occurrence == 1 else f"{name} #{occurrence}") in found:
            occurrence += 1
        if occurrence > 1:
            name = f"{name} #{occurrence}"
        confidence = ",".join(quon.get("confidence", {}).values()) or "-"
        found[name] = (quon.get("proto", "-"), confidence)
    return found


def sweep(capture):
    done = probe(capture)
    problem = None
    if done.returncode != 0:
        problem = f"exit code {done.returncode}: {done.stderr.strip()[-600:]}"
    elif any(word in done.stderr for word in SANITIZER_WORDS):
        problem = f"sanitizer report: {done.stderr.strip()[-600:]}"
    return capture, results(done) if done.returncode == 0 else {}, problem


def read_table():
    if not os.path.exists(TABLE):
        return {}
    with open(TABLE, newline="") as f:
        rows = csv.DictReader((line for line in f if not line.startswith("#")),
                              delimiter="\t")
        return {(row["capture"], row["flow"]): row for row in rows}


def write_table(rows):
    os.makedirs(os.path.dirname(TABLE), exist_ok=True)
    with open(TABLE, "w", newline="") as f:
        f.write("# One row per flow of every capture under tests/, as the pcap probe\n"
                "# classifies it with every dissector registered. \"reason\" says why a\n"
                "# result differs from what the program on the wire speaks.\n"
                "# Rewritten by full_sweep_test.py --update (reasons are kept).\n")
        writer = csv.DictWriter(f, FIELDS, delimiter="\t", lineterminator="\n")
        writer.writeheader()
        for key in sorted(rows):
            writer.writerow(rows[key])


def slot_stems():
    with open(ORDER) as f:
        return re.findall(r'\{"(\w+)", quon_register_\w+\}', f.read())


def protocol_names(expected):
    """The protocols of a result such as "TLS.Google" (master first)."""
    return [name for name in expected.split(".") if name and name != "Unknown"]


def find_conflict(capture, flow, expected):
    """Which earlier dissector takes the flow from the expected protocol."""
    names = protocol_names(expected)
    if not names:
        return "expected Unknown"
    only = ["all:enable=0"] + [f"{name}:enable=1" for name in names]
    alone = results(probe(capture, *only)).get(flow)
    if not alone or alone[0] != expected:
        return f"not {expected} even alone (alone: {alone and alone[0]})"
    for stem in slot_stems():
        # Disabling a dissector goes by its protocol: try the stem as a
        # protocol name; stems that name no protocol are skipped.
        done = probe(capture, f"{stem}:enable=0")
        if done.returncode != 0:
            continue
        found = results(done).get(flow)
        if found and found[0] == expected:
            return f"taken by the {stem} dissector"
    return f"{expected} alone, but no single earlier dissector explains it"


def main():
    update = "--update" in sys.argv[1:]
    table = read_table()
    failures = []
    actual = {}
    workers = max(1, min(8, os.cpu_count() or 1))
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        for capture, found, problem in pool.map(sweep, captures()):
            if problem:
                failures.append(f"{capture}: {problem}")
            for flow, (protocol, confidence) in found.items():
                actual[(capture, flow)] = (protocol, confidence)

    if update:
        rows = {}
        for key, (protocol, confidence) in actual.items():
            old = table.get(key)
            same = old and (old["protocol"], old["confidence"]) == (protocol, confidence)
            rows[key] = {"capture": key[0], "flow": key[1], "protocol": protocol,
                         "confidence": confidence, "reason": old["reason"] if same else ""}
        write_table(rows)
        print(f"{TABLE}: {len(rows)} flows")
        for failure in failures:
            print("FAIL:", failure)
        return 1 if failures else 0

    mismatches = []
    for key in sorted(set(table) | set(actual)):
        row, got = table.get(key), actual.get(key)
        if row is None:
            failures.append(f"{key[0]}: {key[1]}: no row in the table (actual {got})")
        elif got is None:
            failures.append(f"{key[0]}: {key[1]}: no such flow any more "
                            f"(expected {row['protocol']})")
        elif (row["protocol"], row["confidence"]) != got:
            mismatches.append((key, row, got))
    for (capture, flow), row, got in mismatches:
        why = find_conflict(capture, flow, row["protocol"])
        failures.append(f"{capture}: {flow}: expected {row['protocol']} ({row['confidence']}), "
                        f"actual {got[0]} ({got[1]}): {why}")
    for failure in failures:
        print("FAIL:", failure)
    print(f"{len(actual)} flows in {len(captures())} captures, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
