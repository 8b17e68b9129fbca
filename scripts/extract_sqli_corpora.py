#!/usr/bin/python3
"""Copies the corpora of the SQL-injection fingerprint table out of the
installed Debian packages into quon/injection/sqli_corpora/, where
make_sqli_fingerprints.py and the evaluation read them.

    extract_sqli_corpora.py [--check] [SOURCE_DIR]

Run it only to take new package versions (a refresh); the table is made
again from the committed copies anywhere. Writes:

  sources.txt              package=version of every package read
  sqlmap_tests.jsonl       every test of sqlmap's payloads/*.xml: [file:title,
                           request payload, vector, comment, char, where]
  sqlmap_boundaries.jsonl  every boundary of boundaries.xml: [prefix, suffix]
  wfuzz_SQL.txt            wfuzz's Injections/SQL.txt, byte for byte
  wfuzz_sql_inj.txt        wfuzz's vulns/sql_inj.txt, byte for byte
  wapiti_blindSQLPayloads.txt  wapiti's blindSQLPayloads.txt, byte for byte
  words.txt                wamerican's word list, sorted, without duplicates
  prose.txt                the non-empty lines of /usr/share/common-licenses
                           (base-files), of the copyright files of
                           COPYRIGHT_PACKAGES and of the Debian change logs
                           of CHANGELOG_PACKAGES, stripped, sorted, unique

--check writes nothing and fails (1) when a committed file differs from
what the installed packages give; both exit 77 when a package is missing.
"""

import gzip
import json
import pathlib
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

SQLMAP_XML = pathlib.Path("/usr/share/sqlmap/data/xml")
WFUZZ = pathlib.Path("/usr/share/wfuzz/wordlist")
WAPITI = pathlib.Path("/usr/lib/python3/dist-packages/wapitiCore/data/attacks")
WORDS = pathlib.Path("/usr/share/dict/words")
LICENSES = pathlib.Path("/usr/share/common-licenses")
DOC = pathlib.Path("/usr/share/doc")
# Copyright files read for prose: packages every Debian system has or that
# the project's dependency script installs.
COPYRIGHT_PACKAGES = ["bash", "coreutils", "dpkg", "sed", "python3", "cmake",
                      "sqlmap", "wapiti", "wamerican", "libpcap0.8-dev", "libroaring-dev",
                      "uthash-dev", "libmbedtls-dev", "libssl-dev", "openssl", "tshark", "jq",
                      "curl", "tcpdump", "iproute2", "procps", "python3-scapy", "python3-numpy",
                      "python3-scipy", "python3-html5lib", "wfuzz", "ninja-build", "make",
                      "libgtest-dev", "python3-cryptography", "publicsuffix", "psl", "netbase",
                      "python3-sklearn", "python3-statsmodels", "libbenchmark-dev", "pkg-config"]
# Debian change logs read for prose (release notes as people write them).
CHANGELOG_PACKAGES = ["bash", "coreutils", "sed", "python3", "cmake", "sqlmap", "wapiti",
                      "wamerican", "libpcap0.8-dev", "tshark", "jq", "curl", "tcpdump",
                      "iproute2", "procps", "python3-scapy", "python3-numpy", "make", "openssl"]
PACKAGES = sorted({"base-files", "sqlmap", "wamerican", "wfuzz", "wapiti"} |
                  set(COPYRIGHT_PACKAGES) | set(CHANGELOG_PACKAGES))
CORPORA = "quon/injection/sqli_corpora"
COPIES = {
    "wfuzz_SQL.txt": WFUZZ / "Injections/SQL.txt",
    "wfuzz_sql_inj.txt": WFUZZ / "vulns/sql_inj.txt",
    "wapiti_blindSQLPayloads.txt": WAPITI / "blindSQLPayloads.txt",
}


def package_versions(names):
    versions = {}
    for name in names:
        result = subprocess.run(["dpkg-query", "-W", "-f=${Version}", name],
                                capture_output=True, text=True)
        versions[name] = result.stdout.strip() if result.returncode == 0 else ""
    return versions


def text_of(element, tag):
    found = None if element is None else element.find(tag)
    return "" if found is None or found.text is None else found.text


def json_lines(rows):
    return "".join(json.dumps(row, ensure_ascii=False) + "\n" for row in rows).encode("utf-8")


def sqlmap_tests():
    rows = []
    for path in sorted((SQLMAP_XML / "payloads").glob("*.xml")):
        for test in ElementTree.parse(path).getroot().iter("test"):
            request = test.find("request")
            rows.append([f"{path.name}:{text_of(test, 'title')}", text_of(request, "payload"),
                         text_of(test, "vector"), text_of(request, "comment"),
                         text_of(request, "char"), text_of(test, "where")])
    return json_lines(rows)


def sqlmap_boundaries():
    root = ElementTree.parse(SQLMAP_XML / "boundaries.xml").getroot()
    return json_lines([[text_of(b, "prefix"), text_of(b, "suffix")] for b in root.iter("boundary")])


def words():
    return "".join(w + "\n" for w in sorted(set(WORDS.read_text(encoding="utf-8").split("\n"))
                                            - {""})).encode("utf-8")


def prose():
    files = sorted(p for p in LICENSES.iterdir() if p.is_file())
    files += [DOC / name / "copyright" for name in COPYRIGHT_PACKAGES]
    texts = [path.read_text(encoding="utf-8", errors="replace") for path in files]
    texts += [gzip.decompress((DOC / name / "changelog.Debian.gz").read_bytes())
              .decode("utf-8", errors="replace") for name in CHANGELOG_PACKAGES]
    lines = set()
    for text in texts:
        for line in text.splitlines():
            line = line.strip()
            if line and line != ".":
                lines.add(line)
    return "".join(line + "\n" for line in sorted(lines)).encode("utf-8")


def main(argv):
    check = "--check" in argv
    rest = [a for a in argv if a != "--check"]
    if any(a.startswith("-") for a in rest):
        print(__doc__)
        return 0 if "--help" in rest else 2
    source = pathlib.Path(rest[0] if rest else pathlib.Path(__file__).resolve().parent.parent)
    versions = package_versions(PACKAGES)
    missing = [name for name, version in versions.items() if not version]
    if missing:
        print("not installed: " + " ".join(missing) +
              " (apt-get install --no-install-recommends " + " ".join(missing) + ")")
        return 77
    files = {
        "sources.txt": "".join(f"{n}={versions[n]}\n" for n in PACKAGES).encode("ascii"),
        "sqlmap_tests.jsonl": sqlmap_tests(),
        "sqlmap_boundaries.jsonl": sqlmap_boundaries(),
        "words.txt": words(),
        "prose.txt": prose(),
    }
    for name, path in COPIES.items():
        files[name] = path.read_bytes()
    target = source / CORPORA
    differ = [name for name, data in files.items()
              if not (target / name).exists() or (target / name).read_bytes() != data]
    if check:
        for name in differ:
            print(f"{CORPORA}/{name} differs from the installed packages")
        return 1 if differ else 0
    target.mkdir(parents=True, exist_ok=True)
    for name in differ:
        (target / name).write_bytes(files[name])
        print(f"wrote {CORPORA}/{name}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
