#!/usr/bin/python3
"""The pcap probe's flow records for the SSH captures (ssh_captures/, made
by OpenSSH, dropbear and paramiko with make_captures.sh there, one over a
1,500-byte MTU whose client KEXINIT takes two segments) against
their golden files (<name>.json, one JSON object per line), and against
tshark's reading of the same captures. Every capture holds one SSH flow,
classified by DPI, whose
- "client_signature" and "server_signature" are tshark's ssh.protocol of
  the client's and the server's identification line (at most 47
  characters), empty for a side that sent none;
- "hassh_client" and "hassh_server" are tshark's ssh.kex.hassh and
  ssh.kex.hasshserver, and each is the MD5 of tshark's
  ssh.kex.hassh_algorithms of that side's KEXINIT, so the text hashed is
  the same;
- risks are the obsolete-software ones the lines call for (OpenSSH below
  10.0.0, dropbear below 2020.0, paramiko below 2.4.0), with "Found cipher
  NAME" for the first obsolete cipher in the encryption list of the side's
  direction (3des-cbc on both sides of the 3des-cbc capture; paramiko
  offers it too).
A flow whose server sent no identification line (the silent server's,
which answers the handshake and then says nothing) raises the probing risk
"SSH Probing"; the others do not.

With SSH_CAPTURE_DIR set, the captures there (fresh ones) are checked
against tshark only. After a reviewed change of the output,
`ssh_probe_test.py --update` rewrites the golden files."""

import hashlib
import os
import re
import subprocess
import sys

SOURCE = os.environ.get("ZOLT_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..")))
sys.path.insert(0, os.path.join(SOURCE, "tests", "tools"))

import capture_goldens  # noqa: E402

CAPTURES = os.environ.get("SSH_CAPTURE_DIR") or \
    os.path.join(SOURCE, "tests", "quon", "protocols", "ssh_captures")
# The captures of make_captures.sh; a capture missing from the folder fails.
EXPECTED = ["dbclient_late_server", "dropbear", "openssh", "openssh_3des", "openssh_mtu1500",
            "paramiko", "silent_server"]

OBSOLETE = [  # product in the line, oldest current release
    (r"-OpenSSH_(\d+)\.(\d+)", (10, 0)),
    (r"-dropbear_(\d+)\.(\d+)", (2020, 0)),
    (r"-paramiko_(\d+)\.(\d+)\.(\d+)", (2, 4, 0)),
]


OBSOLETE_CIPHERS = ["arcfour256", "arcfour128", "3des-cbc", "blowfish-cbc", "cast128-cbc",
                    "arcfour"]


def tshark_ssh(capture):
    """Per side (True for the client): the identification line, the HASSH,
    the text hashed and the encryption list of the side's direction, as
    tshark reads them."""
    done = subprocess.run(
        ["tshark", "-n", "-r", capture, "-Y", "ssh", "-T", "fields", "-E", "separator=/t",
         "-E", "occurrence=f", "-e", "tcp.dstport", "-e", "ssh.protocol", "-e", "ssh.kex.hassh",
         "-e", "ssh.kex.hassh_algorithms", "-e", "ssh.encryption_algorithms_client_to_server",
         "-e", "ssh.kex.hasshserver", "-e", "ssh.kex.hasshserver_algorithms",
         "-e", "ssh.encryption_algorithms_server_to_client"],
        capture_output=True, text=True, timeout=120)
    sides = {True: {}, False: {}}
    for line in done.stdout.splitlines():
        fields = (line.split("\t") + [""] * 8)[:8]
        client = fields[0] == "22"
        side = sides[client]
        if fields[1] and "line" not in side:
            side["line"] = fields[1]
        hassh, algorithms, ciphers = fields[2:5] if client else fields[5:8]
        if hassh and "hassh" not in side:
            side.update(hassh=hassh, algorithms=algorithms, ciphers=ciphers)
    return sides


def obsolete(line):
    for pattern, minimum in OBSOLETE:
        found = re.search(pattern, line)
        if found:
            return tuple(int(n) for n in found.groups()) < minimum
    return False


def expected_risks(sides):
    """Risk id (18 the client's, 19 the server's) to note: an obsolete
    version raises the risk without a note, the first obsolete cipher the
    side offers gives the note."""
    risks = {}
    for client, code in ((True, 18), (False, 19)):
        if obsolete(sides[client].get("line", "")):
            risks[code] = ""
        for cipher in sides[client].get("ciphers", "").split(","):
            if cipher in OBSOLETE_CIPHERS:
                risks[code] = f"Found cipher {cipher}"
                break
    return risks


def agree_with_tshark(name, records, capture):
    name = name[:-len(".pcap")]
    problems = []
    ssh_records = [r for r in records if r["quon"].get("proto") == "SSH"]
    if len(ssh_records) != 1:
        problems.append(f"{len(ssh_records)} SSH flows")
    else:
        quon = ssh_records[0]["quon"]
        if quon.get("confidence") != {"6": "DPI"}:
            problems.append(f"confidence {quon.get('confidence')}")
        sides = tshark_ssh(capture)
        ssh = quon.get("ssh", {})
        for client, prefix in ((True, "client"), (False, "server")):
            side = sides[client]
            if ssh.get(f"{prefix}_signature") != side.get("line", "")[:47]:
                problems.append(f"{prefix}_signature {ssh.get(f'{prefix}_signature')!r}"
                                f" but tshark {side.get('line')!r}")
            hassh = ssh.get(f"hassh_{prefix}")
            if hassh != side.get("hassh", ""):
                problems.append(f"hassh_{prefix} {hassh!r} but tshark {side.get('hassh')!r}")
            if "algorithms" in side and \
                    hashlib.md5(side["algorithms"].encode()).hexdigest() != hassh:
                problems.append(f"hassh_{prefix} is not the MD5 of {side['algorithms']!r}")
        # Risks by id (18 and 19 the SSH ones, 55 probing) with the notes
        # the probe prints.
        notes = ssh_records[0].get("probe", {}).get("risks", {})
        actual = {int(id): notes.get(id, "") for id in quon.get("flow_risk", {})}
        expected = expected_risks(sides)
        ssh_risks = {id: note for id, note in actual.items() if id in (18, 19)}
        if ssh_risks != expected:
            problems.append(f"risks {ssh_risks} but expected {expected}")
        probing = "SSH Probing" if not sides[False].get("line") else None
        if actual.get(55) != probing:
            problems.append(f"probing risk {actual.get(55)!r} but expected {probing!r}")
    for problem in problems:
        print(f"FAIL: {name}: {problem}")
    return not problems


def main():
    return capture_goldens.test_main(CAPTURES, EXPECTED, agree_with_tshark,
                                     fresh="SSH_CAPTURE_DIR" in os.environ)


if __name__ == "__main__":
    sys.exit(main())
