#!/usr/bin/python3
"""The pcap probe's flow records for the FTP captures (ftp_captures/, made
by curl against vsftpd with make_captures.sh there) against their golden
files (<name>.json), and against tshark's reading of the same captures:
- the control connection (the TCP stream that carries ftp.request.command)
  is FTPS when tshark sees an AUTH command answered by 234, else
  FTP_CONTROL with the block "ftp": "user" is the argument of USER
  (ftp.request.arg) and "auth_failed" is 1 when the reply to PASS
  (ftp.response.code) is 400 or above;
- every data connection tshark finds (frames with ftp-data.command, or
  decoded as ftp-data) is FTP_DATA;
- the password appears nowhere in a record.

With FTP_CAPTURE_DIR set, the captures there (fresh ones) are checked
against tshark only. After a reviewed change of the output,
`ftp_probe_test.py --update` rewrites the golden files."""

import os
import subprocess
import sys

SOURCE = os.environ.get("ZOLT_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..")))
sys.path.insert(0, os.path.join(SOURCE, "tests", "tools"))

import capture_goldens  # noqa: E402

CAPTURES = os.environ.get("FTP_CAPTURE_DIR") or \
    os.path.join(SOURCE, "tests", "quon", "protocols", "ftp_captures")
EXPECTED = ["ftp_active", "ftp_exe", "ftp_lftp_tls", "ftp_auth_tls", "ftp_listing", "ftp_png", "ftp_wrong_pass"]
PASSWORD = "Zq7-pass-53"
FIELDS = ["tcp.stream", "tcp.srcport", "tcp.dstport", "ftp.request.command",
          "ftp.request.arg", "ftp.response.code", "ftp-data.command", "frame.protocols"]


def tshark_rows(capture):
    """One dictionary of FIELDS per TCP frame."""
    command = ["tshark", "-n", "-r", capture, "-Y", "tcp", "-T", "fields",
               "-E", "separator=/t", "-E", "occurrence=f"]
    for field in FIELDS:
        command += ["-e", field]
    done = subprocess.run(command, capture_output=True, text=True, timeout=120)
    return [dict(zip(FIELDS, (line.split("\t") + [""] * len(FIELDS))[:len(FIELDS)]))
            for line in done.stdout.splitlines()]


def ports(row):
    return frozenset((int(row["tcp.srcport"]), int(row["tcp.dstport"])))


def expectations(rows):
    """(control ports, protocol, user, auth_failed, data ports) as tshark
    reads the capture."""
    commands = [r for r in rows if r["ftp.request.command"]]
    if not commands:
        return None
    stream = commands[0]["tcp.stream"]
    control = [r for r in rows if r["tcp.stream"] == stream]
    exchange = [(r["ftp.request.command"].upper(), r["ftp.request.arg"], r["ftp.response.code"])
                for r in control if r["ftp.request.command"] or r["ftp.response.code"]]
    protocol, user, auth_failed = "FTP_CONTROL", "", 0
    for i, (command, argument, _) in enumerate(exchange):
        reply = next((code for c, _, code in exchange[i + 1:] if code), "")
        if command == "AUTH" and reply == "234":
            protocol = "FTPS"
            break
        if command == "USER":
            user = argument
        if command == "PASS":
            auth_failed = 1 if reply and int(reply) >= 400 else 0
            break
    # Passive connections carry the command that opened them; tshark knows
    # active ones (from port 20) by their port only.
    data = {ports(r) for r in rows
            if r["ftp-data.command"] or "ftp-data" in r["frame.protocols"].split(":")}
    return ports(control[0]), protocol, user, auth_failed, data


def agree_with_tshark(name, records, capture):
    problems = []
    for record in records:
        if PASSWORD in str(record):
            problems.append("the password is in a record")
    expected = expectations(tshark_rows(capture))
    if expected is None:
        problems.append("tshark finds no FTP command")
    else:
        control_ports, protocol, user, auth_failed, data = expected
        by_ports = {frozenset((r["src_port"], r["dst_port"])): r["quon"] for r in records}
        quon = by_ports.get(control_ports)
        if quon is None:
            problems.append("no record of the control connection")
        else:
            if quon.get("proto") != protocol:
                problems.append(f"control proto {quon.get('proto')}, tshark says {protocol}")
            if quon.get("confidence") != {"6": "DPI"}:
                problems.append(f"control confidence {quon.get('confidence')}")
            if protocol == "FTP_CONTROL" and \
                    quon.get("ftp") != {"user": user, "auth_failed": auth_failed}:
                problems.append(f"block {quon.get('ftp')}, tshark user {user!r} "
                                f"auth_failed {auth_failed}")
        for pair in data:
            record = by_ports.get(pair)
            if record is None or record.get("proto") != "FTP_DATA":
                problems.append(f"data connection {sorted(pair)} is "
                                f"{record and record.get('proto')}")
        if protocol == "FTP_CONTROL" and not data and "wrong" not in name:
            problems.append("tshark finds no data connection")
    for problem in problems:
        print(f"FAIL: {name}: {problem}")
    return not problems


if __name__ == "__main__":
    sys.exit(capture_goldens.test_main(CAPTURES, EXPECTED, agree_with_tshark,
                                       fresh=bool(os.environ.get("FTP_CAPTURE_DIR"))))
