#!/usr/bin/python3
"""The one-shot digests quon_md5_text and quon_sha256_text agree with
Python's hashlib: the empty message, every length around the block and
padding edges (55, 56, 63, 64, 65 bytes and their doubles), and seeded
random messages up to a few kilobytes."""

import hashlib
import os
import random
import subprocess
import sys

BUILD = os.environ.get("ZOLT_BUILD_DIR", "")
HELPER = os.path.join(BUILD, "tests", "helpers", "host_checks_helper")


def main():
    if not os.path.exists(HELPER):
        print(f"SKIP: no helper at {HELPER}")
        return 77
    rng = random.Random(27)
    lengths = [0, 1, 3, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129]
    messages = [bytes(rng.randrange(256) for _ in range(n)) for n in lengths]
    messages += [bytes(rng.randrange(256) for _ in range(rng.randrange(4096))) for _ in range(40)]
    messages.append(b"abc")
    text = "\n".join(message.hex() for message in messages) + "\n"
    failures = 0
    for name, oracle in (("md5", hashlib.md5), ("sha256", hashlib.sha256)):
        run = subprocess.run([HELPER, name], input=text, capture_output=True, text=True,
                             check=True)
        ours = run.stdout.split()
        if len(ours) != len(messages):
            print(f"FAIL: {name}: {len(ours)} digests for {len(messages)} messages")
            failures += 1
            continue
        for message, digest in zip(messages, ours):
            if digest != oracle(message).hexdigest():
                print(f"FAIL: {name} of {len(message)} bytes: {digest}, "
                      f"hashlib {oracle(message).hexdigest()}")
                failures += 1
    print(f"{len(messages)} messages, md5 and sha256 against hashlib: {failures} differ")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
