#!/usr/bin/python3
"""Every capture under tests/ and every crafted row through the pcap probe
with every dissector registered.

- Each flow of each capture is compared with the reviewed table
  sweep/flows.tsv: the capture, the flow by its endpoints, the expected
  protocol (master.app as the record names it) and confidence, and where the
  rules make the result differ from what the program on the wire speaks,
  the reason. Each capture runs once, with the wall clock pinned just after
  its last packet (NetFlow compares export times with it); each run must
  end cleanly with no sanitizer report.
- Each row of the crafted-row files listed in sweep/row_files.txt is written
  as a capture and played through the same probe (the files' own settings
  and address rules applied); its protocol and confidence, or that it is
  still unclassified, must be what its "expect" line says. A listed file
  that is missing, or a file that is not listed, fails.
- Every protocol that a registered dissector reaches has a flow in the
  table or a crafted row that expects it, or is listed in
  sweep/no_rows.tsv with the reason why it has none.
- Every flow record parses as JSON, and every IPv6 address text in it
  (the endpoints, DNS answers, STUN addresses, certificate and beacon
  addresses) is the one Python's ipaddress writes (RFC 5952): the form
  other tools print, so records join with theirs.

A mismatch of a capture's flow is explained by the conflict finder: the
capture runs again with only the expected protocols enabled; if the flow
then classifies, the registered dissectors before the expected one are
switched off one at a time, in registration order (by the enable knobs of
the protocols that reach them, as the probe's --dissectors lists them), to
name the one that took the flow.

    full_sweep_test.py            compare (the CTest case)
    full_sweep_test.py --update   rewrite flows.tsv from the results,
                                  keeping the reasons of unchanged rows
                                  (review the diff before committing)
"""

import concurrent.futures
import csv
import functools
import glob
import ipaddress
import json
import os
import re
import struct
import subprocess
import sys
import tempfile

