#!/usr/bin/python3
"""The pcap probe's flow records for the application captures
(applications_captures/, made by Debian's programs with make_captures.sh
there) against their golden files (<name>.json, one JSON object per line),
and against tshark's reading of the same captures:

- TFTP (tftp-hpa, atftp and curl against tftpd-hpa, with the options
  blksize, tsize, timeout and windowsize): the request flow and the
  transfer flow from the server's new port are TFTP; the request flow's
  "tftp" file name is tshark's tftp.source_file.
- Whois: the flow's host name is tshark's whois.query without its CR LF.
- Usenet (nnrpd), Z39.50 (yaz), DICOM (echoscu at storescp), MPEG-TS
  (ffmpeg), WebSocket, SOAP and HL7 over HTTP (python3-websockets, curl),
  HL7 over MLLP (python3-hl7's mllp_send):
  every flow is the expected protocol by DPI, and tshark decodes nntp,
  z3950, dicom, mp2t and websocket in the same captures.
- Git (git clone git://): tshark decodes git, and the flow is Git (the
  client writes each pkt-line's four length digits in a segment of their
  own; the dissector waits for the rest).

With APPLICATIONS_CAPTURE_DIR set, the captures there (fresh ones) are
checked against tshark only. After a reviewed change of the output,
`applications_probe_test.py --update` rewrites the golden files."""

import os
import sys

SOURCE = os.environ.get("ZOLT_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..")))
sys.path.insert(0, os.path.join(SOURCE, "tests", "tools"))

import capture_goldens  # noqa: E402
from capture_goldens import tshark_fields  # noqa: E402

CAPTURES = os.environ.get("APPLICATIONS_CAPTURE_DIR") or \
    os.path.join(SOURCE, "tests", "quon", "protocols", "applications_captures")
FRESH = "APPLICATIONS_CAPTURE_DIR" in os.environ
DPI = {"6": "DPI"}

# stem: (protocol of every flow, as the record's "proto", or "!" and the
# protocol no flow may be; tshark's protocol)
EXPECTED = {
    "dicom_echo": ("DICOM", "dicom"),
    "git_clone": ("Git", "git"),
    "hl7_http_curl": ("HTTP.HL7", "http"),
    "hl7_mllp": ("HL7", "hl7"),
    "mpegts_ffmpeg": ("MPEG_TS", "mp2t"),
    "nntp_mode_reader": ("Usenet", "nntp"),
    "soap_curl": ("HTTP.SOAP", "http"),
    "tftp_atftp_blksize": ("TFTP", "tftp"),
    "tftp_atftp_options": ("TFTP", "tftp"),
    "tftp_curl_blksize": ("TFTP", "tftp"),
    "tftp_hpa": ("TFTP", "tftp"),
    "websocket": ("HTTP.WebSocket", "websocket"),
    "whois": ("Whois-DAS", "whois"),
    "z3950_yaz": ("Z3950", "z3950"),
}


def check_tftp(records, capture, problems):
    names = {row[0] for row in tshark_fields(capture, ["tftp.source_file"], "tftp.opcode == 1")}
    kept = {r["quon"].get("tftp", {}).get("filename") for r in records
            if r["quon"].get("tftp", {}).get("filename")}
    if not names or kept != names:
        problems.append(f"file names {kept}, tshark {names}")


def check_whois(records, capture, problems):
    queries = {row[0].replace("\\r\\n", "").strip()
               for row in tshark_fields(capture, ["whois.query"], "whois.query")}
    hosts = {r["quon"].get("hostname") for r in records}
    if not queries or hosts != queries:
        problems.append(f"host names {hosts}, tshark {queries}")


def agree_with_tshark(name, records, capture):
    problems = []
    stem = name[:-len(".pcap")]
    protocol, dissector = EXPECTED[stem]
    protos = [(r["quon"].get("proto"), r["quon"].get("confidence")) for r in records]
    if protocol.startswith("!"):
        if any(p[0] == protocol[1:] for p in protos):
            problems.append(f"a flow was named {protocol[1:]}: {protos}")
    elif not protos or any(p != (protocol, DPI) for p in protos):
        problems.append(f"not every flow {protocol} by DPI: {protos}")
    if not tshark_fields(capture, ["frame.number"], dissector):
        problems.append(f"tshark: no {dissector}")
    if stem.startswith("tftp"):
        check_tftp(records, capture, problems)
    if stem == "whois":
        check_whois(records, capture, problems)
    for problem in problems:
        print(f"FAIL: {name}: {problem}")
    return not problems


def main():
    return capture_goldens.test_main(CAPTURES, list(EXPECTED), agree_with_tshark, fresh=FRESH)


if __name__ == "__main__":
    sys.exit(main())
