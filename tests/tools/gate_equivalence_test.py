#!/usr/bin/python3
"""Dissector gates change nothing: every capture under tests/ and every
crafted row goes through the pcap probe twice, with the gates on and with
--no-gates, and the two outputs (each packet's classification, every flow
record with its fingerprints) must be the same text.

A gate states a search's first checks as data; one that skips a packet the
search would have read, or excludes where the search would have waited,
shows here as a difference, named by capture and line.

    gate_equivalence_test.py [CAPTURE...]   (default: every capture and row)
"""

import concurrent.futures
import difflib
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import crafted_rows  # noqa: E402
import full_sweep_test as sweep  # noqa: E402

ROWS_PER_RUN = 60


def run(arguments):
    done = subprocess.run(arguments, capture_output=True, text=True, errors="replace",
                          timeout=900)
    problem = sweep.run_problem(done)
    return done.stdout, problem


def both_ways(name, arguments):
    """None when the probe prints the same with and without gates, else why."""
    gated, problem = run([sweep.PROBE, *arguments])
    if problem:
        return f"{name}: {problem}"
    plain, problem = run([sweep.PROBE, "--no-gates", *arguments])
    if problem:
        return f"{name} (no gates): {problem}"
    if gated == plain:
        return None
    diff = difflib.unified_diff(plain.splitlines(), gated.splitlines(), "without gates",
                                "with gates", n=0, lineterm="")
    return f"{name}: the gates change the output\n" + "\n".join(list(diff)[:12])


def capture_job(capture):
    path = os.path.join(sweep.SOURCE, capture)
    return capture, ["--wall-clock", sweep.capture_clock(path), "--per-packet", "--fingerprints",
                     path]


def row_jobs(folder):
    batches = {}
    for row in crafted_rows.all_rows():
        path = crafted_rows.write_row(row, folder)
        settings = tuple(sweep.row_settings(row, folder))
        batch = batches.setdefault(settings, [[]])
        if len(batch[-1]) >= ROWS_PER_RUN:
            batch.append([])
        batch[-1].append(path)
    jobs = []
    for settings, chunks in batches.items():
        for number, chunk in enumerate(chunks):
            name = f"crafted rows ({' '.join(settings) or 'default settings'}, batch {number + 1})"
            jobs.append((name, ["--wall-clock", sweep.CLOCK, "--per-packet", "--fingerprints",
                                *settings, *chunk]))
    return jobs


def main():
    if not os.path.exists(sweep.PROBE):
        print(f"no probe at {sweep.PROBE}: set ZOLT_BUILD_DIR", file=sys.stderr)
        return 1
    chosen = sys.argv[1:]
    with tempfile.TemporaryDirectory() as folder:
        jobs = [capture_job(c) for c in (chosen or sweep.captures())]
        if not chosen:
            jobs += row_jobs(folder)
        with concurrent.futures.ThreadPoolExecutor(sweep.WORKERS) as pool:
            problems = [p for p in pool.map(lambda job: both_ways(*job), jobs) if p]
    for problem in problems:
        print(problem)
    print(f"{len(jobs)} runs, {len(problems)} with differences")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
