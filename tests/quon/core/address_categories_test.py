#!/usr/bin/python3
"""Address categories on a real flow: the curl download of the HTTP captures
(`tests/quon/protocols/http_captures/get.pcap`, client 10.77.0.1, server
10.77.0.2, made between network namespaces by the make_captures.sh there)
replayed through the pcap probe with a categories file that names one of
its addresses:

- the server in Shopping: the flow's record carries Shopping;
- the server in Malware: the record carries Malware and the malware-host
  risk with "Client contacted malware host";
- the client in Malware instead: the category without the risk;
- no file: HTTP's own category (Web), no risk."""

import json
import os
import subprocess
import sys
import tempfile

SOURCE = os.environ.get("ZOLT_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..")))
BUILD = os.environ.get("ZOLT_BUILD_DIR", "")
PROBE = os.path.join(BUILD, "tests", "tools", "quon_pcap_probe")
CAPTURE = os.path.join(SOURCE, "tests", "quon", "protocols", "http_captures", "get.pcap")
MALWARE_HOST = "53"

CASES = [
    # (categories file or None, category, category id, malware-host note)
    (None, "Web", 5, None),
    ("10.77.0.2\t27\n", "Shopping", 27, None),
    ("10.77.0.2\t100\n", "Malware", 100, "Client contacted malware host"),
    ("10.77.0.1\t100\n", "Malware", 100, None),
    ("10.77.0.0/24\t100\n", "Malware", 100, None),
]


def records(extra):
    run = subprocess.run([PROBE] + extra + [CAPTURE], capture_output=True, text=True,
                         timeout=120, check=True)
    return [json.loads(line) for line in run.stdout.splitlines() if line.startswith("{")]


def main():
    if not os.path.exists(PROBE):
        print(f"SKIP: no probe at {PROBE}")
        return 77
    failed = False
    with tempfile.TemporaryDirectory() as scratch:
        for number, (content, category, category_id, note) in enumerate(CASES):
            extra = []
            if content is not None:
                path = os.path.join(scratch, f"categories{number}.txt")
                with open(path, "w") as stream:
                    stream.write(content)
                extra = ["--categories", path]
            found = records(extra)
            got = [(r["quon"]["proto"], r["quon"]["category"], r["quon"]["category_id"],
                    r["probe"]["risks"].get(MALWARE_HOST)) for r in found]
            want = [("HTTP", category, category_id, note)]
            status = "ok" if got == want else "FAIL"
            failed |= got != want
            print(f"{status}: {content!r}: {got}" + ("" if got == want else f", expected {want}"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
