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
rate is past its floor. Then SQLite judges every value as a second,
independent opinion (precision and recall of the detector against it,
reported only). Skips when sqlmap, wfuzz, wapiti or wamerican is
not installed.
"""

import os
import pathlib
import re
import sqlite3
import sys

SOURCE = pathlib.Path(os.environ.get("ZOLT_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[3]))
BUILD = pathlib.Path(os.environ.get("ZOLT_BUILD_DIR", SOURCE / "build/asan"))
PROBE = BUILD / "tests/tools/quon_injection_probe"
sys.path.insert(0, str(SOURCE / "scripts"))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import make_sqli_fingerprints as corpora  # noqa: E402
from xss_oracle_test import url_decode  # noqa: E402  (as the URL check decodes)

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
        decoded = url_decode(fill_list_placeholders(line).encode("utf-8", "surrogateescape"))
        if decoded is None:
            undecodable.append(line)
        elif decoded:
            values.append(decoded.decode("utf-8", "surrogateescape"))
    return values, undecodable


def is_bare(record):
    # Without a hit every context was tried, so the lookups are all of them.
    return not record[0] and all(len(fingerprint) <= 1 and fingerprint != "X"
                                 for _, fingerprint, _, _, _ in record[1])


# A value that is one number, name or signed number is a literal in any
# context; it ends nothing.
PLAIN = re.compile(r"\s*[-+]?[\w.]*\s*")
# Errors of the parser: the statement does not compile. Others (no such
# column, function or table; more than one statement) come after parsing.
SYNTAX_ERRORS = ("syntax error", "unrecognized token", "incomplete input")


def sqlite_says_injection(connection, value):
    """The value ends the literal of SELECT * FROM t WHERE a = v (bare,
    single- or double-quoted) and the statement still compiles."""
    if "\0" in value or PLAIN.fullmatch(value):
        return False
    contexts = ["{}"]
    contexts += ["'{}'"] if "'" in value else []
    contexts += ['"{}"'] if '"' in value else []
    for context in contexts:
        statement = "EXPLAIN SELECT * FROM t WHERE a = " + context.format(value)
        try:
            connection.execute(statement)
            return True
        except UnicodeEncodeError:
            return False
        except sqlite3.Warning:
            return True  # a second statement follows the first
        except sqlite3.Error as error:
            if not any(text in str(error) for text in SYNTAX_ERRORS):
                return True
    return False


def sqlite_opinion(name, judged):
    """Precision and recall of the detector's verdicts against SQLite's.
    SQLite knows only its own dialect and needs the whole statement to
    parse, so most payloads written for other servers or for an enclosing
    bracket do not compile, and ordinary arithmetic (a date, "10-20") does:
    a second opinion, not a truth."""
    connection = sqlite3.connect(":memory:")
    connection.execute("CREATE TABLE t (a)")
    counts = {"both": 0, "detector": 0, "sqlite": 0}
    examples = {"detector": [], "sqlite": []}
    for value, verdict in judged:
        oracle = sqlite_says_injection(connection, value)
        if verdict and oracle:
            counts["both"] += 1
        elif verdict or oracle:
            side = "detector" if verdict else "sqlite"
            counts[side] += 1
            examples[side].append(value)
    reported = counts["both"] + counts["detector"]
    injections = counts["both"] + counts["sqlite"]
    print(f"SQLite as a second opinion on the held-apart {name} ({len(judged)} values): "
          f"{injections} end the literal and compile, the detector reports {reported}")
    precision = f"{100 * counts['both'] / reported:.1f} %" if reported else "-"
    recall = f"{100 * counts['both'] / injections:.1f} %" if injections else "-"
    print(f"  precision {precision}, recall {recall}")
    for side, label in (("sqlite", "only SQLite"), ("detector", "only the detector")):
        for value in examples[side][:10]:
            print(f"    {label}: {show(value)}")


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
    judged = {"payloads": [], "benign values": []}
    print("Detection on held-apart payloads")
    sets = {"sqlmap held-apart templates": (corpora.sqlmap_values(held=True), [])}
    for name, path in PAYLOAD_LISTS.items():
        sets[name] = payload_list(path)
    for name, (values, undecodable) in sets.items():
        records = corpora.probe(str(PROBE), values, every_context=False)
        judged["payloads"] += [(v, r[0]) for v, r in zip(values, records)]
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
        judged["benign values"] += [(v, r[0]) for v, r in zip(held, records)]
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

    for name, values in judged.items():
        sqlite_opinion(name, values)
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
