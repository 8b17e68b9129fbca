#!/usr/bin/python3
"""The pcap probe's flow records for the database, broker and storage
captures (database_captures/, made by the servers and clients named in
make_captures.sh there) against their golden files (<name>.json, one JSON
object per line), and against tshark's reading of the same captures:

- every flow that carries payload is a flow tshark decodes as the
  capture's protocol (pgsql, mysql, resp, memcache, mqtt, gearman, rsync,
  portmap, uftp4, tds, kafka, mongo, amqp), or, where tshark has no dissector
  (STOMP, NATS, ZeroMQ), a flow whose first payload opens as that
  protocol does;
  the probe names every such flow by that protocol;
- PostgreSQL: the opening request of each flow, by tshark's pgsql.type,
  and the server's answer ("S", "N" or "G" for an SSL or GSS request, an
  authentication request for a startup message) are the pair that the
  dissector's stage waits for; the captures hold all three requests, the
  answers "S", "N" and "G", and the authentication codes 0, 5 and 10.

With DATABASE_CAPTURE_DIR set, the captures there (fresh ones) are checked
against tshark only. After a reviewed change of the output,
`database_probe_test.py --update` rewrites the golden files."""

import os
import sys

SOURCE = os.environ.get("ZOLT_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..")))
sys.path.insert(0, os.path.join(SOURCE, "tests", "tools"))

import capture_goldens  # noqa: E402

CAPTURES = os.environ.get("DATABASE_CAPTURE_DIR") or \
    os.path.join(SOURCE, "tests", "quon", "protocols", "database_captures")

# capture: {server port: (the probe's name, tshark's display filter, or the
# hex opening of the first payload where tshark has no dissector)}
PROTOCOLS = {
    "postgres": {5432: ("PostgreSQL", "pgsql")},
    "mysql": {3306: ("MySQL", "mysql")},
    "resp": {6379: ("RESP", "resp")},
    "resp_inline": {6379: ("RESP", "resp")},
    "memcached": {11211: ("Memcached", "memcache")},
    "mqtt": {1883: ("MQTT", "mqtt")},
    "amqp": {5672: ("AMQP", "amqp")},
    "stomp": {61613: ("STOMP", "hex:" + b"STOMP".hex())},
    "nats": {4222: ("Nats", "hex:" + b"INFO {".hex())},
    "gearman": {4730: ("Gearman", "gearman")},
    "rsync": {873: ("RSYNC", "rsync")},
    "nfs": {111: ("NFS", "portmap")},
    "zeromq": {5555: ("ZeroMQ", "hex:ff00000000000000017f")},
    "uftp": {1044: ("UFTP", "uftp4")},
    "clients": {1433: ("MsSQL-TDS", "tds"), 9092: ("Kafka", "kafka"),
                27017: ("MongoDB", "mongo")},
}
DECODE = ["-d", "tcp.port==27017,mongo"]
PORTS = ["tcp.srcport", "tcp.dstport", "udp.srcport", "udp.dstport"]
PG_REQUESTS = {"SSL request": "SSL", "GSS encrypt request": "GSS", "Startup message": "startup"}
PG_ANSWERS = {"SSL": ("53", "4e"), "GSS": ("47", "4e")}


def flow_key(fields):
    """The frame's pair of ports, or None."""
    ports = [int(value) for value in fields if value.isdigit()]
    return frozenset(ports[:2]) if len(ports) >= 2 else None


def first_payloads(capture):
    """Each flow's payload frames in order: (source port, payload hex)."""
    flows = {}
    for row in capture_goldens.tshark_fields(capture, [*PORTS, "tcp.payload", "udp.payload"],
                                             "tcp.len > 0 or udp", options=DECODE):
        key = flow_key(row[:4])
        source = int(row[0] or row[2])
        flows.setdefault(key, []).append((source, row[4] or row[5]))
    return flows


def decoded_flows(capture, display_filter):
    return {flow_key(row) for row in capture_goldens.tshark_fields(
        capture, PORTS, display_filter, options=DECODE)}


def check_postgres(capture, problems):
    """The request and answer pairs of the PostgreSQL flows."""
    payloads = first_payloads(capture)
    requests = {}
    for row in capture_goldens.tshark_fields(capture, [*PORTS, "pgsql.type"],
                                             "tcp.dstport == 5432 and pgsql.type"):
        requests.setdefault(flow_key(row[:4]), row[4].split(",")[0])
    seen = set()
    for key, request in requests.items():
        kind = PG_REQUESTS.get(request)
        answers = [p for source, p in payloads.get(key, []) if source == 5432]
        if kind is None or not answers:
            problems.append(f"flow {sorted(key)}: request {request!r}, answers {answers[:1]}")
            continue
        if kind in PG_ANSWERS:
            if answers[0] not in PG_ANSWERS[kind]:
                problems.append(f"flow {sorted(key)}: {kind} answered {answers[0]}")
            seen.add((kind, bytes.fromhex(answers[0]).decode()))
        else:
            if not answers[0].startswith("52"):
                problems.append(f"flow {sorted(key)}: startup answered {answers[0][:10]}")
            seen.add((kind, "R"))
    codes = {code for row in capture_goldens.tshark_fields(capture, ["pgsql.authtype"],
                                                          "pgsql.authtype")
             for code in row[0].split(",")}
    wanted = {("SSL", "S"), ("SSL", "N"), ("GSS", "G"), ("startup", "R")}
    if not wanted <= seen:
        problems.append(f"request and answer pairs {sorted(seen)}, wanted {sorted(wanted)}")
    if not {"0", "5", "10"} <= codes:
        problems.append(f"authentication codes {sorted(codes)}")


def agree_with_tshark(name, records, capture):
    stem = name[:-len(".pcap")]
    problems = []
    payloads = first_payloads(capture)
    by_flow = {frozenset((r["src_port"], r["dst_port"])): r for r in records}
    for port, (expected, oracle) in PROTOCOLS[stem].items():
        if oracle.startswith("hex:"):
            flows = {key for key, frames in payloads.items()
                     if port in key and frames[0][1].startswith(oracle[4:])}
        else:
            flows = {key for key in decoded_flows(capture, oracle) if key and port in key}
        carrying = {key for key in payloads if key and port in key}
        if not flows or flows != carrying:
            problems.append(f"port {port}: tshark's {oracle} flows {sorted(map(sorted, flows))}, "
                            f"flows with payload {sorted(map(sorted, carrying))}")
        for key in flows:
            record = by_flow.get(key)
            proto = record["quon"].get("proto") if record else None
            if proto != expected:
                problems.append(f"flow {sorted(key)} is {proto}, tshark: {oracle}")
    if stem == "postgres":
        check_postgres(capture, problems)
    for problem in problems:
        print(f"FAIL: {name}: {problem}")
    return not problems


def main():
    return capture_goldens.test_main(CAPTURES, list(PROTOCOLS), agree_with_tshark,
                                     fresh="DATABASE_CAPTURE_DIR" in os.environ)


if __name__ == "__main__":
    sys.exit(main())
