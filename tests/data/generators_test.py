#!/usr/bin/python3
"""The data generators refuse bad input with a message naming the fault, and
write nothing then."""

import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.environ.get("ZOLT_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..")
CATEGORY_GENERATOR = os.path.join(ROOT, "data/category_hosts/generate.py")
TRIGRAM_GENERATOR = os.path.join(ROOT, "data/trigrams/generate.py")
TRIGRAM_LIST = os.path.join(ROOT, "data/trigrams/common_trigrams.txt")
HOST_LIST_GENERATOR = os.path.join(ROOT, "data/host_lists/generate.py")
HOST_LIST_SOURCES = os.path.join(ROOT, "data/host_lists")
MODEL_GENERATOR = os.path.join(ROOT, "data/short_string_model/generate.py")
SUFFIX_LIST = os.path.join(ROOT, "data/short_string_model/public_suffix_list.dat")
METHOD_GENERATOR = os.path.join(ROOT, "data/http_methods/generate.py")
METHOD_SOURCES = os.path.join(ROOT, "data/http_methods")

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


# host-list sources: (file, text added at its end, what the refusal says (None:
# accepted)). The rows are pattern, protocol, id, category, breed, preset, note.
HOST_LIST_CASES = [
    ("01_main.tsv", "example.com\tGoogle\t126\t\t\t\tnote\n", None),
    ("01_main.tsv", "example.com\tgoogle\t126\t\t\t15\tnote\n", None),
    ("01_main.tsv", "example.com\tGoogle\t126\t30\t1\t\tnote; risk mask: why\n", None),
    ("01_main.tsv", ".example.com\tGoogle\t126\t\t\t\tnote\n", "starts with '.'"),
    ("01_main.tsv", "google.com\tGoogle\t126\t\t\t\tnote\n", "google.com repeats"),
    ("02_teams.tsv", "google.com\tTeams\t250\t\t\t\tnote\n", "google.com repeats"),
    ("01_main.tsv", "exa_mple.com\tGoogle\t126\t\t\t\tnote\n", "cannot occur in host names"),
    ("01_main.tsv", "Example.com\tGoogle\t126\t\t\t\tnote\n", "cannot occur in host names"),
    ("01_main.tsv", "exa mple.com\tGoogle\t126\t\t\t\tnote\n", "cannot occur in host names"),
    ("01_main.tsv", "example..com\tGoogle\t126\t\t\t\tnote\n", "not a host name or name prefix"),
    ("01_main.tsv", "example.com\tGoogol\t126\t\t\t\tnote\n", "'Googol' is not a registry"),
    ("01_main.tsv", "example.com\tGoogle\t127\t\t\t\tnote\n", "Google has id 126"),
    ("01_main.tsv", "example.com\tFbookReelStory\t337\t5\t3\t\tnote\n",
     "the first row of FbookReelStory decides its category and breed; it must carry 6/3"),
    ("01_main.tsv", "example.com\tGoogle\t126\t50\t\t\tnote\n", "category 50 is not a named"),
    ("01_main.tsv", "example.com\tGoogle\t126\t22\t\t\tnote\n", "category 22 is not a named"),
    ("01_main.tsv", "example.com\tGoogle\t126\t\t8\t\tnote\n", "breed '8' is not a number"),
    ("01_main.tsv", "example.com\tGoogle\t126\t\t\t\t \n", "has no source note"),
    ("01_main.tsv", "example.com\tGoogle\t126\t\t\tnote\n", "expected 7 tab-separated fields"),
    ("01_main.tsv", "example.com\tGoogle\t126\t30\t1\t\tnote\n", "its note must say why"),
    ("02_teams.tsv", "example.com\tGoogle\t126\t\t\t\tnote\n", "holds only Teams, not Google"),
    ("cert_fragments.tsv", "X=Example\tGoogle\t126\tnote\n", "is not a CN=, O= or OU= fragment"),
    ("cert_fragments.tsv", "O=Kakao\tKakaoTalk\t193\tnote\n", "O=Kakao repeats"),
    ("cert_fragments.tsv", "O=Example\tGoogle\t1\tnote\n", "Google has id 126"),
    ("risk_mask_names.tsv", ".local\tnote\n", "starts with '.'"),
]


