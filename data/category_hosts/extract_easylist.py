#!/usr/bin/python3
"""Chooses the Advertisement rows of data/category_hosts.tsv from EasyList's
network rules as shipped in Debian's webext-ublock-origin-firefox.

    extract_easylist.py [--check] [--output FILE]

Only for regenerating those rows: it needs the package (at the version named
below) installed; the build reads the committed TSV. A candidate is a plain
"||domain^" rule without options whose host is itself a registrable domain
under the public suffix list shipped in the same package: a rule for a
sub-host ("||ads.example.com^") says nothing about the rest of its domain, so
it never makes the whole domain an advertiser. Candidates already in the TSV
under another category are skipped. The candidates are ranked by how many
EasyList rules of any kind (blocking, exception, element hiding, options)
mention the domain or a host under it, so that the networks the list deals
with most come first (ties alphabetical), and the first ADVERTISEMENT_ROWS
are kept. The rows replace
everything after the marker line of the TSV; the lines before it stay.
"""

import collections
import pathlib
import re
import sys

import generate

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
import datagen  # noqa: E402

PACKAGE = "webext-ublock-origin-firefox"
VERSION = "1.67.0+dfsg-1~deb12u1"
ASSETS = ("/usr/share/mozilla/extensions/{ec8030f7-c20a-464f-9b0e-13a3a9e97384}/"
          "uBlock0@raymondhill.net/assets/thirdparties/")
EASYLIST = ASSETS + "easylist/easylist.txt"
SUFFIX_LIST = ASSETS + "publicsuffix.org/list/effective_tld_names.dat"
ADVERTISEMENT = 101
TRACKER_ADS = 7
ADVERTISEMENT_ROWS = 72
MARKER = "# Advertisement rows, written by data/category_hosts/extract_easylist.py:"
NOTE = (f"EasyList plain whole-domain network rule, from Debian {PACKAGE} {VERSION} "
        "(EasyList licence: GPL-3+ or CC-BY-SA-3.0+)")

PLAIN_RULE = re.compile(r"\|\|([a-z0-9.-]+)\^")
HOST_TOKEN = re.compile(r"[a-z0-9][a-z0-9.-]*\.[a-z]{2,}")


class SuffixList:
    """The public suffix list: plain, wildcard and exception rules."""

    def __init__(self, path):
        self.plain, self.wildcard, self.exception = set(), set(), set()
        for line in pathlib.Path(path).read_text(encoding="utf-8").splitlines():
            rule = line.strip().split(" ")[0]
            if not rule or rule.startswith("//"):
                continue
            try:
                rule = rule.encode("idna").decode("ascii")
            except UnicodeError:
                continue  # a Unicode rule can never match an ASCII rule host
            if rule.startswith("!"):
                self.exception.add(rule[1:])
            elif rule.startswith("*."):
                self.wildcard.add(rule[2:])
            else:
                self.plain.add(rule)

    def registrable(self, host):
        """The registrable domain of host, or None when host is a suffix itself."""
        labels = host.split(".")
        suffix_labels = 1  # an unlisted top-level label is a suffix of its own
        for i in range(len(labels)):
            name = ".".join(labels[i:])
            if name in self.exception:
                length = len(labels) - i - 1
            elif name in self.plain:
                length = len(labels) - i
            elif i > 0 and name in self.wildcard:
                length = len(labels) - i + 1
            else:
                continue
            suffix_labels = max(suffix_labels, length)
        if suffix_labels >= len(labels):
            return None
        return ".".join(labels[-suffix_labels - 1:])


def choose(easylist_lines, suffixes, taken):
    candidates = set()
    rules_per_domain = collections.Counter()
    for line in easylist_lines:
        if line.startswith("!"):
            continue
        plain = PLAIN_RULE.fullmatch(line)
        if plain and suffixes.registrable(plain.group(1)) == plain.group(1):
            candidates.add(plain.group(1))
        rules_per_domain.update({suffixes.registrable(host) for host in HOST_TOKEN.findall(line)})
    skipped = sorted(candidates & taken)
    ranked = sorted(candidates - taken, key=lambda d: (-rules_per_domain[d], d))
    return ranked[:ADVERTISEMENT_ROWS], skipped, len(candidates)


def main():
    args = datagen.extraction_arguments(__doc__, generate.SOURCE)
    if not datagen.package_installed(PACKAGE, VERSION):
        return datagen.PACKAGE_MISSING
    text = args.output.read_text(encoding="utf-8")
    lines = text.splitlines()
    if MARKER not in lines:
        datagen.refuse(args.output, f"no marker line {MARKER!r}")
    kept = lines[:lines.index(MARKER) + 1]
    taken = {line.split("\t")[0] for line in kept if line and not line.startswith("#")}
    easylist = pathlib.Path(EASYLIST).read_text(encoding="utf-8").splitlines()
    chosen, skipped, candidates = choose(easylist, SuffixList(SUFFIX_LIST), taken)
    print(f"{candidates} whole-domain candidates, kept {len(chosen)}; "
          f"skipped as rows of other categories: {', '.join(skipped) or 'none'}")
    rows = [f"{domain}\t{ADVERTISEMENT}\t{TRACKER_ADS}\t{NOTE}" for domain in chosen]
    return datagen.emit(args.output, "\n".join(kept + rows) + "\n", args.check)


if __name__ == "__main__":
    datagen.run(main)
