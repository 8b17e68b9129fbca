#!/usr/bin/python3
"""Turns the host-list sources of data/host_lists/ into the built-in host
lists, certificate-name fragments and host risk-mask names the engine includes.

    generate.py [--check] [--source DIR] [--output DIR]

Host-list rows ("NN_name.tsv", one file per list, in list order) are
"pattern<TAB>protocol<TAB>id<TAB>category<TAB>breed<TAB>preset<TAB>note".
Category, breed and preset may be empty: category and breed then come from
the protocol's registry entry, the preset is 0. The first row of a protocol
registered only through the host lists must carry that registration's category
and breed. A main-list row of category 30 (ConnCheck) or 33 (Cybersecurity)
also installs a host risk mask, so its note must say why ("risk mask: ...").
cert_fragments.tsv is "text<TAB>protocol<TAB>id<TAB>note", risk_mask_names.tsv
is "name<TAB>note". Bad input is refused with the file and line; the rows per
list and per protocol are printed against the intended sizes and kept in the
generated headers. --check compares with the committed files instead.
"""

import collections
import pathlib
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
import datagen  # noqa: E402

SOURCE = datagen.ROOT / "data/host_lists"
OUTPUT = datagen.ROOT / "quon/core/host_lists"
REGISTRY = datagen.ROOT / "quon/core/protocol_table.def"
HOST_LIST_PROTOCOLS = datagen.ROOT / "quon/core/host_list_protocols.def"

# The lists in the order the engine processes them: file stem, the one protocol
# a single-protocol list holds (None: any), intended rows (main: per protocol).
LISTS = [
    ("01_main", None, None),
    ("02_teams", "Teams", 10),
    ("03_outlook", "Outlook", 8),
    ("04_ms_onedrive", "MS_OneDrive", 8),
    ("05_microsoft365", "Microsoft365", 125),
    ("06_empty", None, 0),
    ("07_microsoft", "Microsoft", 2),
    ("08_aws_api_gateway", "AWS_API_Gateway", 34),
    ("09_aws_cloudfront", "AWS_Cloudfront", 1),
    ("10_aws_cognito", "AWS_Cognito", 39),
    ("11_aws_ec2", "AWS_EC2", 3),
    ("12_aws_emr", "AWS_EMR", 99),
    ("13_aws_s3", "AWS_S3", 306),
    ("14_github", "Github", 5),
    ("15_github_copilot", "GithubCopilot", 2),
    ("16_github_packages", "GithubPackages", 16),
    ("17_github_actions", "GithubActions", 71),
]
MAIN_SIZES = "main_sizes.tsv"
CERT_FRAGMENTS = "cert_fragments.tsv"
RISK_MASK_NAMES = "risk_mask_names.tsv"

# Named categories: 1..19, 25..34 and 99..163 (20..24 are user categories named
# at run time, 35..98 have no name).
NAMED_CATEGORIES = set(range(1, 20)) | set(range(25, 35)) | set(range(99, 164))
RISK_MASK_CATEGORIES = {30: "ConnCheck", 33: "Cybersecurity"}
MAX_BREED = 7

LABEL = re.compile(r"[a-z0-9](?:[a-z0-9-]*[a-z0-9])?")
PATTERN_CHARACTERS = re.compile(r"[a-z0-9.-]+")
DEF_ROW = re.compile(r'^\{(\d+), "([^"]*)", (\d+) /\* ([^*]+) \*/, (\d+)')

Entry = collections.namedtuple("Entry", "id name category breed category_name host_list_only")
Row = collections.namedtuple("Row", "pattern protocol id category breed preset note where")


def read_registry(table, host_list_only):
    entries = {}
    for line in pathlib.Path(table).read_text(encoding="utf-8").splitlines():
        match = DEF_ROW.match(line.strip())
        if match:
            pid = int(match.group(1))
            entries[pid] = Entry(pid, match.group(2), int(match.group(3)), int(match.group(5)),
                                 match.group(4).strip(), host_list_only)
    return entries


def registry():
    entries = read_registry(REGISTRY, False)
    entries.update(read_registry(HOST_LIST_PROTOCOLS, True))
    return entries


def source_lines(path):
    """(where, fields) of every line that is not blank or a comment."""
    for number, line in enumerate(pathlib.Path(path).read_text(encoding="utf-8").splitlines(), 1):
        if line and not line.startswith("#"):
            yield f"{datagen.shown(path)}:{number}", line.split("\t")


def check_note(where, note):
    if not note.strip():
        datagen.refuse(where, "the row has no source note")
    if not note.isascii() or not note.isprintable() or "\\" in note or "*/" in note:
        datagen.refuse(where, "the note must be printable ASCII without backslashes")
    return note.strip()


