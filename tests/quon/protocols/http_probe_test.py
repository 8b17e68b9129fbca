#!/usr/bin/python3
"""The pcap probe's flow records for the HTTP captures against their golden
files (http_captures/<name>.json, one JSON object per line). After a
reviewed change of the output, `http_probe_test.py --update` rewrites them."""

import glob
import json
import os
import subprocess
import sys

BUILD = os.environ.get("ZOLT_BUILD_DIR", "")
SOURCE = os.environ.get("ZOLT_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..")))
PROBE = os.path.join(BUILD, "tests", "tools", "quon_pcap_probe")
CAPTURES = os.path.join(SOURCE, "tests", "quon", "protocols", "http_captures")


def probe(capture):
    done = subprocess.run([PROBE, capture], capture_output=True, text=True, timeout=120)
    if done.returncode != 0 or "Sanitizer" in done.stderr or "runtime error" in done.stderr:
        raise RuntimeError(f"{capture}: probe failed: {done.stderr}")
    return [line for line in done.stdout.splitlines() if line.startswith("{")]


def main():
    if not os.path.exists(PROBE):
        print(f"SKIP: no probe at {PROBE}")
        return 77
    update = "--update" in sys.argv
    failures = 0
    captures = sorted(glob.glob(os.path.join(CAPTURES, "*.pcap")))
    if not captures:
        print("FAIL: no captures")
        return 1
    for capture in captures:
        golden = capture[:-len(".pcap")] + ".json"
        lines = probe(capture)
        if update:
            with open(golden, "w") as out:
                out.write("".join(line + "\n" for line in lines))
            continue
        with open(golden) as expected_file:
            expected = [json.loads(line) for line in expected_file if line.strip()]
        actual = [json.loads(line) for line in lines]
        if actual != expected:
            failures += 1
            print(f"FAIL: {os.path.basename(capture)}")
            print("  expected:", json.dumps(expected))
            print("  actual:  ", json.dumps(actual))
    print(f"{len(captures)} captures, {failures} differ")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
