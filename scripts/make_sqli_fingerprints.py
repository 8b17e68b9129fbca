#!/usr/bin/python3
"""Generates the SQL-injection detector's fingerprint rows ('F' rows of the
keyword table) from attack and benign corpora.

    make_sqli_fingerprints.py --probe PATH [--check] [SOURCE_DIR]

The fingerprints come from the library itself: every value is handed to
quon_injection_probe (tests/tools, built with the library) with
--every-context, which prints every fingerprint the detector looks up for
it, in every quote and comment context it tries, and whether the benign
rules would clear it. Fingerprints do not depend on the 'F' rows, only on
the tokenizer, the folding and the word rows of the table; a change to the
word rows means running this script again.

Every input is committed under quon/injection/sqli_corpora (copied out of
Debian packages by extract_sqli_corpora.py, whose sources.txt names the
package versions), or made here from a fixed seed; so the rows are the
same on every machine where the probe builds.

Attack corpora:
- sqlmap's test templates (sqlmap_tests.jsonl, sqlmap_boundaries.jsonl):
  every request payload with its comment and every exploitation vector is
  wrapped in every prefix/suffix pair of the boundaries and put after base
  values as the template's <where> says (after "1" and "abc"; after a
  negative number; in place of the value). Placeholders are filled from a
  fixed seed. A fixed fifth of the templates (chosen by a CRC-32 of file and
  title) is kept out for the evaluation.
- the grammar of sqli_grammar.py: boundaries x attack forms x endings x
  spelling variants of the covered dialects; a fifth of its shapes is kept
  out.

Benign corpora: wamerican's word list, prose lines of licence texts and
copyright files, names with an apostrophe made from the word list, search
queries and SQL-like English made from the word list around the words
SQL shares with English, code snippets, JSON, and generated everyday values
(numbers, dates, times, telephone numbers, e-mail addresses, UUIDs, hex,
base64, lists, ranges, money, tags, options, paths). A fixed fifth of each
(by a CRC-32 of the value) is kept out for the evaluation.

Rows: a fingerprint becomes a row when at least MIN_ATTACK_VALUES training
attack values look it up in a context where the benign rules would report
it, and no training benign value does so. Rows are written as the lookup
folds them: '0' and the letters raised to upper case. The detector's
defining examples are forced in, and the fingerprints it must never report
are forced out.

The header of the rows says the sizes of the corpora and what the rows
give on the held-apart parts: the detection rate per attack source (with
wfuzz's and wapiti's lists, which no training reads) and the false
positives per benign kind, worked out from the probe's lookups.

Writes quon/injection/sqli_fingerprints.txt and the whole keyword table
through make_sqli_keywords.py. --check writes nothing and fails when the
committed file differs from what the corpora give.
"""

import base64
import collections
import pathlib
import random
import re
import subprocess
import sys
import textwrap
import uuid
import json
import zlib

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import make_sqli_keywords  # noqa: E402
import sqli_grammar  # noqa: E402

SEED = 20261217
HELD_APART = 5  # one value (or template) in five is kept for the evaluation
MIN_ATTACK_VALUES = 1
# Training attack values that outweigh one word, prose line or SQL-like
# phrase with the same fingerprint.
ONE_BENIGN_ATTACK_VALUES = 25

CORPORA = "quon/injection/sqli_corpora"
SOURCE = pathlib.Path(__file__).resolve().parent.parent
# Payload lists no training reads: measured on the whole list.
PAYLOAD_LISTS = {
    "wfuzz Injections/SQL.txt": "wfuzz_SQL.txt",
    "wfuzz vulns/sql_inj.txt": "wfuzz_sql_inj.txt",
    "wapiti blindSQLPayloads.txt": "wapiti_blindSQLPayloads.txt",
}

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


def corpus(name, source=None):
    return (pathlib.Path(source or SOURCE) / CORPORA / name)


def corpus_lines(name, source=None):
    return corpus(name, source).read_text(encoding="utf-8").splitlines()


def recorded_versions(source=None):
    return dict(line.split("=", 1) for line in corpus_lines("sources.txt", source) if line)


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

def sqlmap_templates():
    """(key, payload, vector, comment, char, where list) of every test."""
    templates = []
    for line in corpus_lines("sqlmap_tests.jsonl"):
        key, payload, vector, comment, char, where = json.loads(line)
        wheres = [w for w in where.split(",") if w.strip()] or ["1"]
        templates.append((key, payload, vector, comment, char, wheres))
    return templates