def check_pattern(where, pattern):
    if not pattern:
        datagen.refuse(where, "empty pattern")
    if pattern.startswith("."):
        datagen.refuse(where, f"{pattern!r} starts with '.', which never matches after a label")
    if not PATTERN_CHARACTERS.fullmatch(pattern):
        datagen.refuse(where, f"{pattern!r} holds characters that cannot occur in host names")
    # A trailing '.' or '-' makes a name prefix; every label before it must be whole.
    body = pattern[:-1] if pattern[-1] in ".-" else pattern
    if len(pattern) > 253 or not all(LABEL.fullmatch(label) for label in body.split(".")):
        datagen.refuse(where, f"{pattern!r} is not a host name or name prefix")


def number(where, text, what, low, high):
    if not re.fullmatch(r"[0-9]{1,5}", text) or not low <= int(text) <= high:
        datagen.refuse(where, f"{what} {text!r} is not a number from {low} to {high}")
    return int(text)


def protocol_entry(where, entries, name, id_text):
    by_name = {entry.name.lower(): entry for entry in entries.values()}
    entry = by_name.get(name.lower())
    if entry is None:
        datagen.refuse(where, f"{name!r} is not a registry protocol name")
    pid = number(where, id_text, "protocol id", 0, 65535)
    if pid != entry.id:
        datagen.refuse(where, f"{name} has id {entry.id} in the registry, not {pid}")
    return entry


def read_list(path, entries, only, first_rows, seen):
    rows = []
    for where, fields in source_lines(path):
        if len(fields) != 7:
            datagen.refuse(where, f"expected 7 tab-separated fields, got {len(fields)}")
        pattern, name, id_text, category_text, breed_text, preset_text, note = fields
        note = check_note(where, note)
        check_pattern(where, pattern)
        entry = protocol_entry(where, entries, name, id_text)
        if only is not None and entry.name != only:
            datagen.refuse(where, f"this list holds only {only}, not {entry.name}")
        category = entry.category
        if category_text:
            category = number(where, category_text, "category", 0, 255)
        if category not in NAMED_CATEGORIES:
            datagen.refuse(where, f"category {category} is not a named category")
        breed = number(where, breed_text, "breed", 0, MAX_BREED) if breed_text else entry.breed
        preset = number(where, preset_text, "preset", 0, 255) if preset_text else 0
        if entry.host_list_only and entry.id not in first_rows:
            if (category, breed) != (entry.category, entry.breed):
                datagen.refuse(where, f"the first row of {entry.name} decides its category and "
                               f"breed; it must carry {entry.category}/{entry.breed} as its "
                               f"registration does, not {category}/{breed}")
        first_rows.setdefault(entry.id, where)
        if only is None and category in RISK_MASK_CATEGORIES and "risk mask:" not in note:
            datagen.refuse(where, f"a main-list row of category {category} installs a host "
                           "risk mask; its note must say why (\"risk mask: ...\")")
        # The engine keeps the first of two equal patterns; a repeat is never reached.
        if pattern in seen:
            datagen.refuse(where, f"{pattern} repeats {seen[pattern]}")
        seen[pattern] = where
        rows.append(Row(pattern, name, entry.id, category, breed, preset, note, where))
    return rows


def read_main_sizes(path):
    sizes = {}
    for where, fields in source_lines(path):
        if len(fields) != 3:
            datagen.refuse(where, "expected name, id and rows")
        sizes[int(fields[1])] = (fields[0], int(fields[2]))
    return sizes


def read_cert_fragments(path, entries):
    rows = []
    seen = {}
    for where, fields in source_lines(path):
        if len(fields) != 4:
            datagen.refuse(where, f"expected 4 tab-separated fields, got {len(fields)}")
        text, name, id_text, note = fields
        note = check_note(where, note)
        if not re.fullmatch(r"(CN|O|OU)=[ -~]+", text) or '"' in text or "\\" in text:
            datagen.refuse(where, f"{text!r} is not a CN=, O= or OU= fragment of printable ASCII")
        if text in seen:
            datagen.refuse(where, f"{text} repeats {seen[text]}")
        seen[text] = where
        entry = protocol_entry(where, entries, name, id_text)
        rows.append((text, entry, note))
    return rows


def read_risk_mask_names(path):
    rows = []
    seen = set()
    for where, fields in source_lines(path):
        if len(fields) != 2:
            datagen.refuse(where, f"expected 2 tab-separated fields, got {len(fields)}")
        name, note = fields
        note = check_note(where, note)
        check_pattern(where, name)
        if name in seen:
            datagen.refuse(where, f"{name} repeats")
        seen.add(name)
        rows.append((name, note))
    return rows


def constant(entry):
    return "QUON_PROTO_" + re.sub(r"[^A-Z0-9]", "_", entry.name.upper())


