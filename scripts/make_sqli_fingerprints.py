#!/usr/bin/python3
"""Generates the SQL-injection detector's fingerprint rows ('F' rows of the
keyword table) from public attack and benign corpora.

    make_sqli_fingerprints.py --probe PATH [--check] [SOURCE_DIR]

The fingerprints come from the library itself: every value is handed to
quon_injection_probe (tests/tools, built with the library) with
--every-context, which prints every fingerprint the detector looks up for
it, in every quote and comment context it tries, and whether the benign
rules would clear it. Fingerprints do not depend on the 'F' rows, only on
the tokenizer, the folding and the word rows of the table; a change to the
word rows means running this script again.

Attack corpus: Debian's sqlmap, read where the package installs it
(/usr/share/sqlmap/data/xml). Every test template of payloads/*.xml (its
request payload with its comment, and its exploitation vector) is wrapped in
every prefix/suffix pair of boundaries.xml and put after base values as the
template's <where> says (after "1" and "abc"; after a negative number; in
place of the value). Placeholders are filled from a fixed seed. A fixed
fifth of the templates (chosen by a CRC-32 of file and title) is kept out
for the evaluation.

Benign corpora: wamerican's word list, prose lines of the licence texts in
/usr/share/common-licenses and of the copyright files of a fixed list of
packages, generated everyday values (numbers, dates, times, telephone
numbers, e-mail addresses, UUIDs, hex, base64, lists, ranges, money, tags,
options, paths) and SQL-like English. A fixed fifth of each (by a CRC-32 of
the value) is kept out for the evaluation.

Rows: a fingerprint becomes a row when at least MIN_ATTACK_VALUES training
attack values look it up in a context where the benign rules would report
it, and no training benign value does so. Rows are written as the lookup
folds them: '0' and the letters raised to upper case. The detector's
defining examples are forced in, and the fingerprints it must never report
are forced out.

Writes quon/injection/sqli_fingerprints.txt (with the versions of the
Debian packages read) and the whole keyword table through
make_sqli_keywords.py. --check writes nothing and fails when the committed
file differs from what the corpora give; it exits 77 when the installed
packages are not the recorded ones.
"""

import base64
import collections
import pathlib
import random
import re
import subprocess
import sys
import uuid
import xml.etree.ElementTree as ElementTree
import zlib

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import make_sqli_keywords  # noqa: E402

SEED = 20261217
HELD_APART = 5  # one value (or template) in five is kept for the evaluation
MIN_ATTACK_VALUES = 1

SQLMAP_XML = pathlib.Path("/usr/share/sqlmap/data/xml")
WORDS = pathlib.Path("/usr/share/dict/words")
LICENSES = pathlib.Path("/usr/share/common-licenses")
DOC = pathlib.Path("/usr/share/doc")
# Copyright files read for prose: packages the dependency script installs
# (or every Debian system has), so that the table can be made again anywhere.
COPYRIGHT_PACKAGES = ["bash", "coreutils", "dpkg", "sed", "python3", "cmake",
                      "sqlmap", "wapiti", "wamerican"]
PACKAGES = ["base-files", "sqlmap", "wamerican"] + COPYRIGHT_PACKAGES

FINGERPRINTS = "quon/injection/sqli_fingerprints.txt"

# The detector's defining examples: a UNION SELECT reading a column, a
# tautology closing a quoted string, a comment after a closed string, a
# tautology on numbers, UNION or a comment after a number, the poison token.
FORCED_IN = ["01UENK", "0S&SOS", "0SC", "01&1", "01UC", "01C", "0X"]
# Plain numbers, two words, a plain statement, names with an apostrophe, a
# number run into a word before a comment; and one token alone (except the
# poison token) never tells an injection from a value.
TOKEN_LETTERS = "nkftoUEvT1scX&BA(),;{}.:\\?"
FORCED_OUT = sorted({"01", "0NN", "0EOKN", "0NS", "0SN", "01NC"} |
                    {"0" + letter.upper() for letter in TOKEN_LETTERS if letter != "X"})


def held_apart(key):
    if isinstance(key, str):
        key = key.encode("utf-8", "surrogateescape")
    return zlib.crc32(key) % HELD_APART == 0


def package_versions(names):
    versions = {}
    for name in names:
        result = subprocess.run(["dpkg-query", "-W", "-f=${Version}", name],
                                capture_output=True, text=True)
        versions[name] = result.stdout.strip() if result.returncode == 0 else ""
    return versions


# ---------------------------------------------------------------------------
# Placeholders