def sqlmap_boundaries():
    return [tuple(json.loads(line)) for line in corpus_lines("sqlmap_boundaries.jsonl")]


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
    return corpus_lines("words.txt")


def prose_lines():
    return corpus_lines("prose.txt")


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


def names_with_apostrophes():
    """Surnames, places and possessives with an apostrophe, from the word
    list's capitalised words."""
    rng = random.Random(f"{SEED}:names")
    proper = [w for w in words() if w[:1].isupper() and w.isalpha()]
    shapes = [
        lambda w: f"O'{w}", lambda w: f"D'{w}", lambda w: f"d'{w}", lambda w: f"L'{w}",
        lambda w: f"{w}'s", lambda w: f"{w}s'", lambda w: f"{rng.choice(proper)} O'{w}",
        lambda w: f"{w} d'{rng.choice(proper)}", lambda w: f"{w}'{rng.choice(proper).lower()}",
        lambda w: f"{rng.choice(proper)}-O'{w}", lambda w: f"Mc{w}'s",
        lambda w: f"{w}'s {rng.choice(['Pub', 'Cafe', 'Garage', 'Bakery'])}",
    ]
    return sorted({rng.choice(shapes)(rng.choice(proper)) for _ in range(3000)})


def search_queries():
    """What people type into a search box: words joined by and, or, in,
    like, not, quoted phrases, exclusions and field prefixes."""
    rng = random.Random(f"{SEED}:search")
    vocabulary = [w for w in words() if w.isalpha() and w.islower()]

    def w():
        return rng.choice(vocabulary)

    shapes = [
        lambda: f"{w()} or {w()}", lambda: f"{w()} and {w()}", lambda: f"{w()} in {w()}",
        lambda: f"{w()} like {w()}", lambda: f"{w()} OR {w()}", lambda: f"{w()} AND {w()}",
        lambda: f"{w()} not {w()}", lambda: f"{w()} -{w()}", lambda: f'"{w()} {w()}"',
        lambda: f'"{w()} {w()}" {w()}', lambda: f"{w()} {w()} {rng.randint(1, 2030)}",
        lambda: f"title:{w()}", lambda: f"{w()}*", lambda: f"{w()} near {w()}",
        lambda: f"{w()}s in {w().capitalize()}", lambda: f"things like {w()}",
        lambda: f"{w()} or {w()} or {w()}", lambda: f"{w()} and not {w()}",
        lambda: f"{w()} ({w()} or {w()})", lambda: f"{w()} like a {w()}",
        lambda: f"is {w()} in {w()}", lambda: f"{w()} between {w()} and {w()}",
        lambda: f"{w()} 1 or 2", lambda: f"{w()} select {w()}", lambda: f"{w()} & {w()}",
        lambda: f"{w()}'s {w()}", lambda: f"{w()} - {w()}", lambda: f"where is {w()}",
    ]
    return sorted({rng.choice(shapes)() for _ in range(6000)})


def code_snippets():
    """Short lines of code as pasted into forms and issue trackers."""
    rng = random.Random(f"{SEED}:code")
    vocabulary = [w for w in words() if w.isalpha() and w.islower() and len(w) < 9]

    def w():
        return rng.choice(vocabulary)

    def n():
        return str(rng.randint(0, 99))

    shapes = [
        lambda: f"{w()} = {w()} + {n()};", lambda: f"if ({w()} == {w()}) return {n()};",
        lambda: f"for (i = 0; i < {w()}; i++)", lambda: f"print('{w()}')",
        lambda: f'print("{w()} {w()}")', lambda: f"{w()}({w()}, '{w()}')",
        lambda: f"{w()} && {w()} || {w()}", lambda: f"${w()} = $_GET['{w()}'];",
        lambda: f"{w()}.{w()}({n()})", lambda: f"{w()}[{n()}] = {w()}[{n()}]",
        lambda: f"return {w()} ? {w()} : {n()};", lambda: f"import {w()}",
        lambda: f"from {w()} import {w()}", lambda: f"def {w()}({w()}):",
        lambda: f"int {w()} = {n()};", lambda: f"{w()} := {w()}", lambda: f"{w()} != {w()}",
        lambda: f"x = {{'{w()}': {n()}}}", lambda: f"echo ${w()}", lambda: f"{w()} -> {w()}",
        lambda: f"<{w()}>{w()}</{w()}>", lambda: f"{w()} = lambda x: x * {n()}",
        lambda: f"assert {w()} is not None", lambda: f"git checkout -b {w()}",
    ]
    return sorted({rng.choice(shapes)() for _ in range(4000)})


