"""The probe's flow records for a folder of fixture captures against their
golden files (<name>.json beside each <name>.pcap, one JSON object per
line), with a check of the dissector's own (against tshark, say) for each
capture. Shared by the `<stem>_probe_test.py` scripts of the dissectors.

    failures = run(folder, check, update=False, goldens=True, args=(), settings=None)

`check(name, records, capture)` returns True when the records agree with
what it knows of the capture. With `update` the golden files are rewritten
from the probe; with `goldens` False (fresh captures) only `check` runs.
`args` are options for the probe (`--fingerprints`, say); `settings` maps
a capture's name (without ".pcap") to the probe's `--set` values for it.

    rows = tshark_fields(capture, fields, display_filter=None, options=())

is tshark's reading of the capture, for the checks: a list of field texts
per frame.

    sys.exit(test_main(folder, expected_names, check, fresh, args=()))

is the whole main of a probe test: it skips without a probe, fails when
the folder's captures are not `expected_names`, rewrites the goldens with
--update, and checks fresh captures (`fresh`: the folder was given by the
environment) against `check` only. `check` reads the captures with tshark:
without tshark the committed goldens are still compared and a NOTE line
says the comparison was skipped, while fresh captures, which have no
goldens, skip the test (77).

    rows = tshark_fields(capture, ["quic.version", ...], display_filter, prefs, options)

gives tshark's reading of a capture for those checks: one list of field
texts a frame, all occurrences of a field joined by ","; `prefs` are
"name:value" preferences, `options` other tshark arguments (["-d", rule])."""

import glob
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import oracles  # noqa: E402

BUILD = os.environ.get("ZOLT_BUILD_DIR", "")
PROBE = os.path.join(BUILD, "tests", "tools", "quon_pcap_probe")


def probe(capture, args=()):
    """The probe's JSON lines for one capture."""
    done = subprocess.run([PROBE, *args, capture], capture_output=True, text=True, timeout=120)
    if done.returncode != 0 or "Sanitizer" in done.stderr or "runtime error" in done.stderr:
        raise RuntimeError(f"{capture}: probe failed: {done.stderr}")
    return [line for line in done.stdout.splitlines() if line.startswith("{")]


def tshark_fields(capture, fields, display_filter=None, prefs=(), options=()):
    """tshark's reading of a capture: one list of field texts (all
    occurrences, comma-joined) per frame that passes `display_filter`.
    `prefs` are "name:value" preferences (-o), `options` other arguments
    (decode-as rules, heuristics)."""
    command = ["tshark", "-n", "-r", capture, *options, "-T", "fields", "-E", "separator=/t",
               "-E", "occurrence=a", "-E", "aggregator=,"]
    for pref in prefs:
        command += ["-o", pref]
    if display_filter:
        command += ["-Y", display_filter]
    for field in fields:
        command += ["-e", field]
    done = subprocess.run(command, capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        raise RuntimeError(f"tshark failed: {done.stderr}")
    return [(line.split("\t") + [""] * len(fields))[:len(fields)]
            for line in done.stdout.splitlines()]


def flow_key(a, b, c, d):
    """A flow by its endpoints, in either direction."""
    return frozenset([(a, int(b)), (c, int(d))])


def dpi_flows(records, proto):
    """The flows of the probe's records that are `proto` by DPI."""
    return {flow_key(r["src_ip"], r["src_port"], r["dest_ip"], r["dst_port"])
            for r in records
            if r["quon"].get("proto") == proto and r["quon"].get("confidence") == {"6": "DPI"}}


def flows_agree(proto, ours, theirs, capture, filters, options=()):
    """Problems of a capture whose `proto` flows by DPI (`ours`) must be
    tshark's flows of that protocol (`theirs`), with one frame at least
    for each display filter of `filters`."""
    problems = []
    if not ours:
        problems.append(f"no {proto} flow")
    if ours != theirs:
        problems.append(f"{proto} flows {sorted(map(sorted, ours))}, "
                        f"tshark's {sorted(map(sorted, theirs))}")
    for display_filter in filters:
        if not tshark_fields(capture, ["frame.number"], display_filter, options=options):
            problems.append(f"tshark finds no {display_filter}")
    return problems


def run(folder, check, update=False, goldens=True, args=(), settings=None):
    """Number of captures that differ from their golden or fail `check`."""
    failures = 0
    captures = sorted(glob.glob(os.path.join(folder, "*.pcap")))
    for capture in captures:
        name = os.path.basename(capture)
        golden = capture[:-len(".pcap")] + ".json"
        stem = name[:-len(".pcap")]
        sets = [value for setting in (settings or {}).get(stem, ()) for value in ("--set", setting)]
        lines = probe(capture, [*args, *sets])
        actual = [json.loads(line) for line in lines]
        if update:
            with open(golden, "w") as out:
                out.write("".join(line + "\n" for line in lines))
        elif goldens:
            with open(golden) as expected_file:
                expected = [json.loads(line) for line in expected_file if line.strip()]
            if actual != expected:
                failures += 1
                print(f"FAIL: {name}")
                print("  expected:", json.dumps(expected))
                print("  actual:  ", json.dumps(actual))
        if check is not None and not check(name, actual, capture):
            failures += 1
    print(f"{len(captures)} captures, {failures} failed")
    return failures


def test_main(folder, expected_names, check, fresh, args=(), settings=None):
    """Exit status of a probe test; see the top of this file."""
    if not os.path.exists(PROBE):
        print(f"SKIP: no probe at {PROBE}")
        return 77
    names = sorted(os.path.basename(c)[:-len(".pcap")]
                   for c in glob.glob(os.path.join(folder, "*.pcap")))
    if names != sorted(expected_names):
        print(f"FAIL: captures {names}, expected {sorted(expected_names)}")
        return 1
    if fresh:
        oracles.require("tshark")
    failures = run(folder, check if oracles.optional("tshark") else None,
                   update="--update" in sys.argv, goldens=not fresh, args=args,
                   settings=settings)
    return 1 if failures else 0