class Filler:
    """Fills sqlmap's placeholders from a random generator seeded by the
    template, so that one template always gives the same values whatever
    else is read."""

    INFERENCES = [
        "ASCII(SUBSTRING((SELECT DATABASE()),1,1))>64",
        "ORD(MID((SELECT IFNULL(CAST(user() AS NCHAR),0x20)),2,1))>96",
        "(SELECT COUNT(*) FROM users)>3",
        "UNICODE(SUBSTRING((SELECT @@version),1,1))>51",
        "LENGTH(CURRENT_USER)>5",
        "1=1",
    ]
    QUERIES = [
        "SELECT DATABASE()",
        "SELECT user()",
        "SELECT @@version",
        "SELECT table_name FROM information_schema.tables LIMIT 0,1",
        "SELECT password FROM users WHERE id=1",
        "SELECT banner FROM v$version WHERE ROWNUM=1",
    ]

    def __init__(self, key):
        self.rng = random.Random(f"{SEED}:{key}")
        self.base = "1"

    def randnum(self):
        return str(self.rng.randint(1000, 9999))

    def randstr(self, length=4):
        return "".join(self.rng.choice("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ")
                       for _ in range(length))

    def comment(self):
        return self.rng.choice(["--", "-- " + self.randstr(), "#"])

    def union(self, char):
        """UNION SELECT over a few columns of the template's character (a
        NULL, a number or a quoted letter), one of which may read a value."""
        columns = [self.fill(char or "NULL") for _ in range(self.rng.randint(1, 8))]
        if self.rng.random() < 0.5:
            hexmark = "".join(self.rng.choice("0123456789abcdef") for _ in range(8))
            read = self.rng.choice(["user()", "database()", "version()"])
            columns[self.rng.randrange(len(columns))] = (
                f"CONCAT(0x{hexmark},IFNULL(CAST({read} AS NCHAR),0x20))")
        return self.rng.choice(["UNION ALL SELECT ", "UNION SELECT "]) + ",".join(columns)

    def fill(self, text, char=""):
        def one(match):
            name = match.group(1)
            if name.startswith("RANDNUM"):
                return self.randnum()
            if name.startswith("RANDSTR"):
                return self.randstr()
            if name in ("SLEEPTIME", "DELAYED"):
                return str(self.rng.randint(1, 9))
            if name == "INFERENCE":
                return self.rng.choice(self.INFERENCES)
            if name == "QUERY":
                return self.rng.choice(self.QUERIES)
            if name in ("DELIMITER_START", "DELIMITER_STOP"):
                return "q" + self.randstr(3).lower() + "q"
            if name in ("ORIGVALUE", "ORIGINAL"):
                return self.base
            if name == "GENERIC_SQL_COMMENT":
                return self.comment()
            if name == "UNION":
                return self.union(char)
            if name == "CHAR":
                return self.rng.choice(["NULL", self.randnum(), "'" + self.randstr(1) + "'"])
            if name == "COLSTART":
                return "1"
            if name == "COLSTOP":
                return "10"
            if name.endswith("_REPLACE"):
                return self.randstr(6)
            return match.group(0)
        # Fillers may themselves hold placeholders ([CHAR] in a UNION).
        for _ in range(3):
            text = re.sub(r"\[([A-Z_0-9]+)\]", one, text)
        return text


# ---------------------------------------------------------------------------
# Attack corpus

def text_of(element, tag):
    found = element.find(tag)
    return "" if found is None or found.text is None else found.text


def sqlmap_templates():
    """(key, payload or vector, comment, char, where list) of every test."""
    templates = []
    for path in sorted((SQLMAP_XML / "payloads").glob("*.xml")):
        for test in ElementTree.parse(path).getroot().iter("test"):
            title = text_of(test, "title")
            key = f"{path.name}:{title}"
            wheres = [w for w in text_of(test, "where").split(",") if w.strip()] or ["1"]
            request = test.find("request")
            comment = text_of(request, "comment") if request is not None else ""
            char = text_of(request, "char") if request is not None else ""
            payload = text_of(request, "payload") if request is not None else ""
            vector = text_of(test, "vector")
            templates.append((key, payload, vector, comment, char, wheres))
    return templates


def sqlmap_boundaries():
    root = ElementTree.parse(SQLMAP_XML / "boundaries.xml").getroot()
    return [(text_of(b, "prefix"), text_of(b, "suffix")) for b in root.iter("boundary")]


# Base values a payload goes after, by the template's <where>: appended to
# a value (or sent alone, as a fuzzer sends it), after a negative number, in
# place of the value.
BASES = {"1": ["1", "abc", ""], "2": ["-[RANDNUM]"], "3": [""]}


