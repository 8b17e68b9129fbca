#!/usr/bin/python3
"""The port hint must not be what classifies a flow whose rules read no port.

On a flow's first packet the engine guesses a protocol from the default
ports of the protocol table and calls that protocol's dissector before the
others. For the protocols whose dissectors read no port (sweep/port_rules.tsv
says "no", or "refuses": ports only turn flows away), every fixture flow of
the sweep table that one of them classifies by payload is replayed with its
ports moved to an unassigned block (48620-49150), where no default port
guesses anything. The result must stay what the sweep table expects, or
sweep/port_hint.tsv records the result seen and why (the payload names its
own port, a flow found through another flow's PASV or SDP, ...).

The captures are rewritten byte for byte in a temporary folder: the four
port bytes of every packet of a chosen flow, in both directions, with the
TCP or UDP checksum updated to match (RFC 1624), so nothing else changes.
All the chosen flows of one capture go into one rewritten copy.

It also checks the rules table against the sources: every protocol that a
dissector registers has a row, and a "no" row whose source read no port
("where" is "-") still names a source that reads none.

    port_hint_sweep_test.py            compare (the CTest case)
    port_hint_sweep_test.py --update   rewrite port_hint.tsv from the results,
                                       keeping the reasons of unchanged rows
                                       (review every row before committing)
"""

import concurrent.futures
import csv
import ipaddress
import os
import re
import struct
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import full_sweep_test as sweep  # noqa: E402

SWEEP = sweep.SWEEP
RULES = os.path.join(SWEEP, "port_rules.tsv")
CHANGES = os.path.join(SWEEP, "port_hint.tsv")
PROTOCOLS = os.path.join(sweep.SOURCE, "quon", "protocols")
CORE = os.path.join(sweep.SOURCE, "quon", "core")
CHANGE_FIELDS = ["capture", "flow", "protocol", "confidence", "reason"]
# IANA leaves 48620-49150 unassigned.
BLOCK = range(48620, 49151)
# How a dissector reads a port: the packet's or the flow's.
PORT_READ = re.compile(r"source_port_of|destination_port_of|either_port_is|"
                       r"flow->client_port|flow->server_port|udp_header_of\(|tcp_header_of\(")


def read_tsv(path):
    with open(path, newline="") as f:
        return list(csv.DictReader((line for line in f if not line.startswith("#")),
                                   delimiter="\t"))


def protocol_names():
    """{QUON_PROTO_ constant: registry name}."""
    numbers = {}
    with open(os.path.join(CORE, "protocol_ids.h")) as f:
        for constant, number in re.findall(r"#define (QUON_PROTO_\w+)\s+(\d+)", f.read()):
            numbers[constant] = int(number)
    names = {}
    for table in ("protocol_table.def", "host_list_protocols.def"):
        with open(os.path.join(CORE, table)) as f:
            for number, name in re.findall(r'\{(\d+), "([^"]*)"', f.read()):
                names.setdefault(int(number), name)
    return {constant: names[number] for constant, number in numbers.items() if number in names}


def registered(stem, names):
    with open(os.path.join(PROTOCOLS, f"{stem}.cpp")) as f:
        text = f.read()
    found = []
    for call in re.findall(r"quon_add_dissector\((.*?)\);", text, re.S):
        found += [names[c] for c in re.findall(r"QUON_PROTO_\w+", call) if c in names]
    return text, found


def check_rules(rules):
    """Problems of the rules table against the dissector sources."""
    problems = []
    names = protocol_names()
    known = set(names.values())
    rows = {(row["protocol"], row["dissector"]): row for row in rules}
    for row in rules:
        if row["tests_ports"] not in ("yes", "no", "refuses"):
            problems.append(f"port_rules.tsv: {row['protocol']}: tests_ports is "
                            f"{row['tests_ports']!r}")
        if row["protocol"] not in known:
            problems.append(f"port_rules.tsv: no protocol named {row['protocol']}")
    for stem in sweep.slot_stems():
        text, protocols = registered(stem, names)
        for protocol in protocols:
            row = rows.get((protocol, stem))
            if row is None:
                problems.append(f"port_rules.tsv: no row for {protocol} of {stem}.cpp")
            elif row["tests_ports"] == "no" and row["where"] == "-" and PORT_READ.search(text):
                problems.append(f"port_rules.tsv: {protocol}: {stem}.cpp reads a port now "
                                f"({PORT_READ.search(text).group(0)}): review the row")
    return problems


