#!/usr/bin/python3
"""The pcap probe's flow records for the monitoring captures
(monitoring_captures/, made by Debian's daemons with make_captures.sh there)
against their golden files (<name>.json, one JSON object per line), and
against tshark's reading of the same captures:

- NTP (chronyd answering ntpdate and sntp): the request fills the "ntp"
  block's "0", the answer its "1"; stratum, reference id, poll, precision
  and the four timestamps equal tshark's ntp fields of those frames.
- SNMP (snmpd answering snmpget v1, v2c and v3): the "snmp" block's version,
  PDU type and error status equal tshark's snmp.version (msgVersion for
  v3), snmp.data and snmp.error_status of the flow's last message; a
  non-zero status carries the risk text "SNMP Error <status>".
- collectd: the flow's host name is tshark's collectd.data.host, and the
  encrypted flow's user name its collectd.data.username.
- Syslog, NetFlow and IPFIX, sFlow, RMCP: every flow is the protocol by
  DPI, and tshark decodes syslog, cflow (versions 5, 9 and 10), sflow, rmcp
  and asf in the same captures.
- Munin and Zabbix: the flow is the protocol by DPI; tshark shows the
  munin-node banner and the ZBXD header in the payloads; the Munin flow's
  host name is the one its banner names.

NetFlow compares export times with the wall clock: the probe runs with its
clock pinned (after the committed captures were made, or at the present
for fresh ones). With MONITORING_CAPTURE_DIR set, the captures there
(fresh ones) are checked against tshark only. After a reviewed change of
the output, `monitoring_probe_test.py --update` rewrites the golden
files."""

import datetime
import os
import sys
import time

SOURCE = os.environ.get("ZOLT_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..")))
sys.path.insert(0, os.path.join(SOURCE, "tests", "tools"))

import capture_goldens  # noqa: E402
from capture_goldens import tshark_fields  # noqa: E402

CAPTURES = os.environ.get("MONITORING_CAPTURE_DIR") or \
    os.path.join(SOURCE, "tests", "quon", "protocols", "monitoring_captures")
FRESH = "MONITORING_CAPTURE_DIR" in os.environ
EXPECTED = ["collectd_encrypted", "collectd_plain", "munin", "netflow_ipfix", "netflow_v5",
            "netflow_v9", "ntp_ntpdate", "ntp_sntp", "rmcp", "sflow", "snmp_v1_missing",
            "snmp_v2c", "snmp_v3", "syslog_octet", "syslog_tcp", "syslog_udp", "zabbix"]
# 2026-12-18 13:20 UTC: after the committed captures' export times.
PINNED_CLOCK = 1797600000

DPI = {"6": "DPI"}
PROTOCOL = {"ntp": "NTP", "snmp": "SNMP", "syslog": "Syslog", "collectd": "collectd",
            "munin": "Munin", "zabbix": "Zabbix", "netflow": "NetFlow", "sflow": "sFlow",
            "rmcp": "RMCP"}
# tshark reads syslog over TCP port 514 as rsh without this.
SYSLOG_TCP = ["-d", "tcp.port==514,syslog"]
# The octet-counted capture also sends to rsyslog's second TCP port.
SYSLOG_OCTET = SYSLOG_TCP + ["-d", "tcp.port==10514,syslog"]


def ntp_time_text(tshark_text):
    """tshark's absolute time ("Dec 17, 2026 17:09:52.079592720 UTC") in the
    export's form ("2026-12-17 17:09:52.079592720"); "" for tshark's NULL."""
    if tshark_text in ("", "NULL"):
        return ""
    stamp, fraction = tshark_text.replace(" UTC", "").rsplit(".", 1)
    when = datetime.datetime.strptime(stamp, "%b %d, %Y %H:%M:%S")
    return f"{when:%Y-%m-%d %H:%M:%S}.{fraction}"


def reference_id(stratum, refid_hex):
    raw = bytes.fromhex(refid_hex.replace(":", ""))
    if stratum < 2:
        return raw.split(b"\0")[0].decode("latin-1")
    return ".".join(str(b) for b in raw)


def check_ntp(records, capture, problems):
    fields = ["ntp.stratum", "ntp.refid", "ntp.ppoll", "ntp.precision", "ntp.reftime", "ntp.org",
              "ntp.rec", "ntp.xmt"]
    frames = tshark_fields(capture, fields, "ntp")
    block = records[0]["quon"].get("ntp", {})
    if len(frames) < 2:
        problems.append(f"tshark: {len(frames)} NTP frames")
        return
    for slot, frame in zip(("0", "1"), frames):
        stratum, refid, ppoll, precision = int(frame[0]), frame[1], int(frame[2]), int(frame[3])
        expected = {"stratum": stratum, "ref_id": reference_id(stratum, refid),
                    "ppol": ppoll - 256 if ppoll > 127 else ppoll,
                    "precision": precision - 256 if precision > 127 else precision,
                    "ref_time": ntp_time_text(frame[4]), "org_time": ntp_time_text(frame[5]),
                    "rec_time": ntp_time_text(frame[6]), "trans_time": ntp_time_text(frame[7])}
        actual = {key: block.get(slot, {}).get(key) for key in expected}
        if actual != expected:
            problems.append(f"slot {slot}: {actual} != tshark {expected}")


