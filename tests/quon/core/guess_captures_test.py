#!/usr/bin/python3
"""What the engine guesses when it gives up, on captures of real programs
(guess_captures/make_captures.sh: dig against dnsmasq over UDP and TCP, ping)
and on scapy captures between public addresses: one with an address list,
one between addresses of the shipped lists. The scapy exchanges carry
payload that no dissector claims, so the port, the transport or the address
decides; the dig exchanges are recognised by the DNS dissector and the ping
by the dissector of IP protocols other than TCP and UDP, and no guessing
knob changes that. Each row runs the pcap probe with a set of knobs
and names the protocol and confidence every flow of the capture must end
with, and the risk ids it must carry when the row names them."""

import json
import os
import subprocess
import sys

BUILD = os.environ.get("ZOLT_BUILD_DIR", "")
SOURCE = os.environ.get("ZOLT_SOURCE_DIR",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..")))
PROBE = os.path.join(BUILD, "tests", "tools", "quon_pcap_probe")
HERE = os.path.join(SOURCE, "tests", "quon", "core", "guess_captures")
LIST = os.path.join(HERE, "address_list.txt")

BY_PORT = "Match by port"
BY_IP = "Match by IP"
DPI = "DPI"

CRAWLER_BOT = "44"

# capture, probe options, expected (proto, proto_by_ip, confidence) of every
# flow[, the exact set of risk ids]
CASES = [
    ("dns_udp", [], ("DNS", "Unknown", DPI)),
    ("dns_tcp", [], ("DNS", "Unknown", DPI)),
    ("dns_udp", ["--set", "dpi.guess_on_giveup=0"], ("DNS", "Unknown", DPI)),
    ("dns_tcp", ["--set", "dpi.guess_on_giveup=0"], ("DNS", "Unknown", DPI)),
    # ICMP is named by its IP protocol number before any guess.
    ("ping", [], ("ICMP", "Unknown", DPI)),
    ("public_address", ["--set", "dpi.guess_on_giveup=0"], ("Unknown", "Unknown", None)),
    ("public_address", ["--set", "dpi.guess_on_giveup=1"], ("DNS", "Unknown", BY_PORT)),
    ("public_address", ["--set", "dpi.guess_on_giveup=2"], ("Unknown", "Unknown", None)),
    ("public_address", ["--set", "dpi.guess_on_giveup=3"], ("DNS", "Unknown", BY_PORT)),
    ("public_address", ["--set", "dpi.guess_ip_before_port=1"], ("DNS", "Unknown", BY_PORT)),
    ("ping", ["--set", "dpi.guess_on_giveup=0"], ("ICMP", "Unknown", DPI)),
    ("ping", ["--set", "ICMP:enable=0"], ("Unknown", "Unknown", None)),
    ("public_address", [], ("DNS", "Unknown", BY_PORT)),
    ("public_address", ["--address-list", f"Telegram={LIST}"], ("DNS", "Telegram", BY_PORT)),
    ("public_address", ["--address-list", f"Telegram={LIST}", "--set",
                        "dpi.guess_ip_before_port=1"], ("Telegram", "Telegram", BY_IP)),
    ("public_address", ["--address-list", f"Telegram={LIST}", "--set",
                        "dpi.guess_on_giveup=2"], ("Telegram", "Telegram", BY_IP)),
    # Shipped rows: a Telegram address on a port nobody owns, from Googlebot.
    ("shipped_seed", [], ("Telegram", "Telegram", BY_IP), {CRAWLER_BOT}),
    ("shipped_seed", ["--set", "flow_risk.crawler_bot.list.load=0"],
     ("Telegram", "Telegram", BY_IP), set()),
    ("shipped_seed", ["--set", "Telegram:ip_list.load=0"], ("Unknown", "Unknown", None),
     {CRAWLER_BOT}),
]


def flows_of(capture, options):
    done = subprocess.run([PROBE, *options, os.path.join(HERE, capture + ".pcap")],
                          capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        raise RuntimeError(f"probe failed ({done.returncode}): {done.stderr}")
    return [json.loads(line) for line in done.stdout.splitlines() if line.startswith("{")]


def main():
    if not os.path.exists(PROBE):
        print(f"SKIP: no probe at {PROBE}")
        return 77
    failures = 0
    for capture, options, (proto, by_ip, confidence), *risks in CASES:
        name = f"{capture} {' '.join(options)}".strip()
        flows = flows_of(capture, options)
        if not flows:
            print(f"FAIL: {name}: no flows")
            failures += 1
            continue
        for flow in flows:
            quon = flow["quon"]
            got = (quon["proto"], quon["proto_by_ip"],
                   next(iter(quon["confidence"].values())) if "confidence" in quon else None)
            if got != (proto, by_ip, confidence):
                print(f"FAIL: {name}: {flow['src_ip']}:{flow.get('src_port')} -> "
                      f"{flow['dest_ip']}:{flow.get('dst_port')} gave {got}, "
                      f"expected {(proto, by_ip, confidence)}")
                failures += 1
            got_risks = set(quon.get("flow_risk", {}))
            if risks and got_risks != risks[0]:
                print(f"FAIL: {name}: risks {sorted(got_risks)}, expected {sorted(risks[0])}")
                failures += 1
    print(f"{len(CASES)} cases, {failures} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