def unassigned_ports():
    """The block without any port the library treats specially."""
    taken = set()
    with open(os.path.join(CORE, "protocol_table.def")) as f:
        for first, last in re.findall(r"\{(\d+), (\d+)\}", f.read()):
            taken.update(range(int(first), int(last) + 1))
    for name in os.listdir(PROTOCOLS):
        with open(os.path.join(PROTOCOLS, name)) as f:
            taken.update(int(port) for port in
                         re.findall(r"constexpr uint16_t \w*port\w* = (\d+);", f.read()))
    pool = []
    for port in BLOCK:
        # Mudfish's relay test reads a port's two wire bytes as a
        # little-endian number in 0x1027-0x1A27; that takes ports of this
        # block too (low byte 0x10-0x19).
        wire = (port & 0xFF) << 8 | port >> 8
        if port not in taken and not 0x1027 <= wire <= 0x1A27:
            pool.append(port)
    return pool


def qualifying(rules, table):
    """{capture: [flow, ...]} of the fixture flows to replay."""
    verdicts = {}
    for row in rules:
        verdicts.setdefault(row["protocol"], set()).add(row["tests_ports"])
    chosen = {}
    for (capture, flow), row in table.items():
        if not flow.startswith(("TCP ", "UDP ")):
            continue
        confidences = row["confidence"].split(",")
        if not all(c.startswith("DPI") for c in confidences):
            continue
        # Names without a row (services named by host or address lists)
        # come from no port; at least one must be a dissector's protocol.
        parts = [verdicts.get(name) for name in sweep.protocol_names(row["protocol"])]
        if not any(parts) or any(part and "yes" in part for part in parts):
            continue
        chosen.setdefault(capture, []).append(flow)
    return chosen


def address(text):
    """One spelling of an address, whoever printed it."""
    return ipaddress.ip_address(text).compressed


def endpoints(flow):
    """("TCP", (address, port), (address, port)) of a sweep flow name."""
    words = flow.split()
    source, destination = words[1], words[3]
    split = lambda text: (address(text.rsplit(":", 1)[0]), int(text.rsplit(":", 1)[1]))
    return words[0], split(source), split(destination)


def renamed(flow, mapping):
    """The flow's name with its ports mapped, both ways round (which end
    the probe takes for the client may change with the ports)."""
    words = flow.split()
    ends = []
    for text in (words[1], words[3]):
        host, port = text.rsplit(":", 1)
        ends.append(f"{host}:{mapping[int(port)]}")
    tail = "".join(f" {word}" for word in words[4:])
    return (f"{words[0]} {ends[0]} > {ends[1]}{tail}",
            f"{words[0]} {ends[1]} > {ends[0]}{tail}")


# ---- capture records --------------------------------------------------------

def transport_header(frame, link):
    """(offset of the TCP or UDP header, "TCP"/"UDP", source address,
    destination address) of the frame's outer IP packet, as the probe reads
    it; None for anything else."""
    from scapy.all import IP, IPv6, TCP, UDP, conf
    kind = conf.l2types.get(link)
    if kind is None:
        return None
    try:
        packet = kind(frame)
    except Exception:  # a frame scapy cannot read is not rewritten
        return None
    layer = packet
    while layer is not None and not isinstance(layer, (IP, IPv6)):
        layer = layer.payload or None
    if layer is None:
        return None
    ip, header = layer, layer.payload
    # IPv6 extension headers sit between the address header and TCP or UDP.
    while header and not isinstance(header, (TCP, UDP)) and \
            header.__class__.__name__.startswith("IPv6ExtHdr"):
        header = header.payload
    if not isinstance(header, (TCP, UDP)):
        return None
    offset = len(frame) - len(bytes(header))
    if offset < 0 or frame[offset:offset + 4] != struct.pack(">HH", header.sport, header.dport):
        return None
    return offset, header.__class__.__name__, address(ip.src), address(ip.dst)


