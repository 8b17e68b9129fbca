#!/usr/bin/python3
"""The pcap probe's flow records for the mail captures (mail_captures/,
made by curl, swaks, imaplib and poplib against dovecot and aiosmtpd with
make_captures.sh there) against their golden files (<name>.json), and
against tshark's reading of the same captures. Every capture holds one
connection, classified by DPI:
- after STARTTLS (tshark's imap.request.command, smtp.req.command) or
  STLS (pop.request.command) the flow is IMAPS, SMTPS or POPS; an IMAP
  AUTHENTICATE is a login in clear text; otherwise IMAP, POP3 or SMTP;
- the block "imap", "pop" or "smtp" names the user tshark names:
  imap.request.username (LOGIN), the authentication identity of the
  base64 response on tshark's AUTHENTICATE PLAIN request line
  (imap.request), the parameter of POP3's USER (pop.request.parameter),
  smtp.auth.username with tshark's base64 decoding of SMTP AUTH on (also
  for an AUTH PLAIN whose response comes on a line of its own);
- an SMTP flow's "hostname" is the first word of tshark's first 220
  response (smtp.rsp.parameter), in lower case; after STARTTLS or STLS it
  is the ClientHello's server name (tls.handshake.extensions_server_name);
- the password appears nowhere in a record.

With MAIL_CAPTURE_DIR set, the captures there (fresh ones) are checked
against tshark only. After a reviewed change of the output,
`mail_probe_test.py --update` rewrites the golden files."""

import base64
import binascii
import os
import subprocess
import sys

SOURCE = os.environ.get("ZOLT_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..")))
sys.path.insert(0, os.path.join(SOURCE, "tests", "tools"))

import capture_goldens  # noqa: E402

CAPTURES = os.environ.get("MAIL_CAPTURE_DIR") or \
    os.path.join(SOURCE, "tests", "quon", "protocols", "mail_captures")
EXPECTED = ["imap_login", "imap_plain", "imap_starttls", "pop_plain", "pop_stls", "pop_user",
            "smtp_login", "smtp_plain", "smtp_starttls", "swaks_login", "swaks_plain", "swaks_tls"]
PASSWORD = "Zq7-pass-53"
FIELDS = ["imap.request.command", "imap.request.username", "imap.request",
          "pop.request.command", "pop.request.parameter", "smtp.req.command", "smtp.req.parameter",
          "smtp.auth.username", "smtp.response.code", "smtp.rsp.parameter",
          "tls.handshake.extensions_server_name"]


def tshark_rows(capture):
    """One dictionary of FIELDS per frame that carries any of them."""
    command = ["tshark", "-n", "-r", capture, "-o", "smtp.decryption:TRUE", "-T", "fields",
               "-E", "separator=/t", "-E", "occurrence=f"]
    for field in FIELDS:
        command += ["-e", field]
    done = subprocess.run(command, capture_output=True, text=True, timeout=120)
    rows = []
    for line in done.stdout.splitlines():
        values = (line.split("\t") + [""] * len(FIELDS))[:len(FIELDS)]
        if any(values):
            rows.append(dict(zip(FIELDS, values)))
    return rows


def plain_user(request):
    """The authentication identity of "tag AUTHENTICATE PLAIN <base64>"."""
    words = request.split()
    if len(words) < 4 or words[2].upper() != "PLAIN":
        return ""
    try:
        parts = base64.b64decode(words[3], validate=True).split(b"\0")
    except (binascii.Error, ValueError):
        return ""
    return parts[1].decode("utf-8", "replace") if len(parts) == 3 else ""


def expectations(rows):
    """(protocol, block, user, hostname) as tshark's fields say."""
    imap = [r["imap.request.command"].upper() for r in rows if r["imap.request.command"]]
    pop = [r["pop.request.command"].upper() for r in rows if r["pop.request.command"]]
    # tshark reads a command as its first four letters ("STAR" "TLS").
    smtp_lines = [(r["smtp.req.command"] + " " + r["smtp.req.parameter"]).strip().upper()
                  for r in rows if r["smtp.req.command"]]
    codes = [r for r in rows if r["smtp.response.code"]]
    if imap:
        if "STARTTLS" in imap:
            return "IMAPS", None, None, None
        users = [r["imap.request.username"] for r in rows if r["imap.request.username"]]
        users += [plain_user(r["imap.request"]) for r in rows
                  if r["imap.request.command"].upper() == "AUTHENTICATE"]
        users = [user for user in users if user]
        return "IMAP", "imap", users[0] if users else "", None
    if pop:
        if "STLS" in pop:
            return "POPS", None, None, None
        users = [r["pop.request.parameter"] for r in rows
                 if r["pop.request.command"].upper() == "USER"]
        return "POP3", "pop", users[0] if users else "", None
    if smtp_lines or codes:
        if "STARTTLS" in smtp_lines or "STAR TLS" in smtp_lines:
            return "SMTPS", None, None, None
        users = [r["smtp.auth.username"] for r in rows if r["smtp.auth.username"]]
        user = users[0] if users else ""
        banner = [r["smtp.rsp.parameter"] for r in codes if r["smtp.response.code"] == "220"]
        host = banner[0].split(" ")[0].lower() if banner else None
        return "SMTP", "smtp", user, host
    return None, None, None, None


def agree_with_tshark(name, records, capture):
    problems = []
    for record in records:
        if PASSWORD in str(record):
            problems.append("the password is in a record")
    mail = [r for r in records if r["quon"].get("proto") != "Unknown"]
    if len(mail) != 1:
        problems.append(f"{len(mail)} classified flows")
    else:
        quon = mail[0]["quon"]
        rows = tshark_rows(capture)
        protocol, block, user, host = expectations(rows)
        if protocol is None:
            problems.append("tshark finds no mail command")
        if quon.get("proto") != protocol:
            problems.append(f"proto {quon.get('proto')} but tshark's commands say {protocol}")
        if quon.get("confidence") != {"6": "DPI"}:
            problems.append(f"confidence {quon.get('confidence')}")
        if block and quon.get(block, {}).get("user") != user:
            problems.append(f"user {quon.get(block)} but tshark {user!r}")
        if host is not None and quon.get("hostname") != host:
            problems.append(f"hostname {quon.get('hostname')!r} but tshark {host!r}")
        # After STARTTLS the host name is the ClientHello's server name.
        names = [r["tls.handshake.extensions_server_name"] for r in rows
                 if r["tls.handshake.extensions_server_name"]]
        if protocol in ("IMAPS", "POPS", "SMTPS") and names and quon.get("hostname") != names[0]:
            problems.append(f"hostname {quon.get('hostname')!r} but tshark's SNI {names[0]!r}")
    for problem in problems:
        print(f"FAIL: {name}: {problem}")
    return not problems


if __name__ == "__main__":
    sys.exit(capture_goldens.test_main(CAPTURES, EXPECTED, agree_with_tshark,
                                  fresh=bool(os.environ.get("MAIL_CAPTURE_DIR"))))
