#!/usr/bin/python3
"""Every capture of tcpdump's test suite (fetched by tcpdump_corpus.py into
a cache outside the tree) through the pcap probe: captures this project did
not make, many of them truncated or malformed on purpose. Each run must end
normally with no sanitizer report, and each flow line must be JSON.

The captures of the routing, infrastructure, monitoring, file-sharing and
messaging protocols below (FAMILY, chosen by their names and a few by what
tshark finds in them) are compared flow by flow with the reviewed table
sweep/corpus_flows.tsv: the capture, the flow by its endpoints (named as
full_sweep_test.py names them), the probe's protocol (master.app) and
confidence, tshark's top decoded protocol of the flow (in our names where it
is the same protocol), and the reason wherever the two differ, the flow is
not the protocol the capture is named for, or only a port guess names it.
A capture of the family without any IP flow has one row with the flow "-".

    corpus_sweep_test.py            compare (the CTest case; no tshark needed)
    corpus_sweep_test.py --update   rewrite the table from the probe and
                                    tshark, keeping the reasons of unchanged
                                    rows (review the diff before committing)

Skips (77) when the corpus cannot be fetched."""

import collections
import concurrent.futures
import csv
import ipaddress
import json
import os
import re
import shutil
import subprocess
import sys

SOURCE = os.environ.get("ZOLT_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
sys.path.insert(0, os.path.join(SOURCE, "tests", "tools"))

import full_sweep_test  # noqa: E402  (the probe runner and the flow names)
import tcpdump_corpus  # noqa: E402
import wireshark_corpus  # noqa: E402

TABLE = os.path.join(SOURCE, "tests", "tools", "sweep", "corpus_flows.tsv")
WIRESHARK_TABLE = os.path.join(SOURCE, "tests", "tools", "sweep", "wireshark_flows.tsv")
PROTOCOL_TABLE = os.path.join(SOURCE, "quon", "core", "protocol_table.def")
FIELDS = ["capture", "flow", "protocol", "confidence", "tshark", "reason"]
NO_FLOW = "-"

# Words of the sanitizers' reports (a report that does not stop the run
# still fails the sweep).
SANITIZER_WORDS = full_sweep_test.SANITIZER_WORDS

# The protocols of the family and the captures named for them (a capture
# may be named for two, as OSPF over AH), with a few whose names say
# otherwise but in which tshark finds the protocol (BGP, syslog).
FAMILY = [
    ("BGP", r"((mp)?bgp[-_]|tok2str-oobr-1|lspping-fec-ldp)"),
    ("BFD", r"(bfd-|hoobr_bfd_)"),
    ("LDP", r"(ldp[-_]|mpls-ldp-)"),
    ("LISP", r"lisp_"),
    ("HSRP", r"HSRP_"),
    ("PTPv2", r"ptp[._]"),
    ("VXLAN", r"(vxlan\.|nsh-over-vxlan)"),
    ("Radius", r"(RADIUS|radius_)"),
    ("IP_OSPF", r"(OSPFv3_|ospf)"),
    ("IP_PIM", r"(PIM|pim[-_v]|hoobr_pimv1)"),
    ("VRRP", r"vrrp"),
    ("IGMP", r"(IGMP_|igmpv3|mtrace\.|mrinfo_)"),
    ("GRE", r"(gre-|pptp\.)"),
    ("ESP", r"(\d\d-sunrise-sunset-|espudp)"),
    ("AH", r"(OSPFv3_with_AH|heapoverflow-ip_demux_print)"),
    ("PGM", r"(pgm_|bad-ipv4-version-pgm|epgm_)"),
    ("ICMP", r"icmp-"),
    ("ICMPV6", r"(icmp6_|icmpv6)"),
    ("NTP", r"ntp"),
    ("SNMP", r"snmp-"),
    ("Syslog", r"(syslog_|cve-2014-8767-OLSR|zephyr-oobr|dhcp6_reconf_asan)"),
    ("sFlow", r"sflow"),
    ("TFTP", r"tftp"),
    ("NFS", r"(nfs-|hoobr_nfs_|unaligned-nfs)"),
    ("SMB", r"smb_"),
    ("NetBIOS", r"(nbns-|eapon1)"),
    ("RX", r"(afs\.|rx_)"),
    ("SOMEIP", r"someip"),
    ("RESP", r"resp_"),
    ("ZeroMQ", r"(zmtp1|pgm_zmtp1|epgm_zmtp1)"),
    ("OpenFlow", r"of1[03]_"),
]

# tshark's names for our protocols where the names differ. Other tshark
# names are matched to ours without regard to case.
TSHARK_NAMES = {
    "ospf": "IP_OSPF", "pim": "IP_PIM", "ptp": "PTPv2", "smb": "SMBv1", "smb2": "SMBv23",
    "nbns": "NetBIOS", "nbdgm": "NetBIOS", "nbss": "NetBIOS", "browser": "NetBIOS",
    "afs": "RX", "rx": "RX", "zmtp": "ZeroMQ", "openflow_v1": "OpenFlow",
    "openflow_v4": "OpenFlow", "openflow_v6": "OpenFlow",
    "isakmp": "IPSec", "udpencap": "IPSec", "whois": "Whois-DAS",
}
# Layers that say nothing about the application: a flow's packets are
# named by their last layer that is not one of these.
GENERIC = {"eth", "ethertype", "vlan", "ip", "ipv6", "tcp", "udp", "data", "sll", "null",
           "raw", "loop", "frame", "ipv6.hopopts", "ipv6.routing", "ipv6.fraghdr",
           "ipv6.dstopts", "pkt_comment"}


def family_of(name):
    """The protocols a capture is named for (empty: not of the family)."""
    return [protocol for protocol, pattern in FAMILY if re.match(pattern, name)]


def read_table(path=TABLE):
    if not os.path.exists(path):
        return {}
    with open(path, newline="") as f:
        rows = csv.DictReader((line for line in f if not line.startswith("#")),
                              delimiter="\t", quoting=csv.QUOTE_NONE)
        return {(row["capture"], row["flow"]): row for row in rows}


def write_table(rows):
    full_sweep_test.write_tsv(TABLE,
              "# One row per flow of the tcpdump test captures of the routing, monitoring,\n"
              "# file-sharing and messaging protocols, as the pcap probe classifies it\n"
              "# with every dissector registered; \"tshark\" is tshark's top decoded\n"
              "# protocol of the flow, in our names where it is the same protocol;\n"
              "# \"reason\" says why the two differ or why the flow is not the protocol\n"
              "# the capture is named for, or why only a port guess names it. Flow\n"
              "# \"-\": the capture has no IP flow.\n"
              "# Rewritten by corpus_sweep_test.py --update (reasons are kept).\n",
              FIELDS, rows, quoting=csv.QUOTE_NONE)


def sweep(capture):
    """One probe run: (problems as text lines, {flow: (protocol, confidence)})."""
    done = full_sweep_test.probe(capture)
    name = os.path.basename(capture)
    problems = []
    if done.returncode != 0:
        problems.append(f"{name}: exit code {done.returncode}: {done.stderr.strip()[-600:]}")
    elif any(word in done.stderr for word in SANITIZER_WORDS):
        problems.append(f"{name}: sanitizer report: {done.stderr.strip()[-600:]}")
    for line in done.stdout.splitlines():
        if line.startswith("{"):
            try:
                json.loads(line)
            except ValueError as error:
                problems.append(f"{name}: a line that is not JSON ({error}): {line[:200]}")
                return problems, {}
    return problems, full_sweep_test.results(done) if done.returncode == 0 \
        else {}


def our_names():
    with open(PROTOCOL_TABLE) as f:
        return {name.lower(): name for name in re.findall(r'^\{\d+, "([^"]+)"', f.read(), re.M)}


def address(text):
    """An address in one form (tshark and the probe write some IPv6
    addresses differently)."""
    try:
        return ipaddress.ip_address(text)
    except ValueError:
        return text


def endpoint(text, port):
    return address(text), port


def tshark_flows(capture, flows, names):
    """tshark's top decoded protocol of each of the probe's flows.

    A packet is named by the last layer of frame.protocols that is not
    generic, counting only the layers of its own flow (up to an inner IP or
    Ethernet header, which belongs to a tunnelled flow). A flow takes the
    name most of its packets carry, else "data" or its transport."""
    fields = ["frame.protocols", "ip.src", "ip.dst", "ipv6.src", "ipv6.dst",
              "tcp.srcport", "tcp.dstport", "udp.srcport", "udp.dstport"]
    done = subprocess.run(["tshark", "-r", capture, "-T", "fields", "-E", "separator=/t",
                           "-E", "occurrence=f"] + [a for f in fields for a in ("-e", f)],
                          capture_output=True, text=True, errors="replace", timeout=600)
    # The probe's flows by their endpoints, without direction.
    by_ports, by_addresses = {}, collections.defaultdict(list)
    for flow in flows:
        transport, source, _, destination = flow.split(" #")[0].split(" ", 3)
        if transport in ("TCP", "UDP"):
            key = frozenset(endpoint(*text.rsplit(":", 1)) for text in (source, destination))
            by_ports.setdefault((transport, key), flow)
        else:
            by_addresses[frozenset((address(source), address(destination)))].append(
                (transport, flow))
    votes = collections.defaultdict(collections.Counter)
    for line in done.stdout.splitlines():
        values = (line.split("\t") + [""] * len(fields))[:len(fields)]
        layers = values[0].split(":")
        first_ip = next((i for i, layer in enumerate(layers) if layer in ("ip", "ipv6")), None)
        if first_ip is None:
            continue
        own = []
        for layer in layers[first_ip + 1:]:
            if layer in ("ip", "ipv6", "eth"):
                break
            own.append(layer)
        upper = [layer for layer in own if not layer.startswith("ipv6.")]
        transport = upper[0] if upper else ""
        source, destination = (values[1], values[2]) if layers[first_ip] == "ip" else \
            (values[3], values[4])
        flow = None
        if transport in ("tcp", "udp"):
            ports = values[5:7] if transport == "tcp" else values[7:9]
            key = frozenset((endpoint(source, ports[0]), endpoint(destination, ports[1])))
            flow = by_ports.get((transport.upper(), key))
        else:
            candidates = by_addresses.get(frozenset((address(source), address(destination))), [])
            named = [f for t, f in candidates if t.lower() == transport]
            flow = named[0] if named else (candidates[0][1] if len(candidates) == 1 else None)
        if flow is None:
            continue
        specific = [layer for layer in own if layer not in GENERIC and not layer.startswith("_ws.")]
        votes[flow][specific[-1] if specific else
                    ("data" if "data" in own else transport or "ip")] += 1
    result = {}
    for flow in flows:
        counted = votes.get(flow.split(" #")[0]) or votes.get(flow)
        if not counted:
            result[flow] = "-"
            continue
        specific = [(n, name) for name, n in counted.items()
                    if name not in GENERIC and name != "data"]
        name = max(specific)[1] if specific else counted.most_common(1)[0][0]
        result[flow] = TSHARK_NAMES.get(name) or names.get(name, name)
    return result


def agrees(protocol, tshark):
    return tshark in protocol.split(".")


def needs_reason(capture, row):
    """Whether the row differs from tshark or from the capture's name, or
    is named only by a port or address guess."""
    named = family_of(capture)
    ours = row["protocol"].split(".")
    named_ok = any(name in ours or (name == "SMB" and {"SMBv1", "SMBv23"} & set(ours))
                   for name in named)
    guessed = row["confidence"].startswith("Match by")
    return not named_ok or guessed or not agrees(row["protocol"], row["tshark"])


def known_to_tshark(row, known):
    """Whether tshark names the flow with a protocol the library knows."""
    return row["tshark"] in known


def counts(rows, known, reasoned_if):
    """(flows tshark names with a protocol we know, named the same, with a
    reason)."""
    named = [row for row in rows if known_to_tshark(row, known)]
    same = [row for row in named if agrees(row["protocol"], row["tshark"])]
    reasoned = [row for row in named if not agrees(row["protocol"], row["tshark"]) and
                row["reason"] and reasoned_if(row)]
    return len(named), len(same), len(reasoned)


def write_wireshark_table(rows):
    full_sweep_test.write_tsv(WIRESHARK_TABLE,
              "# One row per flow of the captures of Wireshark's test suite\n"
              "# (wireshark_corpus.py), as the pcap probe classifies it with every\n"
              "# dissector registered; \"tshark\" is the top decoded protocol of the\n"
              "# flow by the tshark of the same version, in our names where it is the\n"
              "# same protocol; \"reason\" says why the two differ where tshark names a\n"
              "# protocol the library knows. Flow \"-\": the capture has no IP flow.\n"
              "# Rewritten by corpus_sweep_test.py --update (reasons are kept).\n",
              FIELDS, rows, quoting=csv.QUOTE_NONE)


# pcapng captures whose interfaces differ in link type or snapshot length,
# which libpcap refuses to read: the probe must stop with libpcap's message.
LIBPCAP_REFUSED = {"grpc_stream_reassembly_sample.pcapng", "many_interfaces.1.pcapng",
                   "many_interfaces.2.pcapng", "many_interfaces.3.pcapng",
                   "quic-fragmented-handshakes.pcapng"}
LIBPCAP_REFUSAL = "different from the"


def refused_by_libpcap(name, problems):
    return name in LIBPCAP_REFUSED and len(problems) == 1 and LIBPCAP_REFUSAL in problems[0]


def results_of(names, swept):
    """(capture, flow) -> (protocol, confidence) of the captures `names`."""
    actual = {}
    for name in names:
        for flow, result in (swept[name][1] or {NO_FLOW: (NO_FLOW, NO_FLOW)}).items():
            actual[(name, flow)] = result
    return actual


def compare_with_table(table, actual, unexplained, difference):
    """What differs between a reviewed table and the probe's results: rows
    missing on either side, changed results, and rows for which
    `unexplained(key, row)` holds while they give no reason."""
    failures = []
    for key in sorted(set(table) | set(actual)):
        row, got = table.get(key), actual.get(key)
        if row is None:
            failures.append(f"{key[0]}: {key[1]}: no row in the table (actual {got[0]} "
                            f"({got[1]}))")
        elif got is None:
            failures.append(f"{key[0]}: {key[1]}: no such flow in the probe's result "
                            f"(expected {row['protocol']} ({row['confidence']}))")
        elif (row["protocol"], row["confidence"]) != got:
            failures.append(f"{key[0]}: {key[1]}: expected {row['protocol']} "
                            f"({row['confidence']}), actual {got[0]} ({got[1]})")
        elif not row["reason"] and unexplained(key, row):
            failures.append(f"{key[0]}: {key[1]}: {row['protocol']} {difference} "
                            f"({row['tshark']}), with no reason")
    return failures


def reviewed_rows(names, swept, decoded, table):
    """The table rows of the captures `names`: our result beside tshark's,
    keeping the reason of a row whose three results did not change."""
    rows = {}
    for name in names:
        flows = swept[name][1] or {NO_FLOW: (NO_FLOW, NO_FLOW)}
        for flow, (protocol, confidence) in flows.items():
            tshark = decoded[name].get(flow, NO_FLOW)
            old = table.get((name, flow))
            same = old and (old["protocol"], old["confidence"], old["tshark"]) == \
                (protocol, confidence, tshark)
            rows[(name, flow)] = {"capture": name, "flow": flow, "protocol": protocol,
                                  "confidence": confidence, "tshark": tshark,
                                  "reason": old["reason"] if same else ""}
    return rows


def wireshark_sweep(update, workers, known):
    """The Wireshark corpus: every flow against its reviewed row. Returns
    (failures, rows) or None when the corpus cannot be fetched."""
    try:
        folder = wireshark_corpus.corpus_dir()
    except (wireshark_corpus.CorpusError, OSError, subprocess.SubprocessError) as error:
        print(f"SKIP: the Wireshark corpus is not available: {error}")
        return None
    names = sorted(name for name in os.listdir(folder) if name.endswith((".pcap", ".pcapng")))
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        swept = dict(zip(names, pool.map(lambda n: sweep(os.path.join(folder, n)), names)))
    failures = []
    for name, (found, _) in swept.items():
        if refused_by_libpcap(name, found):
            continue
        failures += found
        if name in LIBPCAP_REFUSED:
            failures.append(f"{name}: expected libpcap to refuse it")
    table = read_table(WIRESHARK_TABLE)
    if update:
        ours = our_names()
        with concurrent.futures.ThreadPoolExecutor(workers) as pool:
            decoded = dict(zip(names, pool.map(
                lambda n: tshark_flows(os.path.join(folder, n), swept[n][1], ours), names)))
        rows = reviewed_rows(names, swept, decoded, table)
        write_wireshark_table(rows)
        for key, row in sorted(rows.items()):
            if not row["reason"] and known_to_tshark(row, known) and \
                    not agrees(row["protocol"], row["tshark"]):
                print(f"needs a reason: {key[0]}: {key[1]}: {row['protocol']} "
                      f"(tshark {row['tshark']})")
        return failures, list(rows.values())
    failures += compare_with_table(
        table, results_of(names, swept),
        lambda key, row: known_to_tshark(row, known) and not agrees(row["protocol"], row["tshark"]),
        "differs from tshark")
    if len(names) != wireshark_corpus.CAPTURE_COUNT:
        failures.append(f"{len(names)} Wireshark captures, expected "
                        f"{wireshark_corpus.CAPTURE_COUNT}")
    return failures, list(table.values())


def print_counts(label, rows, known, reasoned_if=lambda row: True):
    named, same, reasoned = counts(rows, known, reasoned_if)
    print(f"{label}: {named} flows named by tshark with a protocol we know, {same} named the "
          f"same, {reasoned} with a reviewed reason")


def main():
    update = "--update" in sys.argv[1:]
    if not os.path.exists(full_sweep_test.PROBE):
        print(f"FAIL: no probe at {full_sweep_test.PROBE}")
        return 1
    try:
        folder = tcpdump_corpus.corpus_dir()
    except (tcpdump_corpus.CorpusError, OSError, subprocess.SubprocessError) as error:
        print(f"SKIP: the tcpdump corpus is not available: {error}")
        return 77
    if update and shutil.which("tshark") is None:
        print("FAIL: --update needs tshark")
        return 1
    names = sorted(name for name in os.listdir(folder) if name.endswith((".pcap", ".pcapng")))
    workers = max(1, min(8, os.cpu_count() or 1))
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        swept = dict(zip(names, pool.map(lambda n: sweep(os.path.join(folder, n)), names)))
    problems = [p for found, _ in swept.values() for p in found]
    family = [name for name in names if family_of(name)]
    table = read_table()

    if update:
        ours = our_names()
        with concurrent.futures.ThreadPoolExecutor(workers) as pool:
            decoded = dict(zip(family, pool.map(
                lambda n: tshark_flows(os.path.join(folder, n), swept[n][1], ours), family)))
        rows = reviewed_rows(family, swept, decoded, table)
        write_table(rows)
        print(f"{TABLE}: {len(rows)} flows of {len(family)} captures")
        known = set(ours.values())
        print_counts("tcpdump corpus", list(rows.values()), known)
        wireshark = wireshark_sweep(True, workers, known)
        if wireshark:
            problems += wireshark[0]
            print_counts("Wireshark corpus", wireshark[1], known)
        for key, row in sorted(rows.items()):
            if not row["reason"] and needs_reason(key[0], row):
                print(f"needs a reason: {key[0]}: {key[1]}: {row['protocol']} "
                      f"(tshark {row['tshark']}, named for {'/'.join(family_of(key[0]))})")
        for problem in problems:
            print("FAIL:", problem)
        return 1 if problems else 0

    failures = list(problems)
    actual = results_of(family, swept)
    failures += compare_with_table(table, actual, lambda key, row: needs_reason(key[0], row),
                                   "differs from tshark or from the capture's name")
    known = set(our_names().values())
    print_counts("tcpdump corpus", list(table.values()), known)
    compared = len(actual)
    wireshark = wireshark_sweep(False, workers, known)
    if wireshark:
        failures += wireshark[0]
        print_counts("Wireshark corpus", wireshark[1], known)
        compared += len(wireshark[1])
    for failure in failures:
        print("FAIL:", failure)
    print(f"{len(names)} tcpdump captures, {compared} flows compared, "
          f"{len(failures)} failures")
    return 1 if failures or len(names) != tcpdump_corpus.CAPTURE_COUNT else 0


if __name__ == "__main__":
    sys.exit(main())
