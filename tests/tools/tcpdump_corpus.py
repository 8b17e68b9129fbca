#!/usr/bin/python3
"""Fetches the captures of tcpdump's own test suite (BSD licence) from the
Debian source package, for sweeps of the probe over captures this project
did not make.

The source package comes through `apt-get source` with a deb-src entry for
the Debian mirror the machine already uses, but in a private apt state
folder (its own sources list, lists and cache), so the system's apt
configuration stays as it was. The upstream tarball must have the SHA-256
below; it is kept in a cache folder outside the tree (ZOLT_CORPUS_CACHE, by
default ~/.cache/zolt-corpus) and never committed. Its tests/*.pcap and
*.pcapng files are unpacked beside it.

    tcpdump_corpus.py            prints the folder of the captures
                                 (exit 1 with a message when it cannot)
"""

import glob
import hashlib
import os
import shutil
import subprocess
import sys
import tarfile

PACKAGE = "tcpdump"
VERSION = "4.99.3-1"
TARBALL = "tcpdump_4.99.3.orig.tar.gz"
TARBALL_SHA256 = "ad75a6ed3dc0d9732945b2e5483cb41dc8b4b528a169315e499c6861952e73b3"
TOP = "tcpdump-4.99.3"
# Captures in the tarball's tests folder (.pcap and .pcapng).
CAPTURE_COUNT = 667


class CorpusError(Exception):
    pass


def cache_dir():
    default = os.path.join(os.environ.get("XDG_CACHE_HOME") or
                           os.path.join(os.path.expanduser("~"), ".cache"), "zolt-corpus")
    return os.environ.get("ZOLT_CORPUS_CACHE") or default


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def debian_mirror():
    """The first Debian archive (not the security one) of the machine's
    sources: (uri, suite)."""
    entries = []
    paths = ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*"))
    for path in paths:
        try:
            with open(path) as f:
                text = f.read()
        except OSError:
            continue
        if path.endswith(".sources"):
            for stanza in text.split("\n\n"):
                fields = {}
                for line in stanza.splitlines():
                    if ":" in line and not line.startswith((" ", "#")):
                        key, value = line.split(":", 1)
                        fields[key.strip().lower()] = value.split()
                if "deb" in fields.get("types", []) and fields.get("uris") and \
                        fields.get("suites"):
                    entries.append((fields["uris"][0], fields["suites"][0]))
        elif path.endswith(".list"):
            for line in text.splitlines():
                line = line.split("#", 1)[0]
                if "[" in line:  # deb [arch=... signed-by=...] uri suite ...
                    line = line.split("[", 1)[0] + line.split("]", 1)[-1]
                words = line.split()
                if len(words) >= 3 and words[0] == "deb":
                    entries.append((words[1], words[2]))
    for uri, suite in entries:
        if "security" not in uri and "-" not in suite:
            return uri, suite
    raise CorpusError("no Debian archive in the machine's apt sources")


def fetch_tarball(cache, package=PACKAGE, version=VERSION, tarball=TARBALL):
    """apt-get source --download-only in a private apt state."""
    uri, suite = debian_mirror()
    state = os.path.join(cache, "apt")
    for sub in ("lists/partial", "cache/archives/partial", "sources.list.d", "download"):
        os.makedirs(os.path.join(state, sub), exist_ok=True)
    with open(os.path.join(state, "sources.list"), "w") as f:
        f.write(f"deb-src {uri} {suite} main\n")
    options = ["-o", f"Dir::Etc::SourceList={state}/sources.list",
               "-o", f"Dir::Etc::SourceParts={state}/sources.list.d",
               "-o", f"Dir::State::Lists={state}/lists",
               "-o", f"Dir::Cache={state}/cache",
               "-o", "APT::Sandbox::User=root", "-q"]
    for command in (["update"], ["source", "--download-only", f"{package}={version}"]):
        done = subprocess.run(["apt-get", *options, *command], cwd=os.path.join(state, "download"),
                              capture_output=True, text=True, timeout=300)
        if done.returncode != 0:
            raise CorpusError(f"apt-get {' '.join(command)} failed: "
                              f"{(done.stderr or done.stdout).strip()[-400:]}")
    shutil.move(os.path.join(state, "download", tarball), os.path.join(cache, tarball))
    # The Debian side of the source package is not needed.
    for name in os.listdir(os.path.join(state, "download")):
        if name.startswith(f"{package}_"):
            os.remove(os.path.join(state, "download", name))


def corpus_dir():
    cache = cache_dir()
    captures = os.path.join(cache, TOP, "tests")
    if len(glob.glob(os.path.join(captures, "*.pcap*"))) == CAPTURE_COUNT:
        return captures
    os.makedirs(cache, exist_ok=True)
    tarball = os.path.join(cache, TARBALL)
    if not os.path.exists(tarball) or sha256_of(tarball) != TARBALL_SHA256:
        if shutil.which("apt-get") is None:
            raise CorpusError("apt-get is not available")
        fetch_tarball(cache)
    actual = sha256_of(tarball)
    if actual != TARBALL_SHA256:
        os.remove(tarball)
        raise CorpusError(f"{TARBALL}: SHA-256 {actual}, expected {TARBALL_SHA256}")
    with tarfile.open(tarball) as archive:
        members = [m for m in archive.getmembers()
                   if m.isfile() and m.name.startswith(f"{TOP}/tests/") and
                   m.name.endswith((".pcap", ".pcapng")) and "/" not in
                   m.name[len(f"{TOP}/tests/"):]]
        archive.extractall(cache, members=members)
    found = len(glob.glob(os.path.join(captures, "*.pcap*")))
    if found != CAPTURE_COUNT:
        raise CorpusError(f"{found} captures unpacked, expected {CAPTURE_COUNT}")
    return captures


def print_corpus_dir(find_corpus, label):
    """Prints the folder `find_corpus` fetches into; 1 with the reason when
    it cannot."""
    try:
        print(find_corpus())
    except (CorpusError, OSError, subprocess.SubprocessError, tarfile.TarError) as error:
        print(f"{label} corpus: {error}", file=sys.stderr)
        return 1
    return 0


def main():
    return print_corpus_dir(corpus_dir, "tcpdump")


if __name__ == "__main__":
    sys.exit(main())