def ones_complement_update(checksum, old, new):
    """RFC 1624: the checksum after a 16-bit word changes from old to new."""
    total = (~checksum & 0xFFFF) + (~old & 0xFFFF) + new
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def rewrite(source, target, flows, mapping):
    """Copy source to target with the ports of the chosen flows mapped.
    Returns the number of packets rewritten."""
    with open(source, "rb") as f:
        data = bytearray(f.read())
    wanted = set()
    for flow in flows:
        transport, a, b = endpoints(flow)
        wanted.add((transport, a, b))
        wanted.add((transport, b, a))
    changed = 0
    for start, length, link, _ in list(sweep.pcap_records(bytes(data))):
        frame = bytes(data[start:start + length])
        found = transport_header(frame, link)
        if not found:
            continue
        offset, transport, source_address, destination_address = found
        sport, dport = struct.unpack_from(">HH", frame, offset)
        if (transport, (source_address, sport), (destination_address, dport)) not in wanted:
            continue
        at = start + offset
        struct.pack_into(">HH", data, at, mapping[sport], mapping[dport])
        where = at + (16 if transport == "TCP" else 6)
        if where + 2 <= start + length:
            checksum = struct.unpack_from(">H", data, where)[0]
            if transport == "TCP" or checksum != 0:  # UDP 0: no checksum
                for old, new in ((sport, mapping[sport]), (dport, mapping[dport])):
                    checksum = ones_complement_update(checksum, old, new)
                if transport == "UDP" and checksum == 0:
                    checksum = 0xFFFF
                struct.pack_into(">H", data, where, checksum)
        changed += 1
    with open(target, "wb") as f:
        f.write(data)
    return changed


def rewrite_problems(folder):
    """The rewriting itself, on packets whose checksums are right: the
    ports move in both directions, the checksums stay right, other flows
    stay as they were."""
    from scapy.all import IP, IPv6, TCP, UDP, Ether, rdpcap, wrpcap
    link = Ether(src="02:00:00:00:00:01", dst="02:00:00:00:00:02")
    packets = [link / IP(src="192.0.2.1", dst="192.0.2.2") / TCP(sport=40000, dport=80) / b"a",
               link / IP(src="192.0.2.2", dst="192.0.2.1") / TCP(sport=80, dport=40000) / b"b",
               link / IPv6(src="2001:db8::1", dst="2001:db8::2") / UDP(sport=40000, dport=53) / b"c",
               link / IP(src="192.0.2.1", dst="192.0.2.3") / TCP(sport=40000, dport=80) / b"d"]
    source, target = os.path.join(folder, "self.pcap"), os.path.join(folder, "self.out.pcap")
    wrpcap(source, packets)
    mapping = {40000: 48620, 80: 48621, 53: 48622}
    rewrite(source, target, ["TCP 192.0.2.1:40000 > 192.0.2.2:80",
                             "UDP 2001:db8::1:40000 > 2001:db8::2:53"], mapping)
    problems = []
    for before, after in zip(packets, rdpcap(target)):
        layer = TCP if TCP in before else UDP
        moved = after[IP if IP in after else IPv6].dst != "192.0.2.3"
        want = (mapping[before[layer].sport], mapping[before[layer].dport]) if moved else \
            (before[layer].sport, before[layer].dport)
        fresh = after.copy()
        del fresh[layer].chksum
        right = fresh.__class__(bytes(fresh))[layer].chksum
        if (after[layer].sport, after[layer].dport) != want or after[layer].chksum != right:
            problems.append(f"rewriting {before.summary()} gave {after.summary()} "
                            f"with checksum {after[layer].chksum:#x}, not {right:#x}")
    return problems


def replay(capture, flows, pool, folder, table):
    """{original flow: (renamed flow, result or None, original result)},
    packets rewritten, problem. The original capture is probed too only
    when a result differs from the sweep table: a table that lags behind
    the build is the full sweep's finding, not this test's."""
    mapping = {}
    for flow in flows:
        _, (_, pa), (_, pb) = endpoints(flow)
        for port in (pa, pb):
            if port not in mapping:
                if len(mapping) == len(pool):
                    raise RuntimeError("more ports than the unassigned block holds")
                mapping[port] = pool[len(mapping)]
    target = os.path.join(folder, capture.replace("/", "_"))
    changed = rewrite(os.path.join(sweep.SOURCE, capture), target, flows, mapping)
    done = sweep.probe(target)
    problem = sweep.run_problem(done)
    found = sweep.results(done)
    out = {}
    for flow in flows:
        name, reverse = renamed(flow, mapping)
        expected = (table[(capture, flow)]["protocol"], table[(capture, flow)]["confidence"])
        out[flow] = (name, found.get(name) or found.get(reverse), expected)
    if any(got != expected for _, got, expected in out.values()):
        original = sweep.results(sweep.probe(capture))
        for flow, (name, got, expected) in out.items():
            out[flow] = (name, got, original.get(flow, expected))
    return out, changed, problem