BUILD = os.environ.get("ZOLT_BUILD_DIR", "")
SOURCE = os.environ.get("ZOLT_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
PROBE = os.path.join(BUILD, "tests", "tools", "quon_pcap_probe")
SWEEP = os.path.join(SOURCE, "tests", "tools", "sweep")
TABLE = os.path.join(SWEEP, "flows.tsv")
NO_ROWS = os.path.join(SWEEP, "no_rows.tsv")
ROW_FILES = os.path.join(SWEEP, "row_files.txt")
# The crafted rows play at this clock (see the BitTorrent uTP rule); it is
# also the wall clock of a capture whose packet times cannot be read.
CLOCK = "1700000000"
FIELDS = ["capture", "flow", "protocol", "confidence", "reason"]
SANITIZER_WORDS = ("runtime error:", "AddressSanitizer", "LeakSanitizer")
# The probe's runs share the machine with the other tests.
WORKERS = max(1, min(4, os.cpu_count() or 1))
# Crafted rows per probe run (each row still gets a module of its own).
ROWS_PER_RUN = 60

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import crafted_rows  # noqa: E402


def captures():
    found = glob.glob(os.path.join(SOURCE, "tests", "**", "*.pcap"), recursive=True) + \
        glob.glob(os.path.join(SOURCE, "tests", "**", "*.pcapng"), recursive=True)
    return sorted(os.path.relpath(path, SOURCE) for path in found)


def pcap_records(data):
    """(offset of the frame in the file, captured length, link type, time
    in whole seconds or None) of every packet of a pcap or pcapng file."""
    magic = data[:4]
    if magic in (b"\xd4\xc3\xb2\xa1", b"\x4d\x3c\xb2\xa1", b"\xa1\xb2\xc3\xd4", b"\xa1\xb2\x3c\x4d"):
        order = "<" if magic in (b"\xd4\xc3\xb2\xa1", b"\x4d\x3c\xb2\xa1") else ">"
        link = struct.unpack_from(order + "I", data, 20)[0] & 0x0FFFFFFF
        offset = 24
        while offset + 16 <= len(data):
            seconds, _, captured, _ = struct.unpack_from(order + "IIII", data, offset)
            yield offset + 16, min(captured, len(data) - offset - 16), link, seconds
            offset += 16 + captured
        return
    if magic != b"\x0a\x0d\x0d\x0a":
        raise ValueError("neither pcap nor pcapng")
    order, links, offset = "<", [], 0
    while offset + 12 <= len(data):
        kind = struct.unpack_from(order + "I", data, offset)[0]
        if kind == 0x0A0D0D0A:
            order = "<" if data[offset + 8:offset + 12] == b"\x4d\x3c\x2b\x1a" else ">"
            links = []
        length = struct.unpack_from(order + "I", data, offset + 4)[0]
        if length < 12:
            return
        if kind == 1:
            links.append(struct.unpack_from(order + "H", data, offset + 8)[0])
        elif kind == 6:  # enhanced packet, time in microseconds
            interface, high, low, captured = struct.unpack_from(order + "IIII", data, offset + 8)
            yield offset + 28, captured, links[interface], ((high << 32) | low) // 1000000
        elif kind == 3:  # simple packet, no time
            yield offset + 16, length - 16, links[0], None
        offset += length


def capture_clock(path):
    """One second after the last packet of a pcap or pcapng file (its
    Unix seconds as text), or CLOCK when the times cannot be read."""
    try:
        with open(path, "rb") as f:
            data = f.read()
        last = max((seconds for *_, seconds in pcap_records(data) if seconds is not None),
                   default=None)
    except (OSError, ValueError, IndexError, struct.error):
        return CLOCK
    return str(last + 1) if last else CLOCK


def probe(capture, *settings, clock=None, args=()):
    path = os.path.join(SOURCE, capture)
    arguments = [PROBE, "--wall-clock", clock or capture_clock(path), *args]
    for setting in settings:
        arguments += ["--set", setting]
    return subprocess.run(arguments + [path], capture_output=True,
                          text=True, errors="replace", timeout=600)


def flow_name(record):
    """Transport and endpoints; ports only where the transport has them.
    The record leaves out a port of 0 (malformed captures have such
    packets), so a flow with one port names the other 0."""
    source, destination = record.get("src_ip", "?"), record.get("dest_ip", "?")
    if "src_port" in record or "dst_port" in record:
        source += f":{record.get('src_port', 0)}"
        destination += f":{record.get('dst_port', 0)}"
    return f"{record.get('proto', '?')} {source} > {destination}"


def records(text):
    """The flow records among the probe's lines."""
    return [json.loads(line) for line in text.splitlines()
            if line.startswith("{") and not line.startswith(("{\"packet\"", "{\"capture\""))]


def outcome(record):
    quon = record.get("quon", {})
    return quon.get("proto", "-"), ",".join(quon.get("confidence", {}).values()) or "-"


def results(done):
    """{flow: (protocol, confidence)}; a flow seen again (ports reused)
    gets its occurrence number."""
    found = {}
    for record in records(done.stdout):
        name = flow_name(record)
        occurrence = 1
        while (name if occurrence == 1 else f"{name} #{occurrence}") in found:
            occurrence += 1
        if occurrence > 1:
            name = f"{name} #{occurrence}"
        found[name] = outcome(record)
    return found


def canonical_ipv6(text):
    """RFC 5952 text of an IPv6 address text, or None when it is not one.
    An IPv4-mapped address ends in its dotted quad as RFC 5952 recommends
    (Python before 3.13 writes it in hex)."""
    try:
        address = ipaddress.IPv6Address(text)
    except ValueError:
        return None
    if address.ipv4_mapped is not None:
        return f"::ffff:{address.ipv4_mapped}"
    return address.compressed


def address_texts(value):
    """Every text in a record that holds an IPv6 address: a whole value,
    the address before ",ttl=" (DNS answers) or before the last ':' (the
    "address:port" texts)."""
    if isinstance(value, dict):
        for item in value.values():
            yield from address_texts(item)
    elif isinstance(value, list):
        for item in value:
            yield from address_texts(item)
    elif isinstance(value, str) and value.count(":") >= 2:
        for candidate in (value, value.split(",ttl=")[0], value.rsplit(":", 1)[0]):
            if canonical_ipv6(candidate) is not None:
                yield candidate
                break


def address_problems(text):
    """The flow records that do not parse or hold an IPv6 address text
    other than its RFC 5952 form."""
    problems = []
    for line in text.splitlines():
        if not line.startswith("{") or line.startswith(("{\"packet\"", "{\"capture\"")):
            continue
        try:
            record = json.loads(line)
        except ValueError as error:
            problems.append(f"record does not parse ({error}): {line[:200]}")
            continue
        for address in address_texts(record):
            if canonical_ipv6(address) != address:
                problems.append(f"IPv6 text {address!r} is not {canonical_ipv6(address)!r}")
    return problems


def run_problem(done):
    if done.returncode != 0:
        return f"exit code {done.returncode}: {done.stderr.strip()[-600:]}"
    if any(word in done.stderr for word in SANITIZER_WORDS):
        return f"sanitizer report: {done.stderr.strip()[-600:]}"
    return None


def sweep(capture):
    done = probe(capture)
    problem = run_problem(done)
    if not problem and done.returncode == 0:
        problem = "; ".join(address_problems(done.stdout)) or None
    return capture, results(done) if done.returncode == 0 else {}, problem


def read_table():
    if not os.path.exists(TABLE):
        return {}
    with open(TABLE, newline="") as f:
        rows = csv.DictReader((line for line in f if not line.startswith("#")),
                              delimiter="\t")
        return {(row["capture"], row["flow"]): row for row in rows}


def write_tsv(path, comment, fields, rows, quoting=csv.QUOTE_MINIMAL):
    """A committed table: the comment lines, the header, the rows sorted by
    their keys (the sweeps' tables share this form)."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", newline="") as f:
        f.write(comment)
        writer = csv.DictWriter(f, fields, delimiter="\t", lineterminator="\n",
                                quoting=quoting)
        writer.writeheader()
        for key in sorted(rows):
            writer.writerow(rows[key])


def write_table(rows):
    write_tsv(TABLE,
              "# One row per flow of every capture under tests/, as the pcap probe\n"
              "# classifies it with every dissector registered. \"reason\" says why a\n"
              "# result differs from what the program on the wire speaks.\n"
              "# Rewritten by full_sweep_test.py --update (reasons are kept).\n",
              FIELDS, rows)


def read_listed(path):
    """The first column of a committed list (tab-separated, '#' comments),
    mapped to the rest of the line."""
    listed = {}
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.strip() and not line.startswith("#"):
                name, _, rest = line.partition("\t")
                listed[name.strip()] = rest.strip()
    return listed


@functools.lru_cache(maxsize=None)
def dissector_entries():
    """The registered dissectors in registration order:
    [(index, name, {protocol: id})]."""
    done = subprocess.run([PROBE, "--dissectors"], capture_output=True, text=True, timeout=120)
    entries = []
    for line in done.stdout.splitlines():
        record = json.loads(line)
        if "dissector" in record:
            entries.append((record["dissector"], record["name"], record["protocols"]))
    return entries


def slot_stems():
    """The slots of dissector_order.cpp, by the source stem of each."""
    with open(os.path.join(SOURCE, "quon", "protocols", "dissector_order.cpp")) as f:
        return re.findall(r'\{"([\w.-]+)", quon_register_\w+\}', f.read())


def slot_of(entry):
    """"slot N (stem)" for a registered entry, when every slot registered
    exactly one entry (so that entries and slots line up), else ""."""
    stems = slot_stems()
    if len(stems) != len(dissector_entries()):
        return ""
    return f"slot {entry[0] + 1} ({stems[entry[0]]}), "


def protocol_names(expected):
    """The protocols of a result such as "TLS.Google" (master first)."""
    return [name for name in expected.split(".") if name and name not in ("Unknown", "-")]


def find_conflict(capture, flow, expected, confidence):
    """Which earlier dissector takes the flow from the expected result."""
    names = protocol_names(expected)
    if not names:
        return "expected Unknown: no dissector to look for"
    wanted = (expected, confidence)
    only = ["all:enable=0"] + [f"{name}:enable=1" for name in names]
    alone = results(probe(capture, *only)).get(flow)
    if alone != wanted:
        return (f"not {expected} ({confidence}) even with only {', '.join(names)} enabled "
                f"(then {alone and ' '.join(alone)})")
    entries = dissector_entries()
    own = [position for position, (_, _, protocols) in enumerate(entries)
           if any(name in protocols for name in names)]
    earlier = entries[:max(own)] if own else entries

    def without(entry):
        settings = [f"{protocol}:enable=0" for protocol in entry[2] if protocol not in names]
        if not settings:
            return None
        return entry if results(probe(capture, *settings)).get(flow) == wanted else None

    with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
        for entry in pool.map(without, earlier):
            if entry:
                return (f"{expected} alone; taken by the dissector \"{entry[1]}\" ({slot_of(entry)}"
                        f"protocols {', '.join(entry[2])}): with it switched off the flow is "
                        "what the table expects")
    return f"{expected} alone, but no single earlier dissector explains it"


# ---- crafted rows -----------------------------------------------------------

def row_name(row):
    return f"{row['file']}:{row['id']}"


def row_settings(row, folder):
    """The probe options for a row's config and address lines."""
    args = []
    for scope, parameter, value in row["config"]:
        args += ["--set", f"{scope}:{parameter}={value}"]
    for number, (rule, protocol) in enumerate(row["address"]):
        path = os.path.join(folder, f"address_{row_name(row).replace(':', '_')}_{number}")
        with open(path, "w") as f:
            f.write(rule + "\n")
        args += ["--address-list", f"{protocol}={path}"]
    return args


def row_check(row, lines, protocol_ids):
    """None when the row's capture ended as its expect line says, else why not."""
    flows = records("\n".join(lines))
    packets = [json.loads(line) for line in lines if line.startswith("{\"packet\"")]
    expect = row["expect"] or []
    if len(expect) < 2:
        return "no expect line"
    if not flows or not packets:
        return "the probe saw no flow"
    last = packets[-1]
    if expect[0] in ("waiting", "excluded"):
        if expect[0] == "waiting" and last["app"] != 0:
            return f"expected still waiting for {expect[1]}, classified as {outcome(flows[0])}"
        if expect[0] == "excluded" and last["app"] == protocol_ids.get(expect[1], -1):
            return f"expected {expect[1]} excluded, but the flow is {expect[1]}"
        return None
    wanted = (expect[0].replace("/", "."), " ".join(expect[1:]))
    got = outcome(flows[0])
    return None if got == wanted else f"expected {wanted[0]} ({wanted[1]}), actual {got[0]} ({got[1]})"


def play_rows(rows, protocol_ids):
    """Plays rows through the probe; [(row, problem)] for those that fail."""
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        batches = {}
        for row in rows:
            path = crafted_rows.write_row(row, folder)
            settings = tuple(row_settings(row, folder))
            batch = batches.setdefault(settings, [[]])
            if len(batch[-1]) >= ROWS_PER_RUN:
                batch.append([])
            batch[-1].append((row, path))
        runs = [(settings, chunk) for settings, chunks in batches.items() for chunk in chunks]

        def run(job):
            settings, chunk = job
            arguments = [PROBE, "--wall-clock", CLOCK, "--per-packet", *settings]
            done = subprocess.run(arguments + [path for _, path in chunk], capture_output=True,
                                  text=True, errors="replace", timeout=600)
            problem = run_problem(done)
            if problem:
                return [(row, problem) for row, _ in chunk]
            # One capture alone comes without the line that names it.
            outputs, current = {}, chunk[0][1] if len(chunk) == 1 else None
            outputs[current] = []
            for line in done.stdout.splitlines():
                if line.startswith("{\"capture\""):
                    current = json.loads(line)["capture"]
                    outputs.setdefault(current, [])
                elif current is not None:
                    outputs[current].append(line)
            found = []
            for row, path in chunk:
                why = row_check(row, outputs.get(path, []), protocol_ids)
                if why:
                    found.append((row, why))
            return found

        with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
            for found in pool.map(run, runs):
                failures += found
    return failures


def row_files_check():
    """The committed list of crafted-row files against the folder."""
    listed = set(read_listed(ROW_FILES))
    present = {os.path.splitext(os.path.basename(path))[0]
               for path in glob.glob(os.path.join(crafted_rows.ROWS_DIR, "*.txt"))}
    problems = [f"crafted rows: {name}.txt is listed in {os.path.relpath(ROW_FILES, SOURCE)} "
                "but missing" for name in sorted(listed - present)]
    problems += [f"crafted rows: {name}.txt is not listed in "
                 f"{os.path.relpath(ROW_FILES, SOURCE)}" for name in sorted(present - listed)]
    return sorted(listed & present), problems


# ---- coverage ---------------------------------------------------------------

def coverage(table, rows):
    """Every protocol a registered dissector reaches has a flow, a crafted
    row, or a reason in no_rows.tsv."""
    reached = {protocol for _, _, protocols in dissector_entries() for protocol in protocols}
    shown = set()
    for row in table.values():
        shown.update(protocol_names(row["protocol"]))
    for row in rows:
        expect = row["expect"] or []
        if expect and expect[0] not in ("waiting", "excluded"):
            shown.update(expect[0].split("/"))
    listed = read_listed(NO_ROWS)
    problems = [f"coverage: {protocol} has no flow in the table and no crafted row; add one, or "
                f"list it in {os.path.relpath(NO_ROWS, SOURCE)} with the reason"
                for protocol in sorted(reached - shown - set(listed))]
    problems += [f"coverage: {protocol} is listed in no_rows.tsv but has a flow or a row"
                 for protocol in sorted(set(listed) & shown)]
    problems += [f"coverage: {protocol} is listed in no_rows.tsv but no dissector reaches it"
                 for protocol in sorted(set(listed) - reached)]
    problems += [f"coverage: {protocol} is listed in no_rows.tsv without a reason"
                 for protocol, reason in sorted(listed.items()) if not reason]
    return problems


def main():
    update = "--update" in sys.argv[1:]
    if not os.path.exists(PROBE):
        print(f"SKIP: no probe at {PROBE}")
        return 77
    table = read_table()
    failures = []
    actual = {}
    with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
        for capture, found, problem in pool.map(sweep, captures()):
            if problem:
                failures.append(f"{capture}: {problem}")
            for flow, (protocol, confidence) in found.items():
                actual[(capture, flow)] = (protocol, confidence)

    if update:
        rows = {}
        for key, (protocol, confidence) in actual.items():
            old = table.get(key)
            same = old and (old["protocol"], old["confidence"]) == (protocol, confidence)
            rows[key] = {"capture": key[0], "flow": key[1], "protocol": protocol,
                         "confidence": confidence, "reason": old["reason"] if same else ""}
        write_table(rows)
        print(f"{TABLE}: {len(rows)} flows")
        for failure in failures:
            print("FAIL:", failure)
        return 1 if failures else 0

    mismatches = []
    for key in sorted(set(table) | set(actual)):
        row, got = table.get(key), actual.get(key)
        if row is None:
            failures.append(f"{key[0]}: {key[1]}: no row in the table (actual {got})")
        elif got is None:
            failures.append(f"{key[0]}: {key[1]}: no such flow any more "
                            f"(expected {row['protocol']})")
        elif (row["protocol"], row["confidence"]) != got:
            mismatches.append((key, row, got))
    for (capture, flow), row, got in mismatches:
        why = find_conflict(capture, flow, row["protocol"], row["confidence"])
        failures.append(f"{capture}: {flow}: expected {row['protocol']} ({row['confidence']}), "
                        f"actual {got[0]} ({got[1]}): {why}")

    files, problems = row_files_check()
    failures += problems
    rows = crafted_rows.all_rows([os.path.join(crafted_rows.ROWS_DIR, f"{name}.txt")
                                  for name in files])
    protocol_ids = {protocol: number for _, _, protocols in dissector_entries()
                    for protocol, number in protocols.items()}
    for row, why in play_rows(rows, protocol_ids):
        failures.append(f"crafted row {row_name(row)} (line {row['line']}): {why}")
    failures += coverage(table, rows)

    for failure in failures:
        print("FAIL:", failure)
    print(f"{len(actual)} flows in {len(captures())} captures, {len(rows)} crafted rows "
          f"in {len(files)} files, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
