#!/usr/bin/python3
"""The pcap probe's flow records for the DNS captures against their golden
files (dns_captures/<name>.json, one JSON object per line); no flow of the
DNS family carries the one-way note, and the "dns" block of the flow to
port 53 agrees with tshark's reading of the same capture: host name, reply
code, query type, answer count and the answer addresses with their TTLs
(at most eight are kept). After a reviewed change of the output,
`dns_probe_test.py --update` rewrites the golden files; with
DNS_CAPTURE_DIR set, the captures there are checked against tshark only.
Without tshark the golden files are still compared and a NOTE line says
the tshark part was skipped; fresh captures then skip the test."""

import glob
import json
import os
import subprocess
import sys

BUILD = os.environ.get("ZOLT_BUILD_DIR", "")
SOURCE = os.environ.get("ZOLT_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..")))
PROBE = os.path.join(BUILD, "tests", "tools", "quon_pcap_probe")
GOLDEN_DIR = os.path.join(SOURCE, "tests", "quon", "protocols", "dns_captures")
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
import oracles  # noqa: E402
UNIDIRECTIONAL = "46"
FAMILY = {"DNS", "MDNS", "LLMNR"}


def probe(capture):
    done = subprocess.run([PROBE, capture], capture_output=True, text=True, timeout=120)
    if done.returncode != 0 or "Sanitizer" in done.stderr or "runtime error" in done.stderr:
        raise RuntimeError(f"{capture}: probe failed: {done.stderr}")
    return [line for line in done.stdout.splitlines() if line.startswith("{")]


def tshark_messages(capture):
    fields = ["dns.flags.response", "dns.flags.rcode", "dns.qry.name", "dns.qry.type",
              "dns.resp.type", "dns.resp.ttl", "dns.a", "dns.aaaa", "dns.count.answers",
              "dns.count.auth_rr", "dns.count.add_rr"]
    command = ["tshark", "-r", capture, "-Y", "dns && (udp.port == 53 || tcp.port == 53)",
               "-T", "fields", "-E", "separator=/t", "-E", "aggregator=,"]
    for field in fields:
        command += ["-e", field]
    done = subprocess.run(command, capture_output=True, text=True, timeout=120)
    messages = []
    for line in done.stdout.splitlines():
        values = (line.split("\t") + [""] * len(fields))[:len(fields)]
        messages.append({field: [v for v in value.split(",") if v]
                         for field, value in zip(fields, values)})
    return messages


def first(values, default=""):
    return values[0] if values else default


def agree_with_tshark(name, records, capture):
    dns_records = [r for r in records if r.get("dst_port") == 53 or r.get("src_port") == 53]
    if not dns_records:
        return True
    record = dns_records[0]
    messages = tshark_messages(capture)
    queries = [m for m in messages if first(m["dns.flags.response"]) in ("0", "False")]
    responses = [m for m in messages if first(m["dns.flags.response"]) in ("1", "True")]
    if not queries or not responses:
        print(f"FAIL: {name}: tshark sees no exchange")
        return False
    query, response = queries[0], responses[-1]
    block = record["quon"].get("dns", {})
    problems = []
    if record["quon"].get("hostname") != first(query["dns.qry.name"]).lower():
        problems.append(f"hostname {record['quon'].get('hostname')}")
    if block.get("reply_code") != int(first(response["dns.flags.rcode"], "0")):
        problems.append(f"reply_code {block.get('reply_code')}")
    if block.get("query_type") != int(first(query["dns.qry.type"], "0")):
        problems.append(f"query_type {block.get('query_type')}")
    counts = sum(int(first(response[f], "0"))
                 for f in ("dns.count.answers", "dns.count.auth_rr", "dns.count.add_rr"))
    if block.get("num_answers") != counts % 256:
        problems.append(f"num_answers {block.get('num_answers')} but {counts}")
    answers = int(first(response["dns.count.answers"], "0"))
    a, aaaa = list(response["dns.a"]), list(response["dns.aaaa"])
    expected = []
    for kind, ttl in list(zip(response["dns.resp.type"], response["dns.resp.ttl"]))[:answers]:
        if kind == "1" and a:
            expected.append(f"{a.pop(0)},ttl={ttl}")
        elif kind == "28" and aaaa:
            expected.append(f"{aaaa.pop(0)},ttl={ttl}")
    if block.get("rsp_addr", []) != expected[:8]:
        problems.append(f"rsp_addr {block.get('rsp_addr')} but {expected[:8]}")
    for problem in problems:
        print(f"FAIL: {name}: {problem}")
    return not problems


def one_way(name, records):
    bad = [r for r in records
           if r["quon"]["proto"].split(".")[0] in FAMILY and UNIDIRECTIONAL in r["probe"]["risks"]]
    for record in bad:
        print(f"FAIL: {name}: one-way note on {record['src_ip']}:{record.get('src_port')}")
    return not bad


def main():
    if not os.path.exists(PROBE):
        print(f"SKIP: no probe at {PROBE}")
        return 77
    fresh = os.environ.get("DNS_CAPTURE_DIR", "")
    update = "--update" in sys.argv
    captures = sorted(glob.glob(os.path.join(fresh or GOLDEN_DIR, "*.pcap")))
    if not captures:
        print("FAIL: no captures")
        return 1
    # Fresh captures have no golden files: the comparison with tshark is the test.
    if fresh:
        oracles.require("tshark")
    oracle = oracles.optional("tshark")
    failures = 0
    for capture in captures:
        name = os.path.basename(capture)
        lines = probe(capture)
        if update and not fresh:
            with open(capture[:-len(".pcap")] + ".json", "w") as out:
                out.write("".join(line + "\n" for line in lines))
            continue
        actual = [json.loads(line) for line in lines]
        if not fresh:
            with open(capture[:-len(".pcap")] + ".json") as expected_file:
                expected = [json.loads(line) for line in expected_file if line.strip()]
            if actual != expected:
                failures += 1
                print(f"FAIL: {name}")
                print("  expected:", json.dumps(expected))
                print("  actual:  ", json.dumps(actual))
        if not one_way(name, actual):
            failures += 1
        if oracle and not agree_with_tshark(name, actual, capture):
            failures += 1
    print(f"{len(captures)} captures, {failures} differ")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