def write_changes(rows):
    sweep.write_tsv(CHANGES,
                    "# Fixture flows whose result changes when their ports move to unassigned\n"
                    "# ones (port_hint_sweep_test.py), with the result seen there and why.\n"
                    "# Rewritten by port_hint_sweep_test.py --update (reasons are kept).\n",
                    CHANGE_FIELDS, rows)


def main():
    update = "--update" in sys.argv[1:]
    if not os.path.exists(sweep.PROBE):
        print(f"SKIP: no probe at {sweep.PROBE} (set ZOLT_BUILD_DIR)")
        return 77
    try:
        import scapy.all  # noqa: F401
    except ImportError:
        print("SKIP: scapy is missing")
        return 77
    rules = read_tsv(RULES)
    table = sweep.read_table()
    failures = check_rules(rules)
    if not table:
        print("SKIP: the sweep table is empty")
        return 77
    changes = {(row["capture"], row["flow"]): row for row in read_tsv(CHANGES)} \
        if os.path.exists(CHANGES) else {}
    pool = unassigned_ports()
    chosen = {capture: flows for capture, flows in qualifying(rules, table).items()
              if os.path.exists(os.path.join(sweep.SOURCE, capture))}

    seen, counts = {}, {"flows": 0, "packets": 0}
    with tempfile.TemporaryDirectory(prefix="port_hint.") as folder, \
            concurrent.futures.ThreadPoolExecutor(sweep.WORKERS) as workers:
        failures += rewrite_problems(folder)
        jobs = {workers.submit(replay, capture, flows, pool, folder, table): capture
                for capture, flows in chosen.items()}
        for job in concurrent.futures.as_completed(jobs):
            capture = jobs[job]
            try:
                out, changed, problem = job.result()
            except (OSError, ValueError, RuntimeError, KeyError) as error:
                failures.append(f"{capture}: not replayed: {error}")
                continue
            if problem:
                failures.append(f"{capture}: {problem}")
            counts["packets"] += changed
            for flow, (name, got, before) in out.items():
                counts["flows"] += 1
                seen[(capture, flow)] = (name, got, before)

    rows = {}
    for key in sorted(seen):
        capture, flow = key
        name, got, before = seen[key]
        expected = table[key]
        if before != (expected["protocol"], expected["confidence"]):
            print(f"NOTE: {capture}: {flow}: the original gives {before[0]} ({before[1]}), "
                  f"the sweep table {expected['protocol']} ({expected['confidence']}); "
                  f"compared with the original")
        now = got or ("(no such flow)", "-")
        if now == before:
            if key in changes and not update:
                failures.append(f"{capture}: {flow}: unchanged on {name}, but port_hint.tsv "
                                f"has a row for it")
            continue
        row = changes.get(key)
        same = row and (row["protocol"], row["confidence"]) == now
        rows[key] = {"capture": capture, "flow": flow, "protocol": now[0],
                     "confidence": now[1], "reason": row["reason"] if same else ""}
        if update:
            continue
        if not same:
            failures.append(f"{capture}: {flow}: {before[0]} ({before[1]}), "
                            f"on {name} {now[0]} ({now[1]})")
        elif not row["reason"].strip():
            failures.append(f"{capture}: {flow}: the row in port_hint.tsv gives no reason")
    if update:
        write_changes(rows)
        print(f"{CHANGES}: {len(rows)} rows")
    else:
        for key in sorted(set(changes) - set(seen)):
            failures.append(f"{key[0]}: {key[1]}: port_hint.tsv has a row for a flow "
                            f"that is not replayed")

    without = sorted({row["protocol"] for row in rules if row["tests_ports"] != "yes"} -
                     {row["protocol"] for row in rules if row["tests_ports"] == "yes"})
    print(f"{len(without)} protocols read no port for their decision; "
          f"{counts['flows']} flows of {len(chosen)} captures replayed on {len(pool)} "
          f"unassigned ports ({counts['packets']} packets rewritten), "
          f"{len(rows)} results changed")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
