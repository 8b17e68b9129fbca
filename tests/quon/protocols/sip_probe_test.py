#!/usr/bin/python3
"""The pcap probe's flow records for the SIP captures (sip_captures/, made
by sipp and kamailio with make_captures.sh there) against their golden
files (<name>.json, one JSON object per line), and against tshark's reading
of the same captures: every capture holds one SIP flow, classified by DPI;
its "from" and "to" are tshark's sip.From and sip.To of the flow's first
SIP message, and "from_imsi" ("to_imsi") is tshark's sip.from.user
(sip.to.user) when that is 14 or 15 digits, and absent otherwise.

With SIP_CAPTURE_DIR set, the captures there (fresh ones) are checked
against tshark only. After a reviewed change of the output,
`sip_probe_test.py --update` rewrites the golden files."""

import glob
import json
import os
import re
import shutil
import subprocess
import sys

BUILD = os.environ.get("ZOLT_BUILD_DIR", "")
SOURCE = os.environ.get("ZOLT_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..")))
PROBE = os.path.join(BUILD, "tests", "tools", "quon_pcap_probe")
CAPTURES = os.environ.get("SIP_CAPTURE_DIR") or \
    os.path.join(SOURCE, "tests", "quon", "protocols", "sip_captures")
# The calls of make_captures.sh; a capture missing from the folder fails.
EXPECTED = ["call_tcp", "call_udp", "imsi_call", "options", "register"]


def probe(capture):
    done = subprocess.run([PROBE, capture], capture_output=True, text=True, timeout=120)
    if done.returncode != 0 or "Sanitizer" in done.stderr or "runtime error" in done.stderr:
        raise RuntimeError(f"{capture}: probe failed: {done.stderr}")
    return [line for line in done.stdout.splitlines() if line.startswith("{")]


def tshark_first_message(capture):
    """sip.From, sip.To, sip.from.user and sip.to.user of the first SIP
    message, as tshark reads them."""
    done = subprocess.run(
        ["tshark", "-n", "-r", capture, "-Y", "sip.Method || sip.Status-Code", "-T", "fields",
         "-E", "separator=/t", "-E", "occurrence=f",
         "-e", "sip.From", "-e", "sip.To", "-e", "sip.from.user", "-e", "sip.to.user"],
        capture_output=True, text=True, timeout=120)
    for line in done.stdout.splitlines():
        return (line.split("\t") + [""] * 4)[:4]
    return None


def imsi(user):
    return user if re.fullmatch(r"\d{14,15}", user) else None


def agree_with_tshark(name, records, capture):
    problems = []
    sip_records = [r for r in records if r["quon"].get("proto") == "SIP"]
    if len(sip_records) != 1:
        problems.append(f"{len(sip_records)} SIP flows")
    else:
        quon = sip_records[0]["quon"]
        if quon.get("confidence") not in ({"6": "DPI"},):
            problems.append(f"confidence {quon.get('confidence')}")
        first = tshark_first_message(capture)
        if first is None:
            problems.append("tshark finds no SIP message")
        else:
            from_text, to_text, from_user, to_user = first
            sip = quon.get("sip", {})
            expected = {"from": from_text, "to": to_text,
                        "from_imsi": imsi(from_user), "to_imsi": imsi(to_user)}
            for key, value in expected.items():
                if sip.get(key) != (value or None):
                    problems.append(f"{key} {sip.get(key)!r} but tshark {value!r}")
    for problem in problems:
        print(f"FAIL: {name}: {problem}")
    return not problems


def main():
    if not os.path.exists(PROBE):
        print(f"SKIP: no probe at {PROBE}")
        return 77
    fresh = bool(os.environ.get("SIP_CAPTURE_DIR"))
    update = "--update" in sys.argv
    failures = 0
    captures = sorted(glob.glob(os.path.join(CAPTURES, "*.pcap")))
    names = [os.path.basename(c)[:-len(".pcap")] for c in captures]
    if names != EXPECTED:
        print(f"FAIL: captures {names}, expected {EXPECTED}")
        return 1
    for capture in captures:
        name = os.path.basename(capture)
        lines = probe(capture)
        actual = [json.loads(line) for line in lines]
        if update:
            with open(capture[:-len(".pcap")] + ".json", "w") as out:
                out.write("".join(line + "\n" for line in lines))
        elif not fresh:
            with open(capture[:-len(".pcap")] + ".json") as expected_file:
                expected = [json.loads(line) for line in expected_file if line.strip()]
            if actual != expected:
                failures += 1
                print(f"FAIL: {name}")
                print("  expected:", json.dumps(expected))
                print("  actual:  ", json.dumps(actual))
        if shutil.which("tshark") and not agree_with_tshark(name, actual, capture):
            failures += 1
    print(f"{len(captures)} captures, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
