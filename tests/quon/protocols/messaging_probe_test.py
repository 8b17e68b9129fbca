#!/usr/bin/python3
"""The pcap probe's flow records for the messaging captures
(messaging_captures/, made by ngircd with ii and by prosody with slixmpp,
make_captures.sh there) against their golden files (<name>.json, one JSON
object per line), and against tshark's reading of the same captures: each
capture holds one flow, classified by DPI, that tshark decodes as IRC or
XMPP. The IRC flow carries the clear-text credentials risk whose user name
is the first parameter of tshark's USER line, and the note of the server
password; no password text appears in its record.

With MESSAGING_CAPTURE_DIR set, the captures there (fresh ones) are checked
against tshark only. After a reviewed change of the output,
`messaging_probe_test.py --update` rewrites the golden files."""

import json
import os
import sys

SOURCE = os.environ.get("ZOLT_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..")))
sys.path.insert(0, os.path.join(SOURCE, "tests", "tools"))

import capture_goldens  # noqa: E402

CAPTURES = os.environ.get("MESSAGING_CAPTURE_DIR") or \
    os.path.join(SOURCE, "tests", "quon", "protocols", "messaging_captures")
# capture: (the probe's "proto", tshark's display filter)
EXPECTED = {
    "irc_cap": ("IRC", "irc"),
    "irc_numeric": ("IRC", "irc"),
    "irc_login": ("IRC", "irc"),
    "xmpp_login": ("Jabber", "xmpp"),
}
PASSWORD = "s3cret"  # the captures' server and account password


CLEAR_TEXT_CREDENTIALS = "36"  # the risk's id, the key of its note


def credential_note(record):
    """The probe's note of the clear-text credentials risk, or None."""
    return record.get("probe", {}).get("risks", {}).get(CLEAR_TEXT_CREDENTIALS)


def irc_user(capture):
    """The first parameter of tshark's first USER line."""
    rows = capture_goldens.tshark_fields(capture, ["irc.request.command_parameter"],
                                         'irc.request.command == "USER"')
    return rows[0][0].split(",")[0] if rows else None


def agree_with_tshark(name, records, capture):
    problems = []
    stem = name[:-len(".pcap")]
    proto, display_filter = EXPECTED[stem]
    flows = [r for r in records if r["quon"].get("proto") == proto]
    if len(flows) != 1:
        problems.append(f"{len(flows)} {proto} flows")
    elif flows[0]["quon"].get("confidence") != {"6": "DPI"}:
        problems.append(f"confidence {flows[0]['quon'].get('confidence')}")
    # tshark reads IRC by port only on 6667; the numeric and CAP captures
    # run on the other IANA IRC port, 6668.
    options = ("-d", "tcp.port==6668,irc") if stem in ("irc_cap", "irc_numeric") else ()
    if not capture_goldens.tshark_fields(capture, ["frame.number"], display_filter,
                                         options=options):
        problems.append(f"tshark finds no {display_filter}")
    if PASSWORD in json.dumps(records):
        problems.append("the password is in the record")
    if stem == "irc_login" and len(flows) == 1:
        user = irc_user(capture)
        note = credential_note(flows[0])
        if not user or note is None or f"Found IRC username ({user})" not in note.split(";"):
            problems.append(f"credentials note {note!r} but tshark's user {user!r}")
        if note is None or "Found IRC password" not in note.split(";"):
            problems.append(f"credentials note {note!r} without the password note")
    for problem in problems:
        print(f"FAIL: {name}: {problem}")
    return not problems


def main():
    return capture_goldens.test_main(CAPTURES, EXPECTED, agree_with_tshark,
                                     fresh="MESSAGING_CAPTURE_DIR" in os.environ)


if __name__ == "__main__":
    sys.exit(main())
