#!/usr/bin/python3
"""Zoom's media flags and LINE's address-guessed headers as the pcap probe
reads them back: a few rows of rows/zoom.txt and rows/line.txt written as
captures (tests/tools/crafted_rows.py) and played through the probe, whose
flow records must name the protocols and carry Zoom's stream content. The
Line address of the rows is given to the probe as an address list, so the
guess comes from a list loaded the way a host loads one."""

import json
import os
import subprocess
import sys
import tempfile

BUILD = os.environ.get("ZOLT_BUILD_DIR", "")
SOURCE = os.environ.get("ZOLT_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..")))
PROBE = os.path.join(BUILD, "tests", "tools", "quon_pcap_probe")
ROWS = os.path.join(SOURCE, "tests", "quon", "protocols", "rows")
sys.path.insert(0, os.path.join(SOURCE, "tests", "tools"))

import crafted_rows  # noqa: E402

# row: the record's protocols, protocol by address and stream content
# (None: the key is absent)
EXPECTED = {
    "zoom:type_15_at_19": ("SRTP.Zoom", "Unknown", "Audio"),
    "zoom:type_16_at_24": ("SRTP.Zoom", "Unknown", "Video"),
    "zoom:type_30_at_20": ("SRTP.Zoom", "Unknown", "Screen Sharing"),
    "zoom:later_media_and_video": ("SRTP.Zoom", "Unknown", "Video"),
    "zoom:type_13_without_rtp": ("Zoom", "Unknown", None),
    "zoom:peer_then_media": ("SRTP.Zoom", "Unknown", "Video"),
    "line:fixed_n8": ("LineCall", "Line", None),
    "line:plain_n8": ("Unknown", "Unknown", None),
    "line:sequence_clean": ("LineCall", "Unknown", None),
}
LINE_ADDRESS = "198.51.100.77"


def main():
    if not os.access(PROBE, os.X_OK):
        print(f"FAIL: no probe at {PROBE}")
        return 1
    rows = {f"{row['file']}:{row['id']}": row for row in crafted_rows.all_rows(
        [os.path.join(ROWS, "zoom.txt"), os.path.join(ROWS, "line.txt")])}
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        address_list = os.path.join(folder, "line.list")
        with open(address_list, "w", encoding="utf-8") as out:
            out.write(f"{LINE_ADDRESS}\n")
        for name, want in EXPECTED.items():
            if name not in rows:
                print(f"FAIL: no row {name}")
                failures += 1
                continue
            capture = crafted_rows.write_row(rows[name], folder)
            done = subprocess.run([PROBE, "--address-list", f"Line={address_list}", capture],
                                  capture_output=True, text=True, timeout=120)
            records = [json.loads(line) for line in done.stdout.splitlines()
                       if line.startswith("{")]
            if done.returncode != 0 or len(records) != 1:
                print(f"FAIL: {name}: the probe gave {len(records)} records, "
                      f"status {done.returncode}: {done.stderr.strip()}")
                failures += 1
                continue
            quon = records[0].get("quon", {})
            got = (quon.get("proto"), quon.get("proto_by_ip"), quon.get("stream_content"))
            if got != want:
                print(f"FAIL: {name}: (proto, proto_by_ip, stream_content) {got}, not {want}")
                failures += 1
    print(f"{len(EXPECTED)} rows through the probe, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
