#!/usr/bin/python3
"""The pcap probe's flow records for the game captures (game_captures/,
made by armagetronad-dedicated with make_captures.sh there) against their
golden files (<name>.json, one JSON object per line), and against tshark's
reading of the same captures:

- armagetron_query: tshark decodes the query as Armagetron's "big_request"
  (descriptor 53) and the server's answer as "big_server" (51); the one
  flow is Armagetron by its payload;
- armagetron_reply: the server's answer alone, which tshark decodes as
  "big_server"; that flow is Armagetron too.

With GAME_CAPTURE_DIR set, the captures there (fresh ones) are checked
against tshark only. After a reviewed change of the output,
`game_probe_test.py --update` rewrites the golden files."""

import os
import sys

SOURCE = os.environ.get("ZOLT_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..")))
sys.path.insert(0, os.path.join(SOURCE, "tests", "tools"))

import capture_goldens  # noqa: E402

CAPTURES = os.environ.get("GAME_CAPTURE_DIR") or \
    os.path.join(SOURCE, "tests", "quon", "protocols", "game_captures")
EXPECTED = ["armagetron_query", "armagetron_reply"]
BIG_REQUEST = "53"
BIG_SERVER = "51"
# The descriptors tshark must see, in order, in each capture.
DESCRIPTORS = {"armagetron_query": [BIG_REQUEST, BIG_SERVER], "armagetron_reply": [BIG_SERVER]}


def agree_with_tshark(name, records, capture):
    stem = name[:-len(".pcap")]
    problems = []
    rows = capture_goldens.tshark_fields(capture, ["armagetronad.descriptor_id"], "armagetronad")
    descriptors = [row[0] for row in rows]
    if descriptors != DESCRIPTORS[stem]:
        problems.append(f"tshark's descriptors {descriptors}")
    if len(records) != 1 or records[0]["quon"].get("proto") != "Armagetron" or \
            list(records[0]["quon"].get("confidence", {}).values()) != ["DPI"]:
        problems.append(f"flows {[r['quon'] for r in records]}")
    for problem in problems:
        print(f"FAIL: {name}: {problem}")
    return not problems


def main():
    return capture_goldens.test_main(CAPTURES, EXPECTED, agree_with_tshark,
                                     fresh="GAME_CAPTURE_DIR" in os.environ)


if __name__ == "__main__":
    sys.exit(main())