def run_host_lists(file_name, added, folder):
    """Runs the host-list generator on a copy of the committed sources with one
    file extended; returns the result and the output folder."""
    source = os.path.join(folder, "host_lists")
    output = os.path.join(folder, "host_lists_out")
    shutil.rmtree(source, ignore_errors=True)
    shutil.rmtree(output, ignore_errors=True)
    shutil.copytree(HOST_LIST_SOURCES, source, ignore=shutil.ignore_patterns("*.py", "__pycache__"))
    with open(os.path.join(source, file_name), "a", encoding="utf-8") as file:
        file.write(added)
    command = [sys.executable, "-B", HOST_LIST_GENERATOR, "--source", source, "--output", output]
    return subprocess.run(command, capture_output=True, text=True, check=False), output


def suffix_list():
    with open(SUFFIX_LIST, encoding="utf-8") as file:
        return file.read()


# name: (change of the committed suffix list, what the refusal says)
MODEL_CASES = {
    "committed list": (lambda text: text, None),
    "odd rule": (lambda text: text + "exa$mple.com\n", "not a host-name rule: b'exa$mple.com'"),
    "too few rules": (lambda text: "// a few\ncom\nnet\n*.ck\n", "3 rules, not a public-suffix list"),
}


# a row added to the registry copy: what the refusal says (None: accepted)
METHOD_CASES = [
    ("BREW\tno\tno\tRFC 2324\n", None),
    ("get\tyes\tyes\tRFC 9110\n", "'get' is not an upper-case method token"),
    ("GET\tyes\tyes\tRFC 9110\n", "GET repeats"),
    ("BREW\tmaybe\tno\tRFC 2324\n", "safe and idempotent must be yes or no"),
    ("BREW\tno\tno\t \n", "BREW has no reference"),
]


def run_methods(added, folder):
    """Runs the method-table generator on a copy of the sources with a row
    added to the registry file; returns the result and the output file."""
    source = os.path.join(folder, "http_methods")
    output = os.path.join(folder, "http_methods.inc")
    shutil.rmtree(source, ignore_errors=True)
    if os.path.exists(output):
        os.unlink(output)
    shutil.copytree(METHOD_SOURCES, source, ignore=shutil.ignore_patterns("*.py", "__pycache__"))
    with open(os.path.join(source, "http-methods.tsv"), "a", encoding="utf-8") as file:
        file.write(added)
    command = [sys.executable, "-B", METHOD_GENERATOR, "--source", source, "--output", output]
    return subprocess.run(command, capture_output=True, text=True, check=False), output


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
        for file_name, added, refusal in HOST_LIST_CASES:
            result, output = run_host_lists(file_name, added, folder)
            failures.append(check(f"{file_name} + {added!r}", result, output, refusal))
        result, output = run_host_lists("01_main.tsv", HOST_LIST_CASES[1][1], folder)
        with open(os.path.join(output, "01_main.inc"), encoding="utf-8") as file:
            rows = file.read()
        for row in ('{"example.com", "google", QUON_PROTO_GOOGLE, 5 /* Web */, 2, 15},',
                    '{"google.com", "Google", QUON_PROTO_GOOGLE, 5 /* Web */, 2, 0},'):
            if row not in rows:
                failures.append(f"host list lacks {row}")
        result, output = run_host_lists("16_github_packages.tsv", "", folder)
        for line in result.stdout.splitlines():
            if line.strip().startswith("01_main:") and "of 930" not in line:
                failures.append(f"size report line {line!r} lacks the intended 930 rows")
        for added, refusal in METHOD_CASES:
            result, output = run_methods(added, folder)
            failures.append(check(f"methods + {added!r}", result, output, refusal))
        result, output = run_methods(METHOD_CASES[0][0], folder)
        with open(output, encoding="utf-8") as file:
            table = file.read()
        # BREW sits between BIND and CHECKIN, and the 'B' range grows by one.
        for row in ('"BREW ", // RFC 2324', "{1, 4}, // B", "{4, 8}, // C"):
            if row not in table:
                failures.append(f"method table lacks {row}")
        for name, (change, refusal) in MODEL_CASES.items():
            result, output = run(MODEL_GENERATOR, "--list", change(suffix_list()), folder)
            failures.append(check(name, result, output, refusal))
    failures = [failure for failure in failures if failure]
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
