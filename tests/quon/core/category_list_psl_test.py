#!/usr/bin/python3
"""A real list file of 13,000+ lines: the public suffix list (the committed
copy of Debian's publicsuffix file), with its '*' and '!' rules, non-ASCII
names, comments and blank lines, loaded as a category list file. The
library's added and bad counts must equal those of the line rule as written
here, independently of the library:

- a line is what lies before its '\\n', without a '\\r' just before it;
- an empty line, or one of 255 characters or more, is bad;
- a line starting with '#' is skipped;
- otherwise the line is scanned over - . / 0-9 : A-Z _ a-z; a stop before
  the last character makes it bad, a stop at the last one drops that
  character; a non-empty rest is added.
"""

import os
import subprocess
import sys

BUILD = os.environ.get("ZOLT_BUILD_DIR", "")
SOURCE = os.environ.get("ZOLT_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..")))
HELPER = os.path.join(BUILD, "tests", "helpers", "category_list_helper")
LIST = os.path.join(SOURCE, "data", "short_string_model", "public_suffix_list.dat")
ALLOWED = set(b"-./0123456789:ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz")


def expected_counts(data):
    lines = data.split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()  # the newline ends the last line; nothing follows it
    added = bad = 0
    for line in lines:
        if line.endswith(b"\r"):
            line = line[:-1]
        if len(line) == 0 or len(line) >= 255:
            bad += 1
            continue
        if line.startswith(b"#"):
            continue
        end = 0
        while end < len(line) and line[end] in ALLOWED:
            end += 1
        if end + 1 < len(line):
            bad += 1
        elif end > 0:
            added += 1
    return added, bad, len(lines)


def main():
    if not os.path.exists(HELPER):
        print(f"SKIP: no helper at {HELPER}")
        return 77
    with open(LIST, "rb") as source:
        data = source.read()
    added, bad, lines = expected_counts(data)
    kinds = {"*": b"\n*.", "!": b"\n!", "non-ASCII": None, "comments": b"\n//"}
    assert lines > 13000, lines
    assert all(pattern in data for pattern in kinds.values() if pattern), "not the full list"
    assert any(byte >= 0x80 for byte in data), "no non-ASCII names"
    done = subprocess.run([HELPER, LIST, "101"], capture_output=True, timeout=300)
    last = done.stdout.decode("utf-8", "replace").strip().splitlines()[-1]
    print(f"{lines} lines; library: {last}; rule: added {added} bad {bad}")
    if done.returncode != 0 or b"Sanitizer" in done.stderr or b"runtime error" in done.stderr:
        print(done.stderr.decode("utf-8", "replace")[-2000:])
        return 1
    expected = f"added {added} bad {bad} result {-bad if bad else added}"
    if last != expected:
        print(f"FAIL: expected {expected}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
