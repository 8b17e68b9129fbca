#!/usr/bin/python3
"""The pcap probe against tshark's conversation statistics, its payload
heuristics on real payloads and its options (the sanitizer-clean run over
every capture of the test suite is full_sweep_test.py's). Its lines are
the library's flow records: each parses with Python's json module (no
duplicate keys) and with jq, the binary form of the same records reads
back item by item, and the output for the fixture captures equals the
golden files beside them (NAME.jsonl; run with PROBE_REGENERATE=1 to
rewrite them after a reviewed change). Without tshark or jq the test skips
(77): they are the readers it holds the probe against."""

import concurrent.futures
import glob
import ipaddress
import json
import os
import re
import subprocess
import sys
import tempfile

BUILD = os.environ.get("ZOLT_BUILD_DIR", "")
SOURCE = os.environ.get("ZOLT_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
PROBE = os.path.join(BUILD, "tests", "tools", "quon_pcap_probe")
FIXTURES = os.path.join(SOURCE, "tests", "tools", "probe_captures")
REGENERATE = os.environ.get("PROBE_REGENERATE") == "1"

sys.path.insert(0, os.path.join(SOURCE, "tests", "quon", "lib"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "quon", "core"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
import oracles  # noqa: E402
import serializer_check  # noqa: E402
import flow_export_check  # noqa: E402

TRANSPORTS = {"TCP": 6, "UDP": 17}

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message)


def run_probe(*args):
    done = subprocess.run([PROBE, *args], capture_output=True, text=True, timeout=120)
    flows = []
    for line in done.stdout.splitlines():
        if line.startswith("{") and not line.startswith("{\"packet\""):
            flows.append(json.loads(line, object_pairs_hook=serializer_check.no_duplicates))
    return done, flows


def transport(flow):
    return TRANSPORTS.get(flow["proto"], flow["proto"])


def records_read_back(capture, done, flows):
    """jq reads what json reads; the binary form holds the same items."""
    name = os.path.basename(capture)
    jq = subprocess.run(["jq", "-c", "."], input=done.stdout, capture_output=True, text=True)
    check(jq.returncode == 0, f"{name}: jq refused the records: {jq.stderr}")
    if jq.returncode == 0:
        read = [json.loads(line) for line in jq.stdout.splitlines()]
        check(serializer_check.as_floats(read) == serializer_check.as_floats(flows),
              f"{name}: jq reads other records")
    with tempfile.TemporaryDirectory() as scratch:
        tlv_path = os.path.join(scratch, "flows.tlv")
        tlv_run = subprocess.run([PROBE, "--tlv", tlv_path, capture], capture_output=True,
                                 text=True, timeout=120)
        check(tlv_run.returncode == 0 and tlv_run.stdout == done.stdout,
              f"{name}: --tlv changed the run: {tlv_run.stderr}")
        try:
            with open(tlv_path, "rb") as f:
                items = serializer_check.decode_tlv(f.read())
            expected = []
            for flow in flows:
                for key, value in flow.items():
                    expected += flow_export_check.value_items(key, value)
                expected.append({"t": "end"})
            check(items == expected, f"{name}: the binary records differ from the JSON lines")
        except (serializer_check.CheckError, OSError) as error:
            check(False, f"{name}: binary records: {error}")


def golden(capture, done):
    """The whole output equals the reviewed file: key order and values."""
    path = re.sub(r"\.pcap(ng)?$", ".jsonl", capture)
    if REGENERATE:
        with open(path, "w") as f:
            f.write(done.stdout)
        return
    try:
        with open(path) as f:
            expected = f.read()
    except OSError:
        check(False, f"{os.path.basename(path)} missing")
        return
    check(done.stdout == expected, f"{os.path.basename(capture)}: output differs from "
                                   f"{os.path.basename(path)}:\n{done.stdout}")


def sanitizer_clean(done):
    return "Sanitizer" not in done.stderr and "runtime error" not in done.stderr


CONV_LINE = re.compile(r"^(\S+)\s+<->\s+(\S+)\s+(\d+)\s+([\d,]+)\s+(\w+)\s+(\d+)\s+([\d,]+)\s+(\w+)")


def tshark_conversations(capture):
    """{(transport, frozenset of endpoints): (a, b, frames b->a, frames a->b, bytes...)}."""
    done = subprocess.run(["tshark", "-r", capture, "-q", "-z", "conv,tcp", "-z", "conv,udp"],
                          capture_output=True, text=True, timeout=120)
    conversations = {}
    transport = None
    for line in done.stdout.splitlines():
        if line.startswith("TCP Conversations"):
            transport = 6
        elif line.startswith("UDP Conversations"):
            transport = 17
        match = CONV_LINE.match(line)
        if not match or transport is None:
            continue
        a, b = match.group(1).rsplit(":", 1), match.group(2).rsplit(":", 1)
        a = (ipaddress.ip_address(a[0].strip("[]")), int(a[1]))
        b = (ipaddress.ip_address(b[0].strip("[]")), int(b[1]))
        entry = {
            "a": a, "b": b,
            "b_to_a": int(match.group(3)), "a_to_b": int(match.group(6)),
            "b_to_a_bytes": int(match.group(4).replace(",", "")) if match.group(5) == "bytes" else None,
            "a_to_b_bytes": int(match.group(7).replace(",", "")) if match.group(8) == "bytes" else None,
        }
        key = (transport, frozenset([a, b]))
        known = conversations.get(key)
        if known is None:
            conversations[key] = entry
            continue
        # Some of tshark's dissectors (SNMP) open one conversation per
        # direction of the same port pair: add them up as one.
        same = known["a"] == a
        for mine, theirs in (("a_to_b", "a_to_b" if same else "b_to_a"),
                             ("b_to_a", "b_to_a" if same else "a_to_b")):
            known[mine] += entry[theirs]
            mine_bytes, theirs_bytes = known[mine + "_bytes"], entry[theirs + "_bytes"]
            known[mine + "_bytes"] = (None if mine_bytes is None or theirs_bytes is None
                                      else mine_bytes + theirs_bytes)
    return conversations


def compare_with_tshark(capture, pinned=True):
    done, flows = run_probe(capture)
    name = os.path.basename(capture)
    check(done.returncode == 0 and sanitizer_clean(done), f"{name}: probe failed: {done.stderr}")
    records_read_back(capture, done, flows)
    if pinned:
        golden(capture, done)
    conversations = tshark_conversations(capture)
    # tshark keeps one conversation per port pair; the probe starts a new
    # flow when a closed connection's ports are opened again, so its flows
    # are added up per port pair (by side) before they are compared.
    totals = {}
    for flow in flows:
        if transport(flow) not in (6, 17):
            continue
        source = (ipaddress.ip_address(flow["src_ip"]), flow["src_port"])
        destination = (ipaddress.ip_address(flow["dest_ip"]), flow["dst_port"])
        # The texts are the standard ones (RFC 5952 for IPv6), so records
        # join with other tools' on the text alone.
        for text, (address, _) in ((flow["src_ip"], source), (flow["dest_ip"], destination)):
            check(text == address.compressed or address.version == 6 and
                  address.ipv4_mapped is not None and text == f"::ffff:{address.ipv4_mapped}",
                  f"{name}: address text {text!r}, not {address.compressed!r}")
        key = (transport(flow), frozenset([source, destination]))
        total = totals.setdefault(key, {"sent": {}, "flows": 0})
        total["flows"] += 1
        for kind in ("packets", "bytes"):
            for side, direction in ((source, "src_to_dst"), (destination, "dst_to_src")):
                sent = total["sent"].setdefault((kind, side), 0)
                total["sent"][(kind, side)] = sent + flow["probe"][kind][direction]
    check(len(totals) == len(conversations),
          f"{name}: {len(totals)} port pairs, tshark has {len(conversations)} conversations")
    fragments = "later fragments dropped 0," not in done.stderr
    for key, total in totals.items():
        conversation = conversations.get(key)
        check(conversation is not None, f"{name}: no tshark conversation for {key}")
        if conversation is None:
            continue
        a, b = conversation["a"], conversation["b"]
        sent = total["sent"]
        check(sent[("packets", a)] == conversation["a_to_b"] and
              sent[("packets", b)] == conversation["b_to_a"],
              f"{name}: {key} packets {sent}, tshark {conversation}")
        # tshark gives a direction's bytes in kB from 10,000 on: those are
        # not compared.
        for side, bytes_key in ((a, "a_to_b_bytes"), (b, "b_to_a_bytes")):
            if not fragments and conversation[bytes_key] is not None:
                check(sent[("bytes", side)] == conversation[bytes_key],
                      f"{name}: {key} bytes {sent}, tshark {conversation}")
    return done, flows


def risks_of(flow):
    """{risk id: its text} from the probe object; the library's flow_risk
    object must name the same risks."""
    texts = {int(risk): text for risk, text in flow["probe"]["risks"].items()}
    named = {int(risk) for risk in flow["quon"].get("flow_risk", {})}
    check(set(texts) == named, f"risks {texts} but flow_risk {named}")
    return texts


def main():
    if not BUILD or not os.access(PROBE, os.X_OK):
        print("no probe built")
        return 77
    oracles.require("tshark", "jq")

    captures = sorted(glob.glob(os.path.join(FIXTURES, "*.pcap*")))
    check(len(captures) >= 8, f"fixtures missing: {captures}")
    results = {os.path.basename(c): compare_with_tshark(c) for c in captures}

    # Every link type gives the same two flows.
    for name in ("raw_ip.pcap", "raw_ipv4.pcap", "raw_ipv6.pcap", "cooked_v1.pcap",
                 "cooked_v2.pcap", "loopback.pcap"):
        _, flows = results[name]
        check([(f["src_port"], f["dst_port"], transport(f)) for f in flows] ==
              [(42000, 80, 6), (42001, 7000, 17)], f"{name}: flows {flows}")

    _, flows = results["vlan_mixed.pcapng"]
    check([f.get("vlan_id") for f in flows] == [42, 42, 42], "VLAN ids")
    check([f["ip"] for f in flows] == [6, 6, 4], "IP versions")

    done, flows = results["fragments.pcap"]
    check("later fragments dropped 2," in done.stderr, f"fragments: {done.stderr}")
    check(len(flows) == 1, "fragments: one flow")

    # A SYN after the FIN exchange opens a second flow on the same ports;
    # a flow whose capture starts with the SYN-ACK names its client (the
    # SYN-ACK's receiver) as the source.
    _, flows = results["reused_ports.pcap"]
    check([(f["src_ip"], f["src_port"], f["dst_port"]) for f in flows] ==
          [("10.2.0.1", 44000, 8080), ("10.2.0.1", 44000, 8080), ("10.2.0.3", 44001, 8081)],
          f"reused ports: flows {[(f['src_ip'], f['src_port']) for f in flows]}")
    check([f["probe"]["packets"] for f in flows] ==
          [{"src_to_dst": 6, "dst_to_src": 4}] * 2 + [{"src_to_dst": 5, "dst_to_src": 4}],
          f"reused ports: packets {[f['probe']['packets'] for f in flows]}")

    # ping between two namespaces: the answered echo carries no one-way
    # note, although the flow was finished on its first packet; the request
    # that nobody answered does.
    _, flows = results["ping.pcap"]
    check(len(flows) == 2 and all(f["proto"] == "ICMP" for f in flows), f"ping: {flows}")
    if len(flows) == 2:
        answered, unanswered = flows
        check(answered["probe"]["packets"] == {"src_to_dst": 3, "dst_to_src": 3},
              f"ping: {answered['probe']}")
        check("46" not in risks_of(answered), f"answered ping: {answered['probe']['risks']}")
        check(risks_of(unanswered).get(46) == "No server to client traffic",
              f"unanswered ping: {unanswered['probe']['risks']}")

    # Real payloads: an ELF program and a shell script over TCP, random
    # bytes over UDP, plain text.
    _, flows = results["heuristics.pcap"]
    elf, script, random_udp, text = flows
    check(risks_of(elf).get(4) == "ELF found", f"ELF flow risks {elf['probe']}")
    check(risks_of(script).get(40) == "Shellscript found", f"script flow risks {script['probe']}")
    check(35 in risks_of(random_udp), f"random UDP flow risks {random_udp['probe']}")
    check(not ({4, 35, 40} & set(risks_of(text))), f"text flow risks {text['probe']}")

    # The same from real programs: python3 sockets sent an ELF program and a
    # shell script over TCP and random datagrams over UDP between two
    # namespaces (make_sent_files_capture.sh).
    _, flows = results["sent_files.pcap"]
    by_transport = [(transport(f), risks_of(f)) for f in flows]
    check(len(flows) == 3, f"sent files: {len(flows)} flows")
    check(by_transport[0][0] == 6 and by_transport[0][1].get(4) == "ELF found",
          f"sent ELF: {by_transport[0]}")
    check(by_transport[1][0] == 6 and by_transport[1][1].get(40) == "Shellscript found",
          f"sent script: {by_transport[1]}")
    check(by_transport[2][0] == 17 and 35 in by_transport[2][1], f"sent random: {by_transport[2]}")

    # Options.
    done, _ = run_probe()
    check(done.returncode == 2, "no capture is a usage error")
    done, _ = run_probe("--set", "no_such_knob=1", captures[0])
    check(done.returncode == 2, "an unknown knob is refused")
    done, flows = run_probe("--set", "dpi.compute_entropy=0", "--per-packet",
                            os.path.join(FIXTURES, "heuristics.pcap"))
    check(done.returncode == 0, f"--set with a known knob: {done.stderr}")
    check(35 not in risks_of(flows[2]), "entropy switched off")
    per_packet = [line for line in done.stdout.splitlines() if line.startswith("{\"packet\"")]
    check(len(per_packet) == 29, f"one line per packet: {len(per_packet)}")
    done, _ = run_probe(os.path.join(FIXTURES, "missing.pcap"))
    check(done.returncode == 1, "a missing capture fails")

    # Several captures: each one's records, as a run of its own gives them,
    # after a line that names it; a missing one fails the run but not the
    # others. --tlv takes one capture only.
    ping, heuristics = (os.path.join(FIXTURES, name) for name in ("ping.pcap", "heuristics.pcap"))
    missing = os.path.join(FIXTURES, "missing.pcap")
    done = subprocess.run([PROBE, ping, missing, heuristics], capture_output=True, text=True,
                          timeout=120)
    alone = "".join(subprocess.run([PROBE, capture], capture_output=True, text=True,
                                   timeout=120).stdout for capture in (ping, heuristics))
    names = [json.loads(line)["capture"] for line in done.stdout.splitlines()
             if line.startswith("{\"capture\"")]
    check(done.returncode == 1 and names == [ping, missing, heuristics] and
          "".join(line + "\n" for line in done.stdout.splitlines()
                  if not line.startswith("{\"capture\"")) == alone,
          f"several captures: exit {done.returncode}, {names}")
    done, _ = run_probe("--tlv", os.devnull, ping, heuristics)
    check(done.returncode == 2, "--tlv with two captures is a usage error")

    # --dissectors: every registered dissector in registration order with
    # the protocols that reach it, then the four list counts.
    done = subprocess.run([PROBE, "--dissectors"], capture_output=True, text=True, timeout=120)
    lines = [json.loads(line) for line in done.stdout.splitlines()]
    entries = [line for line in lines if "dissector" in line]
    check(done.returncode == 0 and [e["dissector"] for e in entries] == list(range(len(entries)))
          and entries[0]["protocols"] == {"HTTP": 7} and "DNS" in entries[-1]["protocols"] and
          lines[-1].get("lists", {}).get("udp", 0) > 0,
          f"--dissectors: {done.returncode} {lines[:1]} {lines[-2:]}")
    done = subprocess.run([PROBE, "--set", "HTTP:enable=0", "--dissectors"], capture_output=True,
                          text=True, timeout=120)
    check(done.returncode == 0 and '"HTTP"' not in done.stdout and
          len(done.stdout.splitlines()) == len(lines) - 1,
          "--dissectors: a switched-off protocol's dissector is not registered")

    # With a public-suffix list "domainame" is the registrable domain.
    get = os.path.join(SOURCE, "tests", "quon", "protocols", "http_captures", "get.pcap")
    with tempfile.NamedTemporaryFile("w", suffix=".dat") as suffixes:
        suffixes.write("// ===BEGIN ICANN DOMAINS===\ntest\n")
        suffixes.flush()
        done, flows = run_probe("--suffix-list", suffixes.name, get)
    names = [(f["quon"].get("hostname"), f["quon"].get("domainame")) for f in flows]
    check(done.returncode == 0 and names == [("www.example.test", "example.test")],
          f"--suffix-list: {names} {done.stderr}")
    done, _ = run_probe("--suffix-list", os.path.join(FIXTURES, "missing.dat"), get)
    check(done.returncode == 1, "a missing suffix list fails")

    # The dissectors' captures (their own tests pin the records): every
    # record reads back and agrees with tshark.
    # The captures are many and each run is a few external programs: three
    # at a time (the checks only append to the failure list).
    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        list(pool.map(lambda capture: compare_with_tshark(capture, pinned=False),
                      sorted(glob.glob(os.path.join(SOURCE, "tests", "quon", "protocols", "*",
                                                    "*.pcap")))))
    # That every capture of the test suite runs clean is the full sweep's
    # check (full_sweep_test.py), which runs the probe once on each.

    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
