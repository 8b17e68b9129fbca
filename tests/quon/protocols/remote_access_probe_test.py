#!/usr/bin/python3
"""The pcap probe's flow records for the remote-access captures
(remote_access_captures/, made by xfreerdp and xrdp, xtigervncviewer and
Xvnc, rsh-redone under openbsd-inetd, inetutils telnet under openbsd-inetd,
xdpyinfo and Xvfb with make_captures.sh there) against their golden files
(<name>.json, one JSON object per line), and against tshark's reading of
the same captures:

- rdp: tshark sees the client's cookie (rdp.rt_cookie) and the negotiation
  request and response (rdp.neg_type); the flow is RDP with TLS under it,
  and with TLS blocks switched on its first block is the ClientHello of
  tshark's length (the handshake reached the TLS dissector);
- vnc: tshark sees both banners (vnc.server_proto_ver,
  vnc.client_proto_ver); the flow is VNC;
- rsh: the "rsh" block holds tshark's rsh.client_username,
  rsh.server_username and rsh.command;
- telnet (with a packet limit that lets the whole login through): tshark
  sees option negotiation (telnet.cmd); "username" is what tshark shows
  the client typing after the login prompt, the password line raised the
  clear-text credentials risk, and nothing the client typed after the
  password prompt is anywhere in the record;
- x11: tshark's x11.authorization-protocol-name is MIT-MAGIC-COOKIE-1; the
  flow is XDMCP;
- xdmcp: tshark's xdmcp.opcode is 2 (Query); the flow is XDMCP.

With REMOTE_ACCESS_CAPTURE_DIR set, the captures there (fresh ones) are
checked against tshark only. After a reviewed change of the output,
`remote_access_probe_test.py --update` rewrites the golden files."""

import json
import os
import subprocess
import sys

SOURCE = os.environ.get("ZOLT_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..")))
sys.path.insert(0, os.path.join(SOURCE, "tests", "tools"))

import capture_goldens  # noqa: E402

CAPTURES = os.environ.get("REMOTE_ACCESS_CAPTURE_DIR") or \
    os.path.join(SOURCE, "tests", "quon", "protocols", "remote_access_captures")
EXPECTED = ["rdp", "rsh", "telnet", "vnc", "x11", "xdmcp"]
PROTOCOLS = {"rdp": "TLS.RDP", "rsh": "RSH", "telnet": "Telnet", "vnc": "VNC", "x11": "XDMCP",
             "xdmcp": "XDMCP"}
# A login typed one key a packet runs past the default limit of 32 packets.
SETTINGS = {"telnet": ["packets_limit_per_flow=255"]}
# Block code of a ClientHello, as the library numbers them.
CLIENT_HELLO_CODE = 4


def tshark(capture, display_filter, *fields):
    """One list of field values per matching frame."""
    command = ["tshark", "-n", "-r", capture, "-Y", display_filter, "-T", "fields",
               "-E", "separator=\t", "-E", "occurrence=f"]
    for field in fields:
        command += ["-e", field]
    done = subprocess.run(command, capture_output=True, text=True, timeout=120)
    return [line.split("\t") for line in done.stdout.splitlines()]


def client_typed(capture, prompt):
    """The keys the client sent after the server's prompt (compared without
    case), up to the CR that ends the line, as tshark reads the Telnet
    data."""
    frames = tshark(capture, "tcp.len > 0", "tcp.srcport", "tcp.payload")
    typed = None
    for port, payload in frames:
        data = bytes.fromhex(payload)
        if port == "23":
            if typed is None and data.rstrip().lower().endswith(prompt):
                typed = b""
            continue
        if typed is None or data.startswith(b"\xff"):
            continue
        if data[:1] in (b"\r", b"\n"):
            return typed.decode()
        typed += data
    return None


