#!/usr/bin/python3
"""How often the generated-name (DGA) check flags names that people chose
and names that a program drew at random, with the committed copy of
Debian's public-suffix list loaded (its ICANN section):

- the registrable domains of the list's private section (service domains
  such as blogspot.com or github.io, wildcards and exceptions stripped);
- the patterns of the built-in host lists (those that end in '.' or '-'
  are name prefixes and are completed with ".com");
- random names of 20 letters drawn with Python's secrets module under a
  few common suffixes.

The rates were measured once and are recorded below; each must stay inside
generous bounds around its figure. A large move means a broken rule, not
noise."""

import os
import secrets
import string
import subprocess
import sys

SOURCE = os.environ.get("ZOLT_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..")))
BUILD = os.environ.get("ZOLT_BUILD_DIR", "")
HELPER = os.path.join(BUILD, "tests", "helpers", "host_checks_helper")
SUFFIX_LIST = os.path.join(SOURCE, "data", "short_string_model", "public_suffix_list.dat")

# (measured rate, lowest accepted, highest accepted). Measured: 8 of 2113
# private-section domains, 5 of 1402 host-list patterns and about 78% of
# random names (3000 names; one standard deviation is under 1%).
EXPECTED = {
    "private section": (0.004, 0.0, 0.015),
    "host-list patterns": (0.004, 0.0, 0.015),
    "random 20 letters": (0.779, 0.68, 0.88),
}
RANDOM_NAMES = 3000


def private_section_names():
    names = []
    inside = False
    with open(SUFFIX_LIST, encoding="utf-8") as stream:
        for line in stream:
            line = line.strip()
            if "===BEGIN PRIVATE DOMAINS===" in line:
                inside = True
            elif "===END PRIVATE DOMAINS===" in line:
                inside = False
            elif inside and line and not line.startswith("//"):
                rule = line.split()[0].lstrip("!")
                if rule.startswith("*."):
                    rule = rule[2:]
                if rule.isascii() and "." in rule:
                    names.append(rule)
    return sorted(set(names))


def host_list_patterns():
    run = subprocess.run([HELPER, "patterns", SUFFIX_LIST], capture_output=True, text=True,
                         check=True)
    names = []
    for pattern in run.stdout.split("\n"):
        if not pattern:
            continue
        if pattern.endswith((".", "-")):
            pattern += "com" if pattern.endswith(".") else "x.com"
        names.append(pattern.lstrip("."))
    return sorted(set(names))


def random_names():
    suffixes = ["com", "net", "org", "info", "ru"]
    return ["".join(secrets.choice(string.ascii_lowercase) for _ in range(20)) + "." +
            secrets.choice(suffixes) for _ in range(RANDOM_NAMES)]


def flagged(names):
    run = subprocess.run([HELPER, "host", SUFFIX_LIST], input="\n".join(names) + "\n",
                         capture_output=True, text=True, check=True)
    verdicts = run.stdout.split()
    assert len(verdicts) == len(names), (len(verdicts), len(names))
    return [name for name, verdict in zip(names, verdicts) if verdict == "1"]


def main():
    if not os.path.exists(HELPER):
        print(f"SKIP: no helper at {HELPER}")
        return 77
    sets = {
        "private section": private_section_names(),
        "host-list patterns": host_list_patterns(),
        "random 20 letters": random_names(),
    }
    failed = False
    for label, names in sets.items():
        hits = flagged(names)
        rate = len(hits) / len(names)
        measured, low, high = EXPECTED[label]
        verdict = "ok" if low <= rate <= high else "FAIL"
        failed |= verdict != "ok"
        print(f"{verdict}: {label}: {len(hits)} of {len(names)} flagged ({rate:.3f}; "
              f"measured {measured:.3f}, accepted {low:.3f}..{high:.3f})")
        if label != "random 20 letters":
            print("  e.g. " + " ".join(hits[:12]))
        if len(names) < 200:
            print(f"FAIL: {label}: only {len(names)} names")
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
