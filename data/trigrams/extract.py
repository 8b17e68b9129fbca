#!/usr/bin/python3
"""Counts letter trigrams over the text files of Debian's fortunes package and
writes the ranked common-trigram list.

    extract.py [--check] [--output FILE]

Only for regenerating the list: it needs the package (at the version named
below) installed; the build reads the committed list. Every file of the
package under /usr/share/games/fortunes is read except the .dat index files
and the .u8 links to the same text. Each file's bytes are reduced to its ASCII
letters, folded to lower case, so that the text runs on across spaces,
punctuation and line ends; every window of three letters counts once.
The list starts with the fixed FIRST_TRIGRAMS, then the other trigrams by
count (ties alphabetical) until TRIGRAM_COUNT entries.
"""

import collections
import os
import pathlib
import subprocess
import sys

import generate

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
import datagen  # noqa: E402

PACKAGE = "fortunes"
VERSION = "1:1.99.1-7.3"
DIRECTORY = "/usr/share/games/fortunes/"


def corpus_files():
    listing = subprocess.run(["dpkg", "-L", PACKAGE], capture_output=True, text=True,
                             check=True).stdout.splitlines()
    return sorted(path for path in listing
                  if path.startswith(DIRECTORY) and not path.endswith((".dat", ".u8"))
                  and os.path.isfile(path) and not os.path.islink(path))


def count_trigrams(paths):
    counts = collections.Counter()
    for path in paths:
        letters = bytes(byte | 0x20 for byte in pathlib.Path(path).read_bytes()
                        if 0x41 <= byte <= 0x5a or 0x61 <= byte <= 0x7a).decode("ascii")
        counts.update(letters[i:i + 3] for i in range(len(letters) - 2))
    return counts


def rank(counts):
    first = generate.FIRST_TRIGRAMS
    missing = [t for t in first if t not in counts]
    if missing:
        datagen.refuse(PACKAGE, f"the corpus lacks the fixed trigrams {missing}")
    rest = sorted((t for t in counts if t not in first), key=lambda t: (-counts[t], t))
    chosen = first + rest[:generate.TRIGRAM_COUNT - len(first)]
    if len(chosen) != generate.TRIGRAM_COUNT:
        datagen.refuse(PACKAGE, f"only {len(counts)} distinct trigrams in the corpus")
    return [(t, counts[t]) for t in chosen]


def render(entries, files, distinct):
    lines = [
        "# Common letter trigrams, most common first: trigram<TAB>count.",
        "# Written by data/trigrams/extract.py; data/trigrams/generate.py turns it into",
        "# quon/core/common_trigrams.inc.",
        f"# Source: Debian package {PACKAGE} {VERSION}, its {len(files)} text files in",
        f"# {DIRECTORY} (not .dat or .u8), letters only, folded to lower case;",
        f"# {distinct} distinct trigrams there. The first 20 are fixed; the rest are",
        "# ranked by count, ties alphabetical, up to 10048 entries.",
    ]
    lines += [f"{trigram}\t{count}" for trigram, count in entries]
    return "\n".join(lines) + "\n"


def main():
    args = datagen.extraction_arguments(__doc__, generate.LIST)
    if not datagen.package_installed(PACKAGE, VERSION):
        return datagen.PACKAGE_MISSING
    files = corpus_files()
    counts = count_trigrams(files)
    entries = rank(counts)
    print(f"{len(files)} files, {len(counts)} distinct trigrams, kept {len(entries)}")
    return datagen.emit(args.output, render(entries, files, len(counts)), args.check)


if __name__ == "__main__":
    datagen.run(main)
