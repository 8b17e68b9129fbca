#!/usr/bin/python3
"""The committed data tables are what their generators make of the committed
sources. Re-runs each conversion with --check; the extractions from Debian
packages are re-run too when the package is installed at the recorded
version (regeneration only, so CI does not need them)."""

import os
import subprocess
import sys

ROOT = os.environ.get("ZOLT_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..")
DATA = os.path.join(ROOT, "data")

CONVERSIONS = ["category_hosts/generate.py", "trigrams/generate.py",
               "short_string_model/generate.py", "address_lists/generate.py",
               "host_lists/aws_endpoints.py", "host_lists/generate.py",
               "http_methods/generate.py"]
# script: Debian package it reads
EXTRACTIONS = {"category_hosts/extract_easylist.py": "webext-ublock-origin-firefox",
               "trigrams/extract.py": "fortunes",
               "short_string_model/extract.py": "publicsuffix"}
PACKAGE_MISSING = 3


def run(script):
    result = subprocess.run([sys.executable, "-B", os.path.join(DATA, script), "--check"],
                            capture_output=True, text=True, check=False)
    return result.returncode, result.stdout + result.stderr


def main():
    failed = 0
    for script in CONVERSIONS:
        status, output = run(script)
        if status != 0:
            print(f"{script}: status {status}\n{output}")
            failed += 1
    for script, package in EXTRACTIONS.items():
        status, output = run(script)
        if status == PACKAGE_MISSING:
            print(f"{script}: not re-run, {package} is not installed at the recorded version")
        elif status != 0:
            print(f"{script}: status {status}\n{output}")
            failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
