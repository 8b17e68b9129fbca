#!/usr/bin/python3
"""Held-apart evaluation of the SQL-injection detector's fingerprint rows.

Payloads it never learnt from: the fifth of sqlmap's templates that the
generator keeps out, wfuzz's Injections/SQL.txt and vulns/sql_inj.txt, and
wapiti's blindSQLPayloads.txt (percent-decoded as the URL check decodes a
query value, placeholders filled). Bare probes, which every context folds
to at most one token (a lone quote, a lone keyword, a lone number or sign),
are set aside and listed: one token alone never tells an injection from a
value. Benign values it never learnt from: the held-apart fifth of every
benign corpus of the generator.

Prints the detection rate of each payload set and the false-positive rate
of each benign set, with the misses and false positives, and fails when a
rate is past its floor. Skips when sqlmap, wfuzz, wapiti or wamerican is
not installed.
"""

import os
import pathlib
import sys

SOURCE = pathlib.Path(os.environ.get("ZOLT_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[3]))
BUILD = pathlib.Path(os.environ.get("ZOLT_BUILD_DIR", SOURCE / "build/asan"))
PROBE = BUILD / "tests/tools/quon_injection_probe"
sys.path.insert(0, str(SOURCE / "scripts"))
import make_sqli_fingerprints as corpora  # noqa: E402

WFUZZ = pathlib.Path("/usr/share/wfuzz/wordlist")
WAPITI = pathlib.Path("/usr/lib/python3/dist-packages/wapitiCore/data/attacks")
PAYLOAD_LISTS = {
    "wfuzz Injections/SQL.txt": WFUZZ / "Injections/SQL.txt",
    "wfuzz vulns/sql_inj.txt": WFUZZ / "vulns/sql_inj.txt",
    "wapiti blindSQLPayloads.txt": WAPITI / "blindSQLPayloads.txt",
}

# Floors: the detection rates measured when the rows were last generated,
# less a small margin (the aim is 90 % on every set; the short hand-written
# lists fall short, see quon/injection/sqli_fingerprints.md), and the aims
# for false positives: at most 0.5 % on words and prose (plus a margin),
# none on the generated everyday values.
DETECTION_FLOORS = {
    "sqlmap held-apart templates": 0.90,
    "wfuzz Injections/SQL.txt": 0.48,
    "wfuzz vulns/sql_inj.txt": 0.70,
    "wapiti blindSQLPayloads.txt": 0.94,
}
PROSE_FALSE_POSITIVE_CEILING = 0.007
SQL_LIKE_FALSE_POSITIVE_CEILING = 0.02
STRICT_SETS = {"integers", "decimals", "negatives", "dates", "times", "phones", "emails",
               "uuids", "hex", "base64", "lists", "ranges", "money", "tags", "options", "paths"}


def hex_value(c):
    return int(c, 16) if c in "0123456789abcdefABCDEF" else -1


def url_decode(text):
    """'+' and %XX as the URL check decodes a query value; None when an
    escape is malformed (the URL check then tests nothing)."""
    out = bytearray()
    data = text.encode("utf-8", "surrogateescape")
    i = 0
    while i < len(data):
        c = data[i]
        if c == ord("+"):
            out.append(ord(" "))
        elif c == ord("%"):
            high = hex_value(chr(data[i + 1])) if i + 1 < len(data) else -1
            low = hex_value(chr(data[i + 2])) if i + 2 < len(data) else -1
            if high < 0 or low < 0:
                return None
            out.append(high * 16 + low)
            i += 2
        else:
            out.append(c)
        i += 1
    return out.decode("utf-8", "surrogateescape")


def fill_list_placeholders(line):
    # wapiti's markers: the sleep time, the parameter's value, line feed, tab.
    return (line.replace("[TIME]", "5").replace("[VALUE]", "1")
            .replace("[LF]", "\n").replace("[TAB]", "\t"))


def payload_list(path):
    values = []
    undecodable = []
    for line in path.read_text(encoding="utf-8", errors="surrogateescape").split("\n"):
        if not line.strip():
            continue
        value = url_decode(fill_list_placeholders(line))
        if value is None:
            undecodable.append(line)
        elif value:
            values.append(value)
    return values, undecodable


def is_bare(record):
    # Without a hit every context was tried, so the lookups are all of them.
    return not record[0] and all(len(fingerprint) <= 1 and fingerprint != "X"
                                 for _, fingerprint, _, _, _ in record[1])


def show(value):
    return repr(value)[1:-1][:100]


def main():
    if not PROBE.exists():
        print(f"no probe at {PROBE}")
        return 77
    missing = [n for n, v in corpora.package_versions(["sqlmap", "wfuzz", "wapiti", "wamerican"])
               .items() if not v]
    if missing:
        print("skipped: not installed: " + " ".join(missing) +
              " (scripts/install-deps.sh installs them)")
        return 77

    failures = []
    print("Detection on held-apart payloads")
    sets = {"sqlmap held-apart templates": (corpora.sqlmap_values(held=True), [])}
    for name, path in PAYLOAD_LISTS.items():
        sets[name] = payload_list(path)
    for name, (values, undecodable) in sets.items():
        records = corpora.probe(str(PROBE), values, every_context=False)
        bare = [v for v, r in zip(values, records) if is_bare(r)]
        scored = [(v, r) for v, r in zip(values, records) if not is_bare(r)]
        missed = [(v, r) for v, r in scored if not r[0]]
        rate = 1 - len(missed) / len(scored) if scored else 1.0
        print(f"  {name}: {len(scored) - len(missed)}/{len(scored)} = {100 * rate:.1f} % "
              f"({len(bare)} bare probes set aside, {len(undecodable)} not decodable)")
        if name != "sqlmap held-apart templates":
            for value in bare:
                print(f"    bare: {show(value)}")
        for value in undecodable:
            print(f"    not decodable: {show(value)}")
        for value, record in missed[:40]:
            looked = " ".join(fp or "-" for _, fp, _, _, _ in record[1])
            print(f"    missed: {show(value)}  [{looked}]")
        if rate < DETECTION_FLOORS[name]:
            failures.append(f"{name}: detection {100 * rate:.1f} % below "
                            f"{100 * DETECTION_FLOORS[name]:.0f} %")

    print("False positives on held-apart benign values")
    for name, values in corpora.benign_sets().items():
        held = corpora.split(values, True)
        records = corpora.probe(str(PROBE), held, every_context=False)
        hits = [(v, r) for v, r in zip(held, records) if r[0]]
        rate = len(hits) / len(held) if held else 0.0
        print(f"  {name}: {len(hits)}/{len(held)} = {100 * rate:.2f} %")
        for value, record in hits[:20]:
            print(f"    reported: {show(value)}  [{record[1][-1][1]}]")
        ceiling = (0.0 if name in STRICT_SETS else
                   SQL_LIKE_FALSE_POSITIVE_CEILING if name == "sql-like English" else
                   PROSE_FALSE_POSITIVE_CEILING)
        if rate > ceiling:
            failures.append(f"{name}: false positives {100 * rate:.2f} % above "
                            f"{100 * ceiling:.2f} %")

    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