def json_values():
    rng = random.Random(f"{SEED}:json")
    vocabulary = [w for w in words() if w.isalpha() and w.islower() and len(w) < 9]

    def scalar(depth):
        roll = rng.random()
        if depth < 2 and roll < 0.15:
            return {rng.choice(vocabulary): scalar(depth + 1) for _ in range(rng.randint(1, 3))}
        if depth < 2 and roll < 0.25:
            return [scalar(depth + 1) for _ in range(rng.randint(0, 3))]
        return rng.choice([rng.randint(-99, 9999), rng.choice(vocabulary), True, False, None,
                           round(rng.uniform(0, 100), 2), f"{rng.choice(vocabulary)} "
                           f"{rng.choice(vocabulary)}"])

    def value():
        separators = rng.choice([(",", ":"), (", ", ": ")])
        return json.dumps(scalar(0) if rng.random() < 0.2 else
                          {rng.choice(vocabulary): scalar(1) for _ in range(rng.randint(1, 4))},
                          separators=separators)

    return sorted({value() for _ in range(2000)})


def benign_sets():
    """Benign corpora by name: words, prose, SQL-like English, search
    queries, code snippets, names with an apostrophe, JSON and every
    everyday kind."""
    sets = {"words": words(), "prose": prose_lines(), "sql-like English": sql_like_english(),
            "search queries": search_queries(), "code snippets": code_snippets(),
            "names with apostrophes": names_with_apostrophes(), "json": json_values()}
    for kind, values in everyday_values().items():
        sets[kind] = values
    return sets


# The false-positive aims by benign kind: prose and words, language-like
# values that read like SQL, and everyday values (none at all).
PROSE_KINDS = {"words", "prose"}
SQL_LIKE_KINDS = {"sql-like English", "search queries", "code snippets"}


def benign_class(kind):
    return "prose" if kind in PROSE_KINDS else "sql-like" if kind in SQL_LIKE_KINDS else "everyday"


def split(values, held):
    return [v for v in values if held_apart(v) == held]


def url_decode(line):
    """'+' and %XX decoded as the URL check decodes a query value; None for
    a bad escape."""
    raw = line.encode("utf-8", "surrogateescape")
    out = bytearray()
    i = 0
    while i < len(raw):
        if raw[i] == ord("+"):
            out.append(0x20)
        elif raw[i] == ord("%"):
            try:
                out.append(int(raw[i + 1:i + 3].decode("ascii"), 16))
            except ValueError:
                return None
            if len(raw[i + 1:i + 3]) != 2:
                return None
            i += 2
        else:
            out.append(raw[i])
        i += 1
    return out.decode("utf-8", "surrogateescape")


def fill_list_placeholders(line):
    # wapiti's markers: the sleep time, the parameter's value, line feed, tab.
    return (line.replace("[TIME]", "5").replace("[VALUE]", "1")
            .replace("[LF]", "\n").replace("[TAB]", "\t"))


def payload_list(name):
    """The decoded values of a committed payload list, and the lines that do
    not decode."""
    values = []
    undecodable = []
    text = corpus(PAYLOAD_LISTS[name]).read_text(encoding="utf-8", errors="surrogateescape")
    for line in text.split("\n"):
        if not line.strip():
            continue
        decoded = url_decode(fill_list_placeholders(line))
        if decoded is None:
            undecodable.append(line)
        elif decoded:
            values.append(decoded)
    return values, undecodable


def held_apart_attacks():
    """Attack sets of the evaluation by name: the held-apart sqlmap
    templates and grammar shapes, and the payload lists."""
    sets = {"sqlmap held-apart templates": sqlmap_values(held=True),
            "grammar held-apart shapes": sqli_grammar.values(SEED, held=True)}
    for name in PAYLOAD_LISTS:
        sets[name] = payload_list(name)[0]
    return sets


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


def is_bare(record):
    """Every context folds the value to at most one token (a lone quote,
    keyword, number or sign) other than the poison token: one token alone
    never tells an injection from a value, so such probes are not scored."""
    return all(len(fingerprint) <= 1 and fingerprint != "X"
               for _, fingerprint, _, _, _ in record[1])


def rate_of(records, rows, attacks):
    """Detected (attacks) or reported (benign) values of records made with
    --every-context, as the rows would decide them, and the values scored."""
    hits = scored = 0
    for record in records:
        if attacks and is_bare(record) and not (reported_rows(record) & rows):
            continue
        scored += 1
        hits += bool(reported_rows(record) & rows)
    return hits, scored


