#!/usr/bin/python3
"""Every crafted row (rows/*.txt) written as a pcap by
tests/tools/crafted_rows.py and read by tshark: a row that expects a
protocol tshark knows, or names a display filter of its own, must have a
frame that matches it, so that the crafted bytes are that protocol as an
independent decoder sees it. Rows whose "tshark" line starts with "-"
explain why tshark cannot judge them. Without tshark the test skips (77)."""

import concurrent.futures
import os
import subprocess
import sys
import tempfile

SOURCE = os.environ.get("ZOLT_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..")))
sys.path.insert(0, os.path.join(SOURCE, "tests", "tools"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))

import crafted_rows  # noqa: E402
import oracles  # noqa: E402


def tshark(path, display_filter, decode):
    decode_as = [argument for rule in decode for argument in ("-d", rule)]
    return subprocess.run(["tshark", "-n", "-r", path, *decode_as, "-Y", display_filter,
                           "-T", "fields", "-e", "frame.number"],
                          capture_output=True, text=True, timeout=120)


def main():
    oracles.require("tshark")
    failures = checked = 0
    rows = crafted_rows.all_rows()
    if not rows:
        print("FAIL: no rows")
        return 1
    with tempfile.TemporaryDirectory() as folder:
        jobs = []
        for row in rows:
            name = f"{row['file']}:{row['id']}"
            if row["flow"] is None or not row["packets"]:
                print(f"FAIL: {name}: no flow or no packets")
                failures += 1
                continue
            path = crafted_rows.write_row(row, folder)
            display_filter = crafted_rows.tshark_filter(row)
            if display_filter is not None:
                jobs.append((name, path, display_filter, row["decode"]))
        checked = len(jobs)
        # tshark's start-up is most of each check: run a few at a time.
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            for name, display_filter, done in pool.map(
                    lambda job: (job[0], job[2], tshark(*job[1:])), jobs):
                if done.returncode != 0 or not done.stdout.strip():
                    failures += 1
                    print(f"FAIL: {name}: no frame matches {display_filter!r} "
                          f"{done.stderr.strip()}")
    print(f"{len(rows)} rows, {checked} checked by tshark, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
