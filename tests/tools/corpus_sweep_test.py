#!/usr/bin/python3
"""Every capture of tcpdump's test suite (fetched by tcpdump_corpus.py into
a cache outside the tree) through the pcap probe: captures this project did
not make, many of them truncated or malformed on purpose. Each run must end
normally with no sanitizer report, and each flow line must be JSON.
Skips (77) when the corpus cannot be fetched."""

import concurrent.futures
import json
import os
import subprocess
import sys

BUILD = os.environ.get("ZOLT_BUILD_DIR", "")
SOURCE = os.environ.get("ZOLT_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
PROBE = os.path.join(BUILD, "tests", "tools", "quon_pcap_probe")
sys.path.insert(0, os.path.join(SOURCE, "tests", "tools"))

import tcpdump_corpus  # noqa: E402

# Words of the sanitizers' reports (a report that does not stop the run
# still fails the sweep).
SANITIZER_WORDS = ("runtime error:", "AddressSanitizer", "LeakSanitizer")


def sweep(capture):
    """The problems of one capture's run, as text lines."""
    done = subprocess.run([PROBE, "--wall-clock", "1700000000", capture],
                          capture_output=True, text=True, errors="replace", timeout=300)
    name = os.path.basename(capture)
    problems = []
    if done.returncode != 0:
        problems.append(f"{name}: exit code {done.returncode}: {done.stderr.strip()[-600:]}")
    elif any(word in done.stderr for word in SANITIZER_WORDS):
        problems.append(f"{name}: sanitizer report: {done.stderr.strip()[-600:]}")
    for line in done.stdout.splitlines():
        if line.startswith("{"):
            try:
                json.loads(line)
            except ValueError as error:
                problems.append(f"{name}: a line that is not JSON ({error}): {line[:200]}")
                break
    return problems


def main():
    try:
        folder = tcpdump_corpus.corpus_dir()
    except (tcpdump_corpus.CorpusError, OSError, subprocess.SubprocessError) as error:
        print(f"SKIP: the tcpdump corpus is not available: {error}")
        return 77
    captures = sorted(os.path.join(folder, name) for name in os.listdir(folder)
                      if name.endswith((".pcap", ".pcapng")))
    workers = max(1, min(8, os.cpu_count() or 1))
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        problems = [p for found in pool.map(sweep, captures) for p in found]
    for problem in problems:
        print("FAIL:", problem)
    print(f"{len(captures)} captures, {len(problems)} problems")
    return 1 if problems or len(captures) != tcpdump_corpus.CAPTURE_COUNT else 0


if __name__ == "__main__":
    sys.exit(main())
