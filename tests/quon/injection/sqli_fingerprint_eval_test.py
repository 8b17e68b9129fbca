#!/usr/bin/python3
"""Held-apart evaluation of the SQL-injection detector's fingerprint rows.

Payloads it never learnt from: the fifth of sqlmap's templates and the
fifth of the grammar's shapes that the generator keeps out, wfuzz's
Injections/SQL.txt and vulns/sql_inj.txt, and wapiti's
blindSQLPayloads.txt (committed copies, percent-decoded as the URL check
decodes a query value, placeholders filled). Bare probes, which every
context folds to at most one token (a lone quote, a lone keyword, a lone
number or sign), are set aside and listed: one token alone never tells an
injection from a value. Benign values it never learnt from: the held-apart
fifth of every benign corpus of the generator.

Prints the detection rate of each payload set and the false-positive rate
of each benign set, with the misses and false positives, and fails when a
rate is past its floor or a figure differs from the one the generator
wrote into the rows' header. Then SQLite judges every value as a second,
independent opinion (precision and recall of the detector against it,
reported only). Last, a table of ordinary attacks whose token shapes the
payload templates never had.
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

# Floors: the detection rates measured when the rows were last generated
# (the header of sqli_fingerprints.txt), less two points.
DETECTION_FLOORS = {
    "sqlmap held-apart templates": 0.931,
    "grammar held-apart shapes": 0.963,
    "wfuzz Injections/SQL.txt": 0.590,
    "wfuzz vulns/sql_inj.txt": 0.764,
    "wapiti blindSQLPayloads.txt": 0.962,
}
# False positives: at most 0.5 % on words and prose, 1 % on SQL-like English,
# search queries and code, none on everyday values (names, JSON, numbers...).
CEILINGS = {"prose": 0.005, "sql-like": 0.01, "everyday": 0.0}

# Ordinary attacks whose token shapes the payload templates never had, and
# whether the detector reports them. Three pass by design: "x=x" folds into
# one word, so " OR x=x" has the shape of "or fasting"; the benign rules
# clear a quote and a MySQL comment after a word ("admin' #" reads as a name
# with an apostrophe and a tag); and a dash that is not "--" is a comment to
# no SQL server.
ORDINARY_ATTACKS = [
    (" UNION ALL SELECT 'INJ'||'ECT'||'XXX',2,3,4,5#", True),
    ("' union (select NULL, NULL, (select @@version)) --", True),
    ("' ; drop table temp --", True),
    ("' group by userid having 1=1--", True),
    (" OR x=x", False),
    ("' or 'whatever' in ('whatever')", True),
    ("'; begin declare @var varchar(8000) set @var=':' exec(@var) end --", True),
    ("select * from pg_shadow;", True),
    ("' and a='a", True),
    ("1\u2032='1", True),
    ("admin' #", False),
    ("' \u2013", False),
]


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


def recorded_figures():
    """{set name: (hits, scored)} from the header of the committed rows."""
    figures = {}
    for line in (SOURCE / corpora.FINGERPRINTS).read_text(encoding="utf-8").splitlines():
        match = re.fullmatch(r"#   (.+): (\d+)/(\d+) = .*", line)
        if match:
            figures[match.group(1)] = (int(match.group(2)), int(match.group(3)))
    return figures


def main():
    if not PROBE.exists():
        print(f"skipped: no probe at {PROBE}")
        return 77

    failures = []
    recorded = recorded_figures()
    judged = {"payloads": [], "benign values": []}
    print("Detection on held-apart payloads")
    undecodable = {name: corpora.payload_list(name)[1] for name in corpora.PAYLOAD_LISTS}
    for name, values in corpora.held_apart_attacks().items():
        records = corpora.probe(str(PROBE), values, every_context=False)
        judged["payloads"] += [(v, r[0]) for v, r in zip(values, records)]
        bare = [v for v, r in zip(values, records) if is_bare(r)]
        scored = [(v, r) for v, r in zip(values, records) if not is_bare(r)]
        missed = [(v, r) for v, r in scored if not r[0]]
        rate = 1 - len(missed) / len(scored) if scored else 1.0
        print(f"  {name}: {len(scored) - len(missed)}/{len(scored)} = {100 * rate:.1f} % "
              f"({len(bare)} bare probes set aside, {len(undecodable.get(name, []))} "
              "not decodable)")
        if name in corpora.PAYLOAD_LISTS:
            for value in bare:
                print(f"    bare: {show(value)}")
            for value in undecodable[name]:
                print(f"    not decodable: {show(value)}")
        for value, record in missed[:40]:
            looked = " ".join(fp or "-" for _, fp, _, _, _ in record[1])
            print(f"    missed: {show(value)}  [{looked}]")
        if rate < DETECTION_FLOORS[name]:
            failures.append(f"{name}: detection {100 * rate:.1f} % below "
                            f"{100 * DETECTION_FLOORS[name]:.1f} %")
        if recorded.get(name) != (len(scored) - len(missed), len(scored)):
            failures.append(f"{name}: {len(scored) - len(missed)}/{len(scored)} differs from "
                            f"the generator's {recorded.get(name)}")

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
        ceiling = CEILINGS[corpora.benign_class(name)]
        if rate > ceiling:
            failures.append(f"{name}: false positives {100 * rate:.2f} % above "
                            f"{100 * ceiling:.2f} %")
        if recorded.get(name) != (len(hits), len(held)):
            failures.append(f"{name}: {len(hits)}/{len(held)} differs from the generator's "
                            f"{recorded.get(name)}")

    for name, values in judged.items():
        sqlite_opinion(name, values)

    print("Ordinary attacks")
    values = [value for value, _ in ORDINARY_ATTACKS]
    for (value, expected), record in zip(ORDINARY_ATTACKS,
                                         corpora.probe(str(PROBE), values, every_context=False)):
        looked = " ".join(fp or "-" for _, fp, _, _, _ in record[1])
        print(f"  {'reported' if record[0] else 'passed'}: {show(value)}  [{looked}]")
        if record[0] != expected:
            failures.append(f"{show(value)}: {'reported' if record[0] else 'passed'}, "
                            f"expected {'reported' if expected else 'passed'}")
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
