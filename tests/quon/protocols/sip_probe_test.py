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

import os
import re
import subprocess
import sys

SOURCE = os.environ.get("ZOLT_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..")))
sys.path.insert(0, os.path.join(SOURCE, "tests", "tools"))

import capture_goldens  # noqa: E402

CAPTURES = os.environ.get("SIP_CAPTURE_DIR") or \
    os.path.join(SOURCE, "tests", "quon", "protocols", "sip_captures")
# The calls of make_captures.sh; a capture missing from the folder fails.
EXPECTED = ["call_tcp", "call_udp", "imsi_call", "options", "register"]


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
    return capture_goldens.test_main(CAPTURES, EXPECTED, agree_with_tshark,
                                     fresh="SIP_CAPTURE_DIR" in os.environ)


if __name__ == "__main__":
    sys.exit(main())
