#!/usr/bin/python3
"""The committed protocol-id header is exactly what its script makes from the
two built-in protocol tables, and the script refuses tables whose names would
give one constant twice."""

import os
import pathlib
import subprocess
import sys
import tempfile

SOURCE = pathlib.Path(os.environ.get("ZOLT_SOURCE_DIR",
                                     pathlib.Path(__file__).resolve().parents[3]))
SCRIPT = SOURCE / "scripts" / "gen_protocol_ids.py"
TABLES = ("protocol_table.def", "host_list_protocols.def")


def run(source_dir):
    return subprocess.run([sys.executable, str(SCRIPT), str(source_dir), "-"],
                          capture_output=True, text=True)


def with_tables(main_rows, host_rows):
    folder = tempfile.TemporaryDirectory()
    core = pathlib.Path(folder.name) / "quon" / "core"
    core.mkdir(parents=True)
    (core / TABLES[0]).write_text("".join(row + "\n" for row in main_rows))
    (core / TABLES[1]).write_text("".join(row + "\n" for row in host_rows))
    return folder


def main():
    failures = []
    made = run(SOURCE)
    if made.returncode != 0:
        failures.append(f"script failed on the committed tables: {made.stderr}")
    elif made.stdout != (SOURCE / "quon/core/protocol_ids.h").read_text():
        failures.append("quon/core/protocol_ids.h differs from the script's output: "
                        "re-run scripts/gen_protocol_ids.py")

    # (main table rows, host-list rows, expected line in the header or None
    # when the script must refuse)
    cases = [
        (['{0, "Unknown", 0, 0, kT, 0, {}, {}},', '{90, "MS-RPCH", 5, 2, kT, 0, {}, {}},'],
         ['{22, "VK", 6, 3},'], "#define QUON_PROTO_MS_RPCH 90"),
        (['{1, "VK", 0, 0, kT, 0, {}, {}},'], ['{22, "vk", 6, 3},'], None),
        (['{1, "Ether-S-Bus", 0, 0, kT, 0, {}, {}},', '{2, "Ether_S.Bus", 0, 0, kT, 0, {}, {}},'],
         [], None),
        (['{1, "A", 0, 0, kT, 0, {}, {}},'], ['{1, "B", 6, 3},'], None),
    ]
    for main_rows, host_rows, expected in cases:
        with with_tables(main_rows, host_rows) as folder:
            result = run(folder)
        if expected is None and result.returncode == 0:
            failures.append(f"no refusal for {main_rows + host_rows}")
        elif expected is not None:
            lines = [" ".join(line.split()) for line in result.stdout.splitlines()]
            if result.returncode != 0 or expected not in lines:
                failures.append(f"{expected!r} missing: {result.stdout}{result.stderr}")

    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
