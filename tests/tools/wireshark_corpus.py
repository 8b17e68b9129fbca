#!/usr/bin/python3
"""Fetches the captures of Wireshark's own test suite (test/captures, GPL
like the rest of its source) from the Debian source package, for sweeps of
the probe over captures this project did not make, decoded by the tshark of
the same version.

Fetched as tcpdump_corpus.py fetches tcpdump's: `apt-get source` in a
private apt state folder, the upstream tarball checked against the SHA-256
below and kept in the cache folder outside the tree (ZOLT_CORPUS_CACHE, by
default ~/.cache/zolt-corpus), never committed. The captures are unpacked
into a folder beside it; gzip-compressed ones are uncompressed and the
numbered parts of one capture (name.pcapng.1) become name.1.pcapng, so that
every capture ends in .pcap or .pcapng.

    wireshark_corpus.py          prints the folder of the captures
                                 (exit 1 with a message when it cannot)
"""

import bz2  # noqa: F401  (tarfile needs it for the .tar.bz2)
import glob
import gzip
import os
import re
import shutil
import sys
import tarfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import tcpdump_corpus  # noqa: E402  (the private apt state and the cache)

PACKAGE = "wireshark"
VERSION = "4.0.17-0+deb12u3"
TARBALL = "wireshark_4.0.17.orig.tar.bz2"
TARBALL_SHA256 = "62fd1491b6211d1651a16a45ead15808970b3a6a9ebde2537f96722af47aaaa5"
TOP = "wireshark-v4.0.17"
FOLDER = "wireshark-4.0.17-captures"
# Captures in the tarball's test/captures folder (.pcap, .pcapng, their .gz
# forms and numbered parts).
CAPTURE_COUNT = 122

CorpusError = tcpdump_corpus.CorpusError
CAPTURE_NAME = re.compile(r"^(.+?)\.(pcap|pcapng)(\.gz|\.(\d+))?$")


def unpacked_name(name):
    """The name a capture of the tarball gets in the folder, or None."""
    match = CAPTURE_NAME.match(name)
    if not match:
        return None
    stem, kind, _, part = match.groups()
    return f"{stem}.{part}.{kind}" if part else f"{stem}.{kind}"


def corpus_dir():
    cache = tcpdump_corpus.cache_dir()
    captures = os.path.join(cache, FOLDER)
    if len(glob.glob(os.path.join(captures, "*.pcap*"))) == CAPTURE_COUNT:
        return captures
    os.makedirs(cache, exist_ok=True)
    tarball = os.path.join(cache, TARBALL)
    if not os.path.exists(tarball) or tcpdump_corpus.sha256_of(tarball) != TARBALL_SHA256:
        if shutil.which("apt-get") is None:
            raise CorpusError("apt-get is not available")
        tcpdump_corpus.fetch_tarball(cache, PACKAGE, VERSION, TARBALL)
    actual = tcpdump_corpus.sha256_of(tarball)
    if actual != TARBALL_SHA256:
        os.remove(tarball)
        raise CorpusError(f"{TARBALL}: SHA-256 {actual}, expected {TARBALL_SHA256}")
    shutil.rmtree(captures, ignore_errors=True)
    os.makedirs(captures)
    prefix = f"{TOP}/test/captures/"
    with tarfile.open(tarball) as archive:
        for member in archive:
            if not member.isfile() or not member.name.startswith(prefix):
                continue
            name = member.name[len(prefix):]
            target = unpacked_name(name) if "/" not in name else None
            if target is None:
                continue
            data = archive.extractfile(member).read()
            if name.endswith(".gz"):
                data = gzip.decompress(data)
            with open(os.path.join(captures, target), "wb") as f:
                f.write(data)
    found = len(glob.glob(os.path.join(captures, "*.pcap*")))
    if found != CAPTURE_COUNT:
        raise CorpusError(f"{found} captures unpacked, expected {CAPTURE_COUNT}")
    return captures


def main():
    return tcpdump_corpus.print_corpus_dir(corpus_dir, "Wireshark")


if __name__ == "__main__":
    sys.exit(main())