def sqlmap_values(held):
    """The attack values of the templates kept for training (held=False) or
    held apart (held=True), deduplicated, in a fixed order. Each body goes
    into every boundary, once ending as sqlmap ends it (the test's comment,
    else the boundary's suffix) and once cut after the body; one value in
    four also comes with its blanks written as empty comments, as evasive
    clients send them; a body sent alone also comes cut short."""
    boundaries = sqlmap_boundaries()
    values = set()
    for key, payload, vector, comment, char, wheres in sqlmap_templates():
        if held_apart(key) != held:
            continue
        filler = Filler(key)
        bodies = [body for body in (payload, vector or "") if body.strip()]
        for body in bodies:
            for prefix, suffix in boundaries:
                for where in wheres:
                    for base in BASES.get(where.strip(), ["1"]):
                        filler.base = base = filler.fill(base)
                        text = f"{base}{filler.fill(prefix)} {filler.fill(body, char)}"
                        ending = (filler.fill(comment) if comment else
                                  " " + filler.fill(suffix) if suffix else "")
                        for value in dict.fromkeys([text + ending, text]):
                            values.add(value)
                            if filler.rng.random() < 0.25:
                                values.add(value.replace(" ", "/**/"))
                        if not base:
                            # Sent alone, a payload is often cut short: its
                            # first two to four blank-separated pieces.
                            pieces = text.split(" ")
                            for count in range(2, min(len(pieces), 5)):
                                values.add(" ".join(pieces[:count]))
    return sorted(values)


# ---------------------------------------------------------------------------
# Benign corpora

def words():
    return sorted(set(WORDS.read_text(encoding="utf-8").split("\n")) - {""})


def prose_lines():
    files = sorted(p for p in LICENSES.iterdir() if p.is_file())
    files += [DOC / name / "copyright" for name in COPYRIGHT_PACKAGES]
    lines = set()
    for path in files:
        for line in path.read_text(encoding="utf-8", errors="replace").splitlines():
            line = line.strip()
            if line and line != ".":
                lines.add(line)
    return sorted(lines)


def everyday_values():
    """Values of ordinary forms, by kind; a value of each kind n times."""
    rng = random.Random(f"{SEED}:everyday")
    n = 400
    letters = "abcdefghijklmnopqrstuvwxyz"

    def name():
        return "".join(rng.choice(letters) for _ in range(rng.randint(3, 9)))

    kinds = {
        "integers": lambda: str(rng.randint(0, 10 ** rng.randint(1, 12))),
        "decimals": lambda: f"{rng.uniform(0, 10000):.{rng.randint(1, 4)}f}",
        "negatives": lambda: rng.choice(["-" + str(rng.randint(1, 99999)),
                                         f"-{rng.uniform(0, 500):.2f}"]),
        "dates": lambda: rng.choice(["%04d-%02d-%02d", "%04d/%02d/%02d"]) % (
            rng.randint(1950, 2030), rng.randint(1, 12), rng.randint(1, 28))
        if rng.random() < 0.5 else rng.choice(["%02d/%02d/%04d", "%02d.%02d.%04d"]) % (
            rng.randint(1, 28), rng.randint(1, 12), rng.randint(1950, 2030)),
        "times": lambda: rng.choice([
            "%02d:%02d" % (rng.randint(0, 23), rng.randint(0, 59)),
            "%02d:%02d:%02d" % (rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59)),
            "%d:%02d %s" % (rng.randint(1, 12), rng.randint(0, 59), rng.choice(["am", "PM"])),
            "%04d-%02d-%02dT%02d:%02d:%02dZ" % (rng.randint(2000, 2030), rng.randint(1, 12),
                                                rng.randint(1, 28), rng.randint(0, 23),
                                                rng.randint(0, 59), rng.randint(0, 59))]),
        "phones": lambda: rng.choice([
            "+1 %03d %03d %04d", "(%03d) %03d-%04d", "%03d-%03d-%04d", "+44 %03d %03d %04d",
            "%03d.%03d.%04d"]) % (rng.randint(200, 999), rng.randint(100, 999),
                                   rng.randint(0, 9999)),
        "emails": lambda: f"{name()}{rng.choice(['.', '_', '+', ''])}{name()}@"
                          f"{name()}.{rng.choice(['com', 'org', 'net', 'de', 'co.uk'])}",
        "uuids": lambda: str(uuid.UUID(int=rng.getrandbits(128), version=4)),
        "hex": lambda: rng.choice(["0x", "", "#"]) + "".join(
            rng.choice("0123456789abcdef") for _ in range(rng.choice([2, 6, 8, 16, 32]))),
        "base64": lambda: base64.b64encode(rng.randbytes(rng.randint(3, 40))).decode(),
        "lists": lambda: ",".join(str(rng.randint(1, 99)) for _ in range(rng.randint(2, 6))),
        "ranges": lambda: f"{rng.randint(0, 50)}-{rng.randint(51, 500)}",
        "money": lambda: rng.choice(["$", "€", "£"]) + f"{rng.randint(1, 99999):,}" +
                         rng.choice(["", ".00", f".{rng.randint(10, 99)}"]),
        "tags": lambda: "#" + name(),
        "options": lambda: rng.choice(["--", "-"]) + name() + rng.choice(
            ["", "=" + name(), "-" + name(), "=" + str(rng.randint(0, 99))]),
        "paths": lambda: rng.choice([
            "/" + "/".join(name() for _ in range(rng.randint(1, 4))),
            "./" + name() + "/" + name() + "." + rng.choice(["txt", "png", "tar.gz"]),
            "C:\\" + "\\".join(name() for _ in range(rng.randint(1, 3))),
            "~/" + name() + "/" + name()]),
    }
    return {kind: sorted({make() for _ in range(n)}) for kind, make in kinds.items()}


