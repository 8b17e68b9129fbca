#!/usr/bin/python3
"""The address-list generator refuses bad sources with a message naming the
fault and writes nothing then; good sources give the rows and completeness
the address-list code includes."""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from generators_test import ROOT, check  # noqa: E402

GENERATOR = os.path.join(ROOT, "data/address_lists/generate.py")
LISTS = os.path.join(ROOT, "data/address_lists")

NOTE = "# source: a test note\n"

# (list file, its text, what the refusal says or None, text the table must hold)
CASES = [
    ("cloudflare", f"{NOTE}198.41.128.0/17\n2606:4700::/32\n", None,
     ["{0xc6298000, 17, QUON_PROTO_CLOUDFLARE}, // 198.41.128.0/17",
      '{"2606:4700::", 32, QUON_PROTO_CLOUDFLARE},', "list_complete_cloudflare = false;"]),
    ("cloudflare", f"# complete\n{NOTE}198.41.128.0/17\n", None,
     ["list_complete_cloudflare = true;"]),
    ("cloudflare", f"{NOTE}2606:4700:0:0::/32\n", None, ['{"2606:4700::", 32,']),
    ("general", f"{NOTE}198.41.128.0/17 QUON_PROTO_HTTP\n", None,
     ["{0xc6298000, 17, QUON_PROTO_HTTP}, // 198.41.128.0/17"]),
    ("risk_crawler", f"{NOTE}157.55.39.0/24\n", None,
     ["{0x9d372700, 24, QUON_HTTP_CRAWLER_BOT}, // 157.55.39.0/24"]),
    # prefixes that do not parse or have host bits set
    ("cloudflare", f"{NOTE}198.41.128.1/17\n", "'198.41.128.1/17' is not a prefix without host bits", []),
    ("cloudflare", f"{NOTE}198.41.300.0/24\n", "'198.41.300.0/24' is not a prefix", []),
    ("cloudflare", f"{NOTE}2606:4700::1/32\n", "is not a prefix without host bits", []),
    ("cloudflare", f"{NOTE}198.41.128.0\n", "'198.41.128.0' has no prefix length", []),
    ("cloudflare", f"{NOTE}198.41.128.0/33\n", "is not a prefix", []),
    # special-use ranges
    ("cloudflare", f"{NOTE}10.1.0.0/16\n", "touches the special-use range 10.0.0.0/8", []),
    ("cloudflare", f"{NOTE}172.0.0.0/8\n", "touches the special-use range 172.16.0.0/12", []),
    ("cloudflare", f"{NOTE}127.0.0.1/32\n", "touches the special-use range 127.0.0.0/8", []),
    ("cloudflare", f"{NOTE}169.254.1.0/24\n", "touches the special-use range 169.254.0.0/16", []),
    ("cloudflare", f"{NOTE}100.100.0.0/16\n", "touches the special-use range 100.64.0.0/10", []),
    ("cloudflare", f"{NOTE}192.0.2.0/24\n", "touches the special-use range 192.0.2.0/24", []),
    ("cloudflare", f"{NOTE}203.0.113.128/25\n", "touches the special-use range 203.0.113.0/24", []),
    ("cloudflare", f"{NOTE}224.0.0.0/24\n", "touches the special-use range 224.0.0.0/4", []),
    ("cloudflare", f"{NOTE}0.0.0.0/0\n", "touches the special-use range 0.0.0.0/8", []),
    ("cloudflare", f"{NOTE}2001:db8::/48\n", "touches the special-use range 2001:db8::/32", []),
    ("cloudflare", f"{NOTE}fe80::/64\n", "touches the special-use range fe80::/10", []),
    ("cloudflare", f"{NOTE}fd00::/8\n", "touches the special-use range fc00::/7", []),
    ("cloudflare", f"{NOTE}::1/128\n", "touches the special-use range ::1/128", []),
    ("cloudflare", f"{NOTE}2002:c000:0200::/40\n", "touches the special-use range 2002::/16", []),
    # repeats within a list, also in another spelling
    ("cloudflare", f"{NOTE}198.41.128.0/17\n198.41.128.0/17\n", "198.41.128.0/17 repeats line 2", []),
    ("cloudflare", f"{NOTE}2606:4700::/32\n2606:4700:0::/32\n", "2606:4700::/32 repeats line 2", []),
    # source notes
    ("cloudflare", "198.41.128.0/17\n", "no source note before '198.41.128.0/17'", []),
    ("cloudflare", "# Cloudflare.\n", "the file has no source note", []),
    ("cloudflare", "# source:\n198.41.128.0/17\n", "a source note is printable ASCII text", []),
    # completeness
    ("cloudflare", f"{NOTE}# complete\n198.41.128.0/17\n", '"# complete" may only be the first line', []),
    ("risk_crawler", f"# complete\n{NOTE}", "only a service list can be complete", []),
    ("general", f"# complete\n{NOTE}", "only a service list can be complete", []),
    # row shapes
    ("general", f"{NOTE}198.41.128.0/17\n", "a general row is a prefix and a QUON_PROTO_ constant", []),
    ("general", f"{NOTE}198.41.128.0/17 QUON_PROTO_NO_SUCH\n", "a general row is a prefix", []),
    ("cloudflare", f"{NOTE}198.41.128.0/17 QUON_PROTO_HTTP\n", "expected one prefix", []),
]


def run(folder, output):
    if os.path.exists(output):
        os.unlink(output)
    command = [sys.executable, "-B", GENERATOR, "--source", folder, "--output", output]
    return subprocess.run(command, capture_output=True, text=True, check=False)


def main():
    failures = []
    with tempfile.TemporaryDirectory() as temporary:
        output = os.path.join(temporary, "address_lists.inc")
        for key, text, refusal, rows in CASES:
            folder = os.path.join(temporary, "lists")
            shutil.rmtree(folder, ignore_errors=True)
            shutil.copytree(LISTS, folder, ignore=shutil.ignore_patterns("*.py"))
            with open(os.path.join(folder, f"{key}.txt"), "w", encoding="utf-8") as file:
                file.write(text)
            name = f"{key}: {text!r}"
            result = run(folder, output)
            failures.append(check(name, result, output, refusal))
            if refusal is None and os.path.exists(output):
                with open(output, encoding="utf-8") as file:
                    table = file.read()
                failures += [f"{name}: table lacks {row}" for row in rows if row not in table]
        # The set of lists is fixed: one missing or one unknown file is refused.
        folder = os.path.join(temporary, "lists")
        shutil.rmtree(folder)
        shutil.copytree(LISTS, folder, ignore=shutil.ignore_patterns("*.py"))
        os.unlink(os.path.join(folder, "github.txt"))
        failures.append(check("missing list", run(folder, output), output, "github.txt: missing"))
        shutil.copy(os.path.join(LISTS, "github.txt"), folder)
        shutil.copy(os.path.join(LISTS, "github.txt"), os.path.join(folder, "gitlab.txt"))
        failures.append(check("unknown list", run(folder, output), output,
                              "no list is called gitlab"))
    failures = [failure for failure in failures if failure]
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
