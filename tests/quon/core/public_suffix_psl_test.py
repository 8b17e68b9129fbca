#!/usr/bin/python3
"""Public suffix and registrable domain agree with Debian's psl program
(libpsl) on the ICANN section of Debian's public-suffix list.

Every ICANN rule that is plain ASCII, neither a wildcard nor an exception,
and has no wildcard rule below it is prefixed with one or two random labels;
the library's known suffix must be psl's --print-unreg-domain and its
registrable domain psl's --print-reg-domain. That includes rules whose parent
is not listed (co.za without za). Left out: in-addr.arpa, whose names all
share that one registrable domain on purpose (checked in
public_suffix_test.cpp)."""

import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import oracles  # noqa: E402

LIST = "/usr/share/publicsuffix/public_suffix_list.dat"
END = "// ===END ICANN DOMAINS==="
SKIP = 77

build = os.environ.get("ZOLT_BUILD_DIR")
if not build:
    print("ZOLT_BUILD_DIR is not set")
    sys.exit(SKIP)
helper = os.path.join(build, "tests", "helpers", "public_suffix_helper")
oracles.require("psl")
if not os.path.exists(LIST):
    print(f"SKIP: Debian's publicsuffix list {LIST} is missing "
          "(scripts/install-deps.sh installs it)")
    sys.exit(SKIP)

with open(LIST, encoding="utf-8") as stream:
    lines = stream.read().split("\n")
icann = lines[:next(i for i, line in enumerate(lines) if END in line)]
rules = [line.split()[0] for line in icann if line.strip() and not line.startswith("//")]
wildcard_bases = {rule[2:] for rule in rules if rule.startswith("*.")}


def testable(rule):
    return (rule.isascii() and not rule.startswith(("*", "!")) and rule not in wildcard_bases
            and rule != "in-addr.arpa")


chosen = [rule for rule in rules if testable(rule)]
rng = random.Random(4343)


def label():
    return "".join(rng.choice("abcdefghijklmnopqrstuvwxyz0123456789")
                   for _ in range(rng.randint(3, 9))) + rng.choice("abcdefghijklmnopqrstuvwxyz")


names = [".".join([label() for _ in range(rng.randint(1, 2))] + [rule]) for rule in chosen]

with tempfile.TemporaryDirectory() as scratch:
    icann_copy = os.path.join(scratch, "icann.dat")
    with open(icann_copy, "w", encoding="utf-8") as stream:
        stream.write("\n".join(icann) + "\n")
    text = "\n".join(names) + "\n"

    def psl(option):
        run = subprocess.run(["psl", "--load-psl-file", icann_copy, "-b", option],
                             input=text, capture_output=True, text=True, check=True)
        return run.stdout.split("\n")[:len(names)]

    unregistrable = psl("--print-unreg-domain")
    registrable = psl("--print-reg-domain")
    ours = subprocess.run([helper, icann_copy], input=text, capture_output=True, text=True,
                          check=True).stdout.split("\n")[:len(names)]

mismatches = []
for name, suffix, domain, line in zip(names, unregistrable, registrable, ours):
    if line.split(" ") != [suffix, domain]:
        mismatches.append("%s: psl %s %s, library %s" % (name, suffix, domain, line))
for mismatch in mismatches[:30]:
    print(mismatch)
print("%d names from the %d ICANN rules compared with psl; %d differ"
      % (len(names), len(rules), len(mismatches)))
sys.exit(1 if mismatches or len(names) < 5000 else 0)