# Phrases that read like SQL but are English; and the SQL words that such
# phrases are made of, for generated ones.
SQL_LIKE_PHRASES = [
    "order by price", "order by date desc", "sort by name", "group by size",
    "union station", "union jack", "trade union", "european union",
    "rock and roll", "salt and pepper", "black or white", "now or never",
    "O'Reilly", "O'Brien", "D'Angelo", "rock 'n' roll", "don't stop",
    "it's 5 o'clock", "I'm not sure", "6'2\"", "5' 10\"", "Tom & Jerry",
    "select all", "select a size", "drop down", "drop shipping", "insert coin",
    "update available", "delete account", "table for two", "having fun",
    "limit 10", "case closed", "where is it", "from here to there", "and/or",
    "like new", "not null and void", "null hypothesis", "true or false",
    "exec summary", "declare war", "begin again", "set sail", "create account",
    "join us", "between 1 and 5", "1 or 2", "1 and 2", "yes or no", "if not now",
    "Mc'Donalds", "Ben & Jerry's", "AT&T", "R&D", "Q&A", "50% off", "1/2 cup",
    "2+2", "x*y", "a=b", "1=1?", "a < b", "--help", "-- not a comment",
    "password reset", "user name", "sleep well", "benchmark results",
    "char count", "version 2", "waitfor it", "sp_password",
]
SQL_WORDS = ["select", "union", "order by", "group by", "and", "or", "not", "like",
             "drop", "insert", "update", "delete", "table", "from", "where", "join",
             "limit", "case", "having", "exec", "declare", "null", "true", "false",
             "into", "set", "values", "create", "all", "between", "in", "is"]


def sql_like_english():
    rng = random.Random(f"{SEED}:sql-like")
    vocabulary = [w for w in words() if w.isalpha() and w.islower()]
    phrases = set(SQL_LIKE_PHRASES)
    shapes = [
        lambda: f"{rng.choice(SQL_WORDS)} {rng.choice(vocabulary)}",
        lambda: f"{rng.choice(vocabulary)} {rng.choice(SQL_WORDS)} {rng.choice(vocabulary)}",
        lambda: f"{rng.choice(vocabulary)} {rng.choice(SQL_WORDS)}",
        lambda: f"{rng.choice(SQL_WORDS)} {rng.choice(vocabulary)} {rng.choice(SQL_WORDS)} "
                f"{rng.choice(vocabulary)}",
        lambda: f"{rng.choice(vocabulary)}'s {rng.choice(vocabulary)}",
        lambda: f"{rng.choice(vocabulary).capitalize()} {rng.choice(['&', 'and', 'or'])} "
                f"{rng.choice(vocabulary).capitalize()}",
    ]
    while len(phrases) < 3000:
        phrases.add(rng.choice(shapes)())
    return sorted(phrases)


def benign_sets():
    """Benign corpora by name: words, prose, every everyday kind, SQL-like
    English."""
    sets = {"words": words(), "prose": prose_lines(), "sql-like English": sql_like_english()}
    for kind, values in everyday_values().items():
        sets[kind] = values
    return sets


def split(values, held):
    return [v for v in values if held_apart(v) == held]


# ---------------------------------------------------------------------------
# The library, through the probe

