#!/usr/bin/python3
"""The pcap probe's flow records for the HTTP captures against their golden
files (http_captures/<name>.json, one JSON object per line), and against
tshark's reading of the same captures: the host of the first request, and
the status code, content type and server of the first final response (an
interim 1xx answer is skipped; without tshark only the golden files are
compared, and a NOTE line says so). After a reviewed change of the output,
`http_probe_test.py --update` rewrites the golden files."""

import os
import re
import subprocess
import sys

SOURCE = os.environ.get("ZOLT_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..")))
sys.path.insert(0, os.path.join(SOURCE, "tests", "tools"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))

import capture_goldens  # noqa: E402
import oracles  # noqa: E402

CAPTURES = os.path.join(SOURCE, "tests", "quon", "protocols", "http_captures")


PUNYCODE_IDN = 42
# Captures whose Host header is a name of the built-in host lists: the
# application, category and breed of the row (or registry entry) naming it.
HOST_LIST_EXPECTED = {
    "host_netflix": ("HTTP.NetFlix", "Video", "Fun"),
    "host_wikipedia": ("HTTP.Wikipedia", "Web", "Safe"),
    "host_microsoft365": ("HTTP.Microsoft365", "Collaborative", "Acceptable"),
    "host_aws_s3": ("HTTP.AWS_S3", "Cloud", "Acceptable"),
    "host_github": ("HTTP.Github", "Collaborative", "Acceptable"),
    "host_punycode": ("HTTP", "Web", "Acceptable"),
}

SUSPICIOUS_DGA = 16
# Captures whose request path carries a token that looks generated: the
# note names the URL. No other capture raises the risk.
DGA_EXPECTED = {
    "url_random_token": "Possible DGA pattern in URL path [www.example.test/dl/Zx8qPw3LmN7vRt2K.bin]",
}
OBSOLETE_SERVER = 47
SUSPICIOUS_HEADER = 14
# The last obsolete version of each server the library judges.
OBSOLETE_UP_TO = {"Apache": (2, 3, 999), "nginx": (1, 21, 999)}


def tshark_exchange(capture):
    """(host, code, content type, server) as tshark reads the capture."""
    done = subprocess.run(
        ["tshark", "-r", capture, "-Y", "http", "-T", "fields", "-E", "separator=/t",
         "-e", "http.request", "-e", "http.host", "-e", "http.response.code",
         "-e", "http.content_type", "-e", "http.server"],
        capture_output=True, text=True, timeout=120)
    host = code = content_type = server = None
    for line in done.stdout.splitlines():
        fields = (line.split("\t") + [""] * 5)[:5]
        if fields[0] and host is None:
            host = fields[1]
        elif fields[2] and code is None:
            value = int(fields[2])
            if 100 <= value <= 199 and value != 101:
                continue
            code, content_type, server = value, fields[3], fields[4]
    return host, code, content_type, server


def agree_with_tshark(name, record, capture):
    """The record's host, code and content type are tshark's. The record
    carries no server text: the server shows in it through the obsolete-
    server risk, which names the version tshark read when it is obsolete,
    and through the suspicious-header risk, which a clean value never
    raises."""
    host, code, content_type, server = tshark_exchange(capture)
    problems = []
    quon = record["quon"]
    http = quon.get("http", {})
    if host is not None and quon.get("hostname") != host.split(":")[0].lower():
        problems.append(f"host {quon.get('hostname')} but tshark {host}")
    if code is not None and http.get("code") != code:
        problems.append(f"code {http.get('code')} but tshark {code}")
    if content_type is not None and \
            http.get("content_type") != content_type.split(";")[0].strip():
        problems.append(f"content type {http.get('content_type')} but tshark {content_type}")
    risks = record["probe"]["risks"]
    expected_note = None
    match = re.match(r"(Apache|nginx)/(\d+)\.(\d+)\.(\d+)", (server or "").strip())
    if match:
        version = tuple(int(part) for part in match.groups()[1:])
        if version <= OBSOLETE_UP_TO[match.group(1)]:
            expected_note = f"Obsolete {match.group(1)} server {'.'.join(match.groups()[1:])}"
    if risks.get(str(OBSOLETE_SERVER)) != expected_note:
        problems.append(f"server {server!r}: obsolete-server note {risks.get(str(OBSOLETE_SERVER))}"
                        f", expected {expected_note}")
    if server and server.isprintable() and str(SUSPICIOUS_HEADER) in risks:
        problems.append(f"server {server!r} raised {risks[str(SUSPICIOUS_HEADER)]}")
    stem = name[:-len(".pcap")]
    if stem in HOST_LIST_EXPECTED:
        seen = (quon.get("proto"), quon.get("category"), quon.get("breed"))
        if seen != HOST_LIST_EXPECTED[stem]:
            problems.append(f"host list: {seen}, expected {HOST_LIST_EXPECTED[stem]}")
    # An internationalised name (an "xn--" label) raises its risk with the
    # name as its text, and only such a name does.
    host_name = (host or "").split(":")[0].lower()
    expected_idn = host_name if "xn--" in host_name else None
    if risks.get(str(PUNYCODE_IDN)) != expected_idn:
        problems.append(f"punycode risk {risks.get(str(PUNYCODE_IDN))}, expected {expected_idn}")
    if risks.get(str(SUSPICIOUS_DGA)) != DGA_EXPECTED.get(stem):
        problems.append(f"DGA risk {risks.get(str(SUSPICIOUS_DGA))}, "
                        f"expected {DGA_EXPECTED.get(stem)}")
    for problem in problems:
        print(f"FAIL: {name}: {problem}")
    return not problems


def main():
    if not os.path.exists(capture_goldens.PROBE):
        print(f"SKIP: no probe at {capture_goldens.PROBE}")
        return 77
    if not any(name.endswith(".pcap") for name in os.listdir(CAPTURES)):
        print("FAIL: no captures")
        return 1

    def check(name, records, capture):
        # One flow per capture; tshark reads its exchange.
        return len(records) != 1 or agree_with_tshark(name, records[0], capture)

    failures = capture_goldens.run(CAPTURES, check if oracles.optional("tshark") else None,
                                   update="--update" in sys.argv)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