def check_rdp(capture, quon, problems):
    rows = tshark(capture, "rdp", "rdp.rt_cookie", "rdp.neg_type")
    cookies = [row[0] for row in rows if row[0]]
    if len(cookies) != 1 or not cookies[0].startswith("Cookie: mstshash="):
        problems.append(f"tshark cookies {cookies}")
    types = sorted(row[1] for row in rows if len(row) > 1 and row[1])
    if types != ["0x01", "0x02"]:
        problems.append(f"tshark negotiation types {types}")
    # The hand-over: with blocks switched on, the flow's first TLS block is
    # the ClientHello that tshark finds when it reads the port as TLS.
    records = [json.loads(line) for line in
               capture_goldens.probe(capture, ["--set", "tls:max_num_blocks_to_analyze=8"])]
    blocks = records[0]["probe"].get("tls_blocks", "") if records else ""
    # The hello parser shortens the ClientHello's block by the length of the
    # server name it read.
    hello = subprocess.run(
        ["tshark", "-n", "-r", capture, "-d", "tcp.port==3389,tls", "-Y",
         "tls.handshake.type == 1", "-T", "fields", "-E", "separator=/t",
         "-e", "tls.handshake.length", "-e", "tls.handshake.extensions_server_name"],
        capture_output=True, text=True, timeout=120).stdout.splitlines()
    fields = hello[0].split("\t") if hello else []
    length = int(fields[0]) - len(fields[1]) if len(fields) > 1 else None
    if length is None or not blocks.startswith(f"{CLIENT_HELLO_CODE}:{length}:"):
        problems.append(f"TLS blocks {blocks!r}, tshark's ClientHello {fields}")


def check_vnc(capture, quon, problems):
    server = tshark(capture, "vnc.server_proto_ver", "vnc.server_proto_ver")
    client = tshark(capture, "vnc.client_proto_ver", "vnc.client_proto_ver")
    if not server or not client:
        problems.append(f"tshark banners {server} {client}")


def check_rsh(capture, quon, problems):
    fields = ("rsh.client_username", "rsh.server_username", "rsh.command")
    rows = tshark(capture, "rsh.command", *fields)
    if not rows:
        problems.append("tshark finds no RSH request")
        return
    rsh = quon.get("rsh", {})
    for field, value in zip(fields, rows[0]):
        key = field.split(".")[1]
        if rsh.get(key) != value:
            problems.append(f"{key} {rsh.get(key)!r} but tshark {value!r}")


def check_telnet(capture, quon, problems, line):
    commands = tshark(capture, "telnet.cmd", "telnet.cmd")
    if not commands:
        problems.append("tshark finds no Telnet command")
    user = client_typed(capture, b"login:")
    password = client_typed(capture, b"password:")
    if user is None or password is None:
        problems.append(f"tshark shows no login ({user!r}, {password!r})")
        return
    if quon.get("telnet", {}).get("username") != user:
        problems.append(f"username {quon.get('telnet')} but typed {user!r}")
    if password in line or password[:4] in line:
        problems.append("the password is in the record")
    if "Found password" not in line:
        problems.append("no note of the password line")


def check_x11(capture, quon, problems):
    names = tshark(capture, "x11.authorization-protocol-name", "x11.authorization-protocol-name")
    if not names or names[0][0] != "MIT-MAGIC-COOKIE-1":
        problems.append(f"tshark authorization {names}")


def check_xdmcp(capture, quon, problems):
    opcodes = {row[0] for row in tshark(capture, "xdmcp", "xdmcp.opcode")}
    if opcodes != {"0x0002"}:
        problems.append(f"tshark opcodes {opcodes}")


CHECKS = {"rdp": check_rdp, "vnc": check_vnc, "rsh": check_rsh, "x11": check_x11,
          "xdmcp": check_xdmcp}


def agree_with_tshark(name, records, capture):
    stem = name[:-len(".pcap")]
    problems = []
    expected = PROTOCOLS[stem]
    matching = [r for r in records if r["quon"].get("proto") == expected]
    if len(matching) != 1:
        problems.append(f"{len(matching)} {expected} flows in "
                        f"{[r['quon'].get('proto') for r in records]}")
    else:
        quon = matching[0]["quon"]
        if stem == "telnet":
            check_telnet(capture, quon, problems, json.dumps(matching[0]))
        else:
            CHECKS[stem](capture, quon, problems)
    for problem in problems:
        print(f"FAIL: {name}: {problem}")
    return not problems


def main():
    return capture_goldens.test_main(CAPTURES, EXPECTED, agree_with_tshark,
                                     fresh="REMOTE_ACCESS_CAPTURE_DIR" in os.environ,
                                     settings=SETTINGS)


if __name__ == "__main__":
    sys.exit(main())