def keep(row, attack_count, benign_counts):
    """A fingerprint that an everyday value gives is never a row; one that
    a single word, line of prose or SQL-like phrase gives is a row only when
    many attack values give it too; one that two such values give, never."""
    if benign_counts["everyday"][row]:
        return False
    language = benign_counts["language"][row]
    return language == 0 or (language == 1 and attack_count >= ONE_BENIGN_ATTACK_VALUES)


def generate(probe_path):
    training = {"sqlmap templates": sqlmap_values(held=False),
                "grammar": sqli_grammar.values(SEED, held=False)}
    attack_counts = collections.Counter()
    for values in training.values():
        for record in probe(probe_path, values):
            attack_counts.update(reported_rows(record))
    benign_counts = {"everyday": collections.Counter(), "language": collections.Counter()}
    benign_sizes = {}
    held_benign = {}
    for kind, values in benign_sets().items():
        learn = split(values, False)
        benign_sizes[kind] = (len(learn), len(values) - len(learn))
        counts = benign_counts["everyday" if benign_class(kind) == "everyday" else "language"]
        for record in probe(probe_path, learn):
            counts.update(reported_rows(record))
        held_benign[kind] = probe(probe_path, split(values, True))
    rows = {row for row, count in attack_counts.items()
            if count >= MIN_ATTACK_VALUES and keep(row, count, benign_counts)}
    rows = (rows | set(FORCED_IN)) - set(FORCED_OUT)
    measured = {"attacks": {}, "benign": {}}
    for name, values in held_apart_attacks().items():
        measured["attacks"][name] = rate_of(probe(probe_path, values), rows, True)
    for kind, records in held_benign.items():
        measured["benign"][kind] = rate_of(records, rows, False)
    sizes = {name: len(values) for name, values in training.items()}
    return sorted(rows, key=lambda r: r.encode("ascii")), sizes, benign_sizes, measured


def percent(hits, total):
    return f"{100 * hits / total:.1f} %" if total else "-"


def comment_block(text):
    """The text as comment lines of at most 79 characters, continuations
    indented."""
    return ["# " + line for line in textwrap.wrap(text, 77, subsequent_indent="    ",
                                                  break_on_hyphens=False)]


def render(rows, versions, sizes, benign_sizes, measured):
    forced = [r for r in rows if r in FORCED_IN]
    generated = [r for r in rows if r not in FORCED_IN]
    lines = [
        "# Known injection fingerprints of the SQL-injection detector: the 'F'",
        "# rows of the keyword table. Generated by scripts/make_sqli_fingerprints.py",
        "# (see quon/injection/sqli_fingerprints.md): do not edit by hand.",
        f"# seed {SEED}, one in {HELD_APART} held apart; {len(rows)} rows.",
    ]
    lines += comment_block("corpora: quon/injection/sqli_corpora, from " +
                           " ".join(f"{name}={versions[name]}" for name in sorted(versions)))
    lines += comment_block("training attack values: " +
                           ", ".join(f"{name} {count}" for name, count in sizes.items()))
    lines += comment_block("training benign values: " +
                           ", ".join(f"{kind} {learn}" for kind, (learn, _) in
                                     benign_sizes.items()))
    lines += [
        "# detection on held-apart attacks (bare one-token probes not scored):",
    ]
    for name, (hits, scored) in measured["attacks"].items():
        lines.append(f"#   {name}: {hits}/{scored} = {percent(hits, scored)}")
    lines.append("# false positives on held-apart benign values:")
    for kind, (hits, scored) in measured["benign"].items():
        lines.append(f"#   {kind}: {hits}/{scored} = {percent(hits, scored)}")
    lines += ["", "## source: the detector's defining examples (forced in)"]
    lines += [f"F {r}" for r in forced]
    lines += ["", "## source: sqlmap's payload templates and boundaries and the grammar of "
              "scripts/sqli_grammar.py, less the benign corpora's fingerprints"]
    lines += [f"F {r}" for r in generated]
    return "\n".join(lines) + "\n"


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
    source = pathlib.Path(rest[0] if rest else SOURCE)
    target = source / FINGERPRINTS
    rows, sizes, benign_sizes, measured = generate(probe_path)
    text = render(rows, recorded_versions(source), sizes, benign_sizes, measured)
    if check:
        if target.read_text(encoding="utf-8") != text:
            print(f"{FINGERPRINTS} differs from what the corpora give: "
                  "run scripts/make_sqli_fingerprints.py")
            return 1
        return make_sqli_keywords.main(["--check", str(source)])
    target.write_text(text, encoding="utf-8")
    print(text[:text.index("\n\n")])
    return make_sqli_keywords.main([str(source)])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
