#!/usr/bin/python3
"""The data generators refuse bad input with a message naming the fault, and
write nothing then."""

import os
import subprocess
import sys
import tempfile

ROOT = os.environ.get("ZOLT_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..")
CATEGORY_GENERATOR = os.path.join(ROOT, "data/category_hosts/generate.py")
TRIGRAM_GENERATOR = os.path.join(ROOT, "data/trigrams/generate.py")
TRIGRAM_LIST = os.path.join(ROOT, "data/trigrams/common_trigrams.txt")

GOOD_ROW = "example.com\t34\t2\tnote"

# category-hosts source text: what the refusal says (None: accepted)
CATEGORY_CASES = [
    (f"# comment\n{GOOD_ROW}\n192.0.2.1\t30\t1\tnote\n2001:db8::/32\t30\t1\tnote\n", None),
    ("example.com\t0\t2\tnote\n", "category '0' is not a number from 1 to 163"),
    ("example.com\t164\t2\tnote\n", "category '164' is not a number from 1 to 163"),
    ("example.com\t-1\t2\tnote\n", "category '-1' is not a number"),
    ("example.com\t22\t2\tnote\n", "category 22 has no name"),
    ("example.com\t50\t2\tnote\n", "category 50 has no name"),
    ("example.com\t34\t8\tnote\n", "breed '8' is not a number from 0 to 7"),
    ("example.com\t34\tx\tnote\n", "breed 'x' is not a number"),
    ("example.com\t34\t2\t \n", "example.com has no source note"),
    ("example.com\t34\t2\n", "expected 4 tab-separated fields, got 3"),
    ("example.com\t34\t2\tnote\\\n", "printable ASCII without backslashes"),
    (f"{GOOD_ROW}\n{GOOD_ROW}\n", "example.com repeats line 1"),
    ("192.0.2.1\t30\t1\tnote\n192.0.2.1/32\t30\t1\tnote\n", "192.0.2.1/32 repeats line 1"),
    ("Example.com\t34\t2\tnote\n", "'Example.com' is neither a lower-case host name"),
    ("exa mple.com\t34\t2\tnote\n", "is neither"),
    ("-example.com\t34\t2\tnote\n", "is neither"),
    ("example..com\t34\t2\tnote\n", "is neither"),
    ("localhost\t34\t2\tnote\n", "is neither"),
    ("example.com\"\t34\t2\tnote\n", "is neither"),
    (f"{'a' * 64}.com\t34\t2\tnote\n", "is neither"),
    ("192.0.2.256\t34\t2\tnote\n", "is neither"),
    ("192.0.2.1/24\t34\t2\tnote\n", "is neither"),
]


def trigram_lines():
    with open(TRIGRAM_LIST, encoding="utf-8") as file:
        return [line for line in file.read().splitlines() if not line.startswith("#")]


def swap(lines, i, j):
    lines[i], lines[j] = lines[j], lines[i]
    return lines


# name: (change of the committed list's entries, what the refusal says)
TRIGRAM_CASES = {
    "committed list": (lambda lines: lines, None),
    "one missing": (lambda lines: lines[:-1], "10047 trigrams, expected exactly 10048"),
    "one too many": (lambda lines: lines + ["qqq\t0"], "10049 trigrams"),
    "repeated": (lambda lines: lines[:-1] + [lines[30]], "repeats line"),
    "capital letters": (lambda lines: ["THE\t1"] + lines[1:], "'THE' is not three letters a..z"),
    "four letters": (lambda lines: lines[:-1] + ["abcd\t1"], "'abcd' is not three letters"),
    "digit": (lambda lines: lines[:-1] + ["a1c\t1"], "'a1c' is not three letters"),
    "no count": (lambda lines: lines[:-1] + ["abc"], "expected 'trigram<TAB>count'"),
    "first 20 reordered": (lambda lines: swap(lines, 0, 1), "the list must start with the and"),
    "rank order": (lambda lines: swap(lines, 25, 5000), "out of rank order"),
    "tie order": (lambda lines: swap(lines, -1, -2), "out of rank order"),
}


def run(generator, source_option, text, folder):
    source = os.path.join(folder, "source")
    output = os.path.join(folder, "output.inc")
    with open(source, "w", encoding="utf-8") as file:
        file.write(text)
    if os.path.exists(output):
        os.unlink(output)
    command = [sys.executable, "-B", generator, source_option, source, "--output", output]
    result = subprocess.run(command, capture_output=True, text=True, check=False)
    return result, output


def check(name, result, output, refusal):
    if refusal is None:
        if result.returncode != 0 or not os.path.exists(output):
            return f"{name}: refused good input: {result.stderr.strip()}"
        return None
    if result.returncode != 2 or refusal not in result.stderr:
        return f"{name}: expected a refusal with {refusal!r}, got status {result.returncode}: " \
               f"{result.stderr.strip()}"
    if os.path.exists(output):
        return f"{name}: wrote a table despite refusing"
    return None


def main():
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        for text, refusal in CATEGORY_CASES:
            result, output = run(CATEGORY_GENERATOR, "--source", text, folder)
            failures.append(check(repr(text), result, output, refusal))
        _, output = run(CATEGORY_GENERATOR, "--source", CATEGORY_CASES[0][0], folder)
        with open(output, encoding="utf-8") as file:
            table = file.read()
        for row in ('{"example.com", 34 /* AdultContent */, 2},',
                    '{"2001:db8::/32", 30 /* ConnCheck */, 1},'):
            if row not in table:
                failures.append(f"table lacks {row}")
        for name, (change, refusal) in TRIGRAM_CASES.items():
            text = "\n".join(change(trigram_lines())) + "\n"
            result, output = run(TRIGRAM_GENERATOR, "--list", text, folder)
            failures.append(check(name, result, output, refusal))
    failures = [failure for failure in failures if failure]
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