def check_snmp(records, capture, problems):
    frames = tshark_fields(capture, ["snmp.version", "snmp.msgVersion", "snmp.data",
                                     "snmp.error_status"], "snmp")
    if not frames:
        problems.append("tshark: no SNMP frame")
        return
    version, msg_version, pdu, status = frames[-1]
    quon = records[0]["quon"]
    block = quon.get("snmp", {})
    expected = {"version": int(version or msg_version),
                "primitive": int(pdu) if pdu else 0,
                "error_status": int(status) if status else 0}
    if block != expected:
        problems.append(f"snmp block {block} != tshark {expected}")
    risks = records[0].get("probe", {}).get("risks", {})
    error = expected["error_status"]
    wanted = {"43": f"SNMP Error {error}"} if error else {}
    if {k: v for k, v in risks.items() if k == "43"} != wanted:
        problems.append(f"error-code risk {risks}, expected {wanted}")


def check_collectd(records, capture, problems, encrypted):
    rows = tshark_fields(capture, ["collectd.data.host", "collectd.data.username"], "collectd")
    hosts = {h for row in rows for h in row[0].split(",") if h}
    users = {u for row in rows for u in row[1].split(",") if u}
    quon = records[0]["quon"]
    if encrypted:
        user = quon.get("collectd", {}).get("client_username")
        if users != {user}:
            problems.append(f"user {user!r}, tshark {users}")
    elif hosts != {quon.get("hostname")}:
        problems.append(f"host {quon.get('hostname')!r}, tshark {hosts}")


def decodes(capture, protocol, options=()):
    rows = tshark_fields(capture, ["frame.protocols"], protocol, options=options)
    return bool(rows)


def first_payload(capture, display_filter):
    rows = tshark_fields(capture, ["tcp.payload"], display_filter)
    return bytes.fromhex(rows[0][0].replace(":", "")) if rows else b""


def agree_with_tshark(name, records, capture):
    problems = []
    stem = name[:-len(".pcap")]
    family = stem.split("_")[0]
    expected = PROTOCOL[family]
    protos = [(r["quon"].get("proto"), r["quon"].get("confidence")) for r in records]
    if not protos or any(p != (expected, DPI) for p in protos):
        problems.append(f"not every flow {expected} by DPI: {protos}")
    elif family == "ntp":
        check_ntp(records, capture, problems)
    elif family == "snmp":
        check_snmp(records, capture, problems)
    elif family == "collectd":
        check_collectd(records, capture, problems, stem == "collectd_encrypted")
    if family == "syslog" and not decodes(capture, "syslog",
                                          {"syslog_tcp": SYSLOG_TCP,
                                           "syslog_octet": SYSLOG_OCTET}.get(stem, ())):
        problems.append("tshark: no syslog")
    if family == "netflow":
        version = {"netflow_v5": "5", "netflow_v9": "9", "netflow_ipfix": "10"}[stem]
        if not decodes(capture, f"cflow.version == {version}"):
            problems.append(f"tshark: no cflow version {version}")
    if family == "sflow" and not decodes(capture, "sflow"):
        problems.append("tshark: no sflow")
    if family == "rmcp" and not (decodes(capture, "rmcp") and decodes(capture, "asf")):
        problems.append("tshark: no rmcp and asf")
    if family == "munin":
        banner = first_payload(capture, "tcp.srcport == 4949 && tcp.len > 0")
        if not banner.startswith(b"# munin node at "):
            problems.append("tshark: no munin-node banner")
        else:
            host = banner[len(b"# munin node at "):].split(b"\n")[0].decode("ascii", "replace")
            if records[0]["quon"].get("hostname") != host:
                problems.append(f"host {records[0]['quon'].get('hostname')!r}, banner {host!r}")
    if family == "zabbix" and not first_payload(capture, "tcp.len > 0").startswith(b"ZBXD"):
        problems.append("tshark: no ZBXD header")
    for problem in problems:
        print(f"FAIL: {name}: {problem}")
    return not problems


def main():
    clock = int(time.time()) if FRESH else PINNED_CLOCK
    return capture_goldens.test_main(CAPTURES, EXPECTED, agree_with_tshark, fresh=FRESH,
                                     args=("--wall-clock", str(clock)))


if __name__ == "__main__":
    sys.exit(main())