def probe(probe_path, values, every_context=True):
    """One record per value: (verdict, [(flags, fingerprint, tokens, known,
    report), ...])."""
    data = "".join(v.encode("utf-8", "surrogateescape").hex() + "\n" for v in values)
    args = [probe_path, "--hex"] + (["--every-context"] if every_context else [])
    result = subprocess.run(args, input=data.encode("ascii"), capture_output=True, check=True)
    records = []
    for line in result.stdout.decode("ascii").splitlines():
        fields = line.split("\t")
        lookups = []
        for item in fields[2:]:
            flags, fingerprint, tokens, known, report = item.split(" ")
            lookups.append((int(flags), "" if fingerprint == "-" else fingerprint,
                            int(tokens), known == "1", report == "1"))
        records.append((fields[0] == "1", lookups))
    if len(records) != len(values):
        raise SystemExit(f"probe answered {len(records)} of {len(values)} values")
    return records


def row_of(fingerprint):
    return "0" + fingerprint.upper()


def reported_rows(record):
    return {row_of(fp) for _, fp, _, _, report in record[1] if fp and report}


def generate(probe_path):
    attacks = sqlmap_values(held=False)
    attack_counts = collections.Counter()
    for record in probe(probe_path, attacks):
        attack_counts.update(reported_rows(record))
    benign_rows = set()
    benign_total = 0
    for values in benign_sets().values():
        training = split(values, False)
        benign_total += len(training)
        for record in probe(probe_path, training):
            benign_rows |= reported_rows(record)
    rows = {row for row, count in attack_counts.items()
            if count >= MIN_ATTACK_VALUES and row not in benign_rows}
    rows = (rows | set(FORCED_IN)) - set(FORCED_OUT)
    return sorted(rows, key=lambda r: r.encode("ascii")), len(attacks), benign_total


def render(rows, versions, attack_total, benign_total):
    forced = [r for r in rows if r in FORCED_IN]
    generated = [r for r in rows if r not in FORCED_IN]
    lines = [
        "# Known injection fingerprints of the SQL-injection detector: the 'F'",
        "# rows of the keyword table. Generated by scripts/make_sqli_fingerprints.py",
        "# (see quon/injection/sqli_fingerprints.md): do not edit by hand.",
        "# packages: " + " ".join(f"{name}={versions[name]}" for name in sorted(versions)),
        f"# seed {SEED}, one in {HELD_APART} held apart; {attack_total} training attack "
        f"values, {benign_total} training benign values; {len(rows)} rows.",
        "",
        "## source: the detector's defining examples (forced in)",
    ]
    lines += [f"F {r}" for r in forced]
    lines += ["", "## source: sqlmap's payload templates and boundaries, less the benign "
              "corpora's fingerprints"]
    lines += [f"F {r}" for r in generated]
    return "\n".join(lines) + "\n"


def recorded_versions(path):
    for line in path.read_text(encoding="ascii").splitlines():
        if line.startswith("# packages: "):
            return dict(item.split("=", 1) for item in line[len("# packages: "):].split())
    return {}


def main(argv):
    check = "--check" in argv
    probe_path = None
    rest = []
    items = iter(argv)
    for arg in items:
        if arg == "--probe":
            probe_path = next(items, None)
        elif arg != "--check":
            rest.append(arg)
    if not probe_path:
        raise SystemExit(__doc__)
    source = pathlib.Path(rest[0] if rest else pathlib.Path(__file__).resolve().parent.parent)
    versions = package_versions(PACKAGES)
    missing = [name for name, version in versions.items() if not version]
    if missing:
        print("not installed: " + " ".join(missing) + " (scripts/install-deps.sh installs them)")
        return 77 if check else 1
    target = source / FINGERPRINTS
    if check:
        recorded = recorded_versions(target)
        if recorded != versions:
            differ = [f"{n} {recorded.get(n, '?')} -> {versions.get(n, '?')}"
                      for n in sorted(set(recorded) | set(versions))
                      if recorded.get(n) != versions.get(n)]
            print("installed packages differ from the recorded ones: " + ", ".join(differ))
            return 77
    rows, attack_total, benign_total = generate(probe_path)
    text = render(rows, versions, attack_total, benign_total)
    if check:
        if target.read_text(encoding="ascii") != text:
            print(f"{FINGERPRINTS} differs from what the corpora give: "
                  "run scripts/make_sqli_fingerprints.py")
            return 1
        return make_sqli_keywords.main(["--check", str(source)])
    target.write_text(text, encoding="ascii")
    print(f"{len(rows)} fingerprint rows")
    return make_sqli_keywords.main([str(source)])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
