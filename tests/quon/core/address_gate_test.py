#!/usr/bin/python3
"""The IPv4 public-address test against Python's ipaddress module: private
are exactly 10/8, 172.16/12, 192.168/16, loopback 127/8 and multicast
224/4; every other address counts as public, shared (CGNAT) and link-local
addresses included. Random addresses plus the edges of each range."""

import ipaddress
import os
import random
import subprocess
import sys

HELPER = os.path.join(os.environ["ZOLT_BUILD_DIR"], "tests", "helpers", "address_gate_helper")
NOT_PUBLIC = [ipaddress.ip_network(n) for n in
              ("10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "127.0.0.0/8", "224.0.0.0/4")]


def expected(address):
    return not any(address in network for network in NOT_PUBLIC)


def main():
    rng = random.Random(20261217)
    addresses = [ipaddress.IPv4Address(rng.getrandbits(32)) for _ in range(20000)]
    for network in NOT_PUBLIC + [ipaddress.ip_network("100.64.0.0/10"),
                                 ipaddress.ip_network("169.254.0.0/16")]:
        first, last = int(network.network_address), int(network.broadcast_address)
        for value in (first - 1, first, first + 1, last - 1, last, last + 1):
            if 0 <= value <= 0xFFFFFFFF:
                addresses.append(ipaddress.IPv4Address(value))
        for _ in range(200):
            addresses.append(ipaddress.IPv4Address(rng.randint(first, last)))
    done = subprocess.run([HELPER], input="".join(f"{a}\n" for a in addresses),
                          capture_output=True, text=True, check=True)
    answers = done.stdout.split()
    if len(answers) != len(addresses):
        print(f"FAIL: {len(answers)} answers for {len(addresses)} addresses")
        return 1
    wrong = [(str(a), r) for a, r in zip(addresses, answers) if (r == "1") != expected(a)]
    for address, answer in wrong[:20]:
        print(f"FAIL: {address}: library says {'public' if answer == '1' else 'not public'}")
    # The ranges the library must not treat as private, checked by name.
    for text in ("100.64.0.1", "169.254.1.1", "172.32.0.1", "11.0.0.1", "223.255.255.255"):
        if not expected(ipaddress.IPv4Address(text)):
            print(f"FAIL: the oracle itself disagrees on {text}")
            return 1
    print(f"{len(addresses)} addresses, {len(wrong)} wrong")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
