#!/usr/bin/python3
"""The pcap probe's flow records for the Kerberos and LDAP captures
(kerberos_captures/, made by kinit, kvno and ldapsearch against krb5kdc
and slapd with make_captures.sh there) against their golden files
(<name>.json, one JSON object per line), and against tshark's reading of
the same captures.

Every Kerberos exchange (tshark's udp.stream or tcp.stream) is one flow
classified Kerberos by DPI. Its "kerberos" block is what tshark's fields
say of the messages the dissector reads: the first one, and after each
request (kerberos.msg_type 10 or 12) the next one. The first request's and
the first other reply's kerberos.msg_type are "request_type" and
"response_type"; an error's kerberos.error_code when it is the first
reply; the realm (kerberos.realm of a request, kerberos.crealm of a reply
or error, first one seen, in its own case) is "domain"; the first client name
(kerberos.CNameString: the second part of a host/ or ldap/ name, else the
first) is "hostname" without its '$' when it ends in one, else
"username"; every message has kerberos.pvno 5. The LDAP flow's first
message has an ldap.messageID and an ldap.protocolOp below 26.

With KERBEROS_CAPTURE_DIR set, the captures there (fresh ones) are checked
against tshark only. After a reviewed change of the output,
`kerberos_probe_test.py --update` rewrites the golden files."""

import os
import subprocess
import sys

SOURCE = os.environ.get("ZOLT_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..")))
sys.path.insert(0, os.path.join(SOURCE, "tests", "tools"))

import capture_goldens  # noqa: E402

CAPTURES = os.environ.get("KERBEROS_CAPTURE_DIR") or \
    os.path.join(SOURCE, "tests", "quon", "protocols", "kerberos_captures")
EXPECTED = ["host_keytab_tcp", "kinit_kvno_tcp", "kinit_kvno_udp", "ldapsearch",
            "machine_keytab", "wrong_password"]
FIELDS = ["udp.stream", "tcp.stream", "ip.src", "udp.srcport", "tcp.srcport",
          "kerberos.msg_type", "kerberos.pvno", "kerberos.CNameString", "kerberos.realm",
          "kerberos.crealm", "kerberos.error_code", "ldap.messageID", "ldap.protocolOp"]
REQUESTS = ("10", "12")
TEXT_LIMIT = 47


def tshark_messages(capture):
    """The Kerberos and LDAP messages by stream ("udp 3", "tcp 0"), in
    order; every field is the list of its occurrences."""
    command = ["tshark", "-n", "-r", capture, "-Y", "kerberos || ldap", "-T", "fields",
               "-E", "separator=/t", "-E", "aggregator=|", "-E", "occurrence=a"]
    for field in FIELDS:
        command += ["-e", field]
    done = subprocess.run(command, capture_output=True, text=True, timeout=120)
    streams = {}
    for line in done.stdout.splitlines():
        values = line.split("\t") + [""] * len(FIELDS)
        message = {field: [v for v in value.split("|") if v != ""]
                   for field, value in zip(FIELDS, values)}
        stream = ("udp " + message["udp.stream"][0]) if message["udp.stream"] else \
            ("tcp " + message["tcp.stream"][0])
        streams.setdefault(stream, []).append(message)
    return streams


def text(value):
    return value.lower()[:TEXT_LIMIT]


def expected_block(messages):
    """What the dissector keeps of a stream's messages."""
    read = []
    for message in messages:
        read.append(message)
        if message["kerberos.msg_type"][0] not in REQUESTS:
            break
    block = {"hostname": "", "domain": "", "username": ""}
    request_type = response_type = error_code = None
    for message in read:
        kind = message["kerberos.msg_type"][0]
        realm = (message["kerberos.realm"] if kind in REQUESTS else
                 message["kerberos.crealm"] + message["kerberos.realm"])
        if realm and not block["domain"]:
            block["domain"] = realm[0][:TEXT_LIMIT]  # realms keep their case
        names = message["kerberos.CNameString"]
        if names and not block["hostname"] and not block["username"]:
            chosen = names[1] if len(names) > 1 and names[0].lower() in ("host", "ldap") \
                else names[0]
            if chosen.endswith("$"):
                block["hostname"] = text(chosen[:-1])
            elif chosen:
                block["username"] = text(chosen)
        if kind in REQUESTS:
            request_type = request_type or int(kind)
        elif kind != "14" and response_type is None:
            response_type = int(kind)
            if kind == "30":
                error_code = int(message["kerberos.error_code"][0])
    if request_type:
        block["request_type"] = request_type
    if response_type:
        block["response_type"] = response_type
        block["response_ok"] = response_type in (11, 13)
        if response_type == 30:
            block["error_code"] = error_code
    return block, [m for message in read for m in message["kerberos.pvno"][:1]]


def record_of(records, message):
    """The probe's record of the flow a message belongs to, by the client's
    address and port."""
    port = int((message["udp.srcport"] or message["tcp.srcport"])[0])
    for record in records:
        ends = {(record["src_ip"], record.get("src_port")),
                (record["dest_ip"], record.get("dst_port"))}
        if (message["ip.src"][0], port) in ends:
            return record
    return None


def agree_with_tshark(name, records, capture):
    streams = tshark_messages(capture)
    problems = []
    if len(records) != len(streams) or not streams:
        problems.append(f"{len(records)} flows, tshark {len(streams)} streams")
    for stream, messages in streams.items():
        record = record_of(records, messages[0])
        if record is None:
            problems.append(f"{stream}: no flow")
            continue
        quon = record["quon"]
        if quon.get("confidence") != {"6": "DPI"}:
            problems.append(f"{stream}: confidence {quon.get('confidence')}")
        if messages[0]["ldap.protocolOp"]:
            operation = int(messages[0]["ldap.protocolOp"][0])
            if quon.get("proto") != "LDAP" or not messages[0]["ldap.messageID"] or operation >= 26:
                problems.append(f"{stream}: {quon.get('proto')} for operation {operation}")
            continue
        if quon.get("proto") != "Kerberos":
            problems.append(f"{stream}: proto {quon.get('proto')}")
            continue
        block, versions = expected_block(messages)
        if quon.get("kerberos") != block:
            problems.append(f"{stream}: kerberos {quon.get('kerberos')} but tshark {block}")
        if set(versions) != {"5"}:
            problems.append(f"{stream}: pvno {versions}")
    for problem in problems:
        print(f"FAIL: {name}: {problem}")
    return not problems


def main():
    return capture_goldens.test_main(CAPTURES, EXPECTED, agree_with_tshark,
                                     fresh=bool(os.environ.get("KERBEROS_CAPTURE_DIR")))


if __name__ == "__main__":
    sys.exit(main())