def category_names(entries):
    names = {entry.category: entry.category_name for entry in entries.values()}
    names.update(RISK_MASK_CATEGORIES)
    return names


def size_report(lists, main_sizes, entries):
    """Rows per list and per protocol of the main list against the intended sizes."""
    lines = ["rows per list (rows of intended):"]
    total = 0
    for (stem, only, target), rows in zip(LISTS, lists):
        if only is None and target is None:
            target = sum(rows for _, rows in main_sizes.values())
        total += target
        lines.append(f"  {stem}: {len(rows)} of {target}")
    lines.append(f"  all: {sum(len(rows) for rows in lists)} of {total}")
    counts = collections.Counter(row.id for row in lists[0])
    lines.append("main list rows per protocol (rows of intended):")
    for pid in sorted(set(counts) | set(main_sizes)):
        name = main_sizes.get(pid, (entries[pid].name, 0))[0]
        mark = "" if counts[pid] == main_sizes.get(pid, (0, 0))[1] else "  *"
        lines.append(f"  {name} ({pid}): {counts[pid]} of {main_sizes.get(pid, (0, 0))[1]}{mark}")
    missing = [main_sizes[pid][0] for pid in main_sizes if counts[pid] == 0]
    lines.append(f"main-list protocols without a row: {', '.join(missing) or 'none'}")
    return lines


def render_list(stem, rows, entries, names, source):
    lines = [
        f"// Generated by data/host_lists/generate.py from {source}/{stem}.tsv; do not edit.",
        "// Host-list rows {pattern, protocol name, protocol id, category, breed, preset},",
        "// the elements of an initializer list; the includer ends the list with a row",
        "// without pattern. Each block starts with its rows' source.",
    ]
    if not rows:
        lines.append("// This list is empty.")
    note = None
    for row in rows:
        if row.note != note:
            note = row.note
            lines += ["", f"// {note}"]
        entry = entries[row.id]
        lines.append(f'{{"{row.pattern}", "{row.protocol}", {constant(entry)}, '
                     f'{row.category} /* {names.get(row.category, "")} */, {row.breed}, {row.preset}}},')
    return "\n".join(lines) + "\n"


def render_sizes(report, source):
    lines = [f"Generated by data/host_lists/generate.py from {source}; do not edit.",
             "Built-in host-list sizes against the intended ones (\"*\": differs)."]
    lines += report
    return "\n".join(lines) + "\n"


def render_cert_fragments(rows, source):
    lines = [
        f"// Generated by data/host_lists/generate.py from {source}/{CERT_FRAGMENTS}; do not edit.",
        "// Certificate-name fragments {text, protocol id}, in order; the includer ends",
        "// the list with a row without text.",
    ]
    for text, entry, note in rows:
        lines += [f"// {note}", f'{{"{text}", {constant(entry)}}},']
    return "\n".join(lines) + "\n"


def render_risk_mask_names(rows, source):
    lines = [
        f"// Generated by data/host_lists/generate.py from {source}/{RISK_MASK_NAMES}; do not edit.",
        "// Names that get the host risk mask, in order, as string-literal elements.",
    ]
    for name, note in rows:
        lines += [f"// {note}", f'"{name}",']
    return "\n".join(lines) + "\n"


def main():
    args = datagen.conversion_arguments(__doc__, "--source", SOURCE, OUTPUT)
    source = pathlib.Path(args.source)
    entries = registry()
    names = category_names(entries)
    first_rows, seen = {}, {}
    lists = [read_list(source / f"{stem}.tsv", entries, only, first_rows, seen)
             for stem, only, _ in LISTS]
    missing = [only for (_, only, _), rows in zip(LISTS, lists) if only and not rows]
    if missing:
        datagen.refuse(source, f"single-protocol lists without a row: {', '.join(missing)}")
    main_sizes = read_main_sizes(source / MAIN_SIZES)
    fragments = read_cert_fragments(source / CERT_FRAGMENTS, entries)
    risk_names = read_risk_mask_names(source / RISK_MASK_NAMES)
    report = size_report(lists, main_sizes, entries)
    print("\n".join(report))
    shown = datagen.shown(source)
    output = pathlib.Path(args.output)
    if not args.check:
        output.mkdir(parents=True, exist_ok=True)
    files = {f"{stem}.inc": render_list(stem, rows, entries, names, shown)
             for (stem, _, _), rows in zip(LISTS, lists)}
    files["cert_fragments.inc"] = render_cert_fragments(fragments, shown)
    files["risk_mask_names.inc"] = render_risk_mask_names(risk_names, shown)
    status = datagen.emit(source / "sizes.txt", render_sizes(report, shown), args.check)
    for name, text in files.items():
        status |= datagen.emit(output / name, text, args.check)
    return status


if __name__ == "__main__":
    datagen.run(main)
