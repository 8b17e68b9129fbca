#!/bin/bash
# The capture script still makes captures on which the DNS dissector agrees
# with tshark: fresh captures into a scratch folder, then the capture tests
# of test_quon_protocols and the probe's tshark checks on them. Root only.
set -eu
[ "$(id -u)" = 0 ] || { echo "SKIP: needs root for network namespaces"; exit 77; }
# Only where the programs are installed: the capture script would install
# them, which the ordinary test run must not do.
for program in unbound dig avahi-daemon avahi-resolve dbus-daemon curl tcpdump; do
    command -v "$program" >/dev/null ||
        { echo "SKIP: $program is not installed (make_captures.sh installs it)"; exit 77; }
done
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
bash "$ZOLT_SOURCE_DIR/tests/quon/protocols/dns_captures/make_captures.sh" "$SCRATCH"
DNS_CAPTURE_DIR="$SCRATCH" "$ZOLT_BUILD_DIR/tests/test_quon_protocols" --gtest_filter='Captures/DnsCapture*'
DNS_CAPTURE_DIR="$SCRATCH" /usr/bin/python3 "$ZOLT_SOURCE_DIR/tests/quon/protocols/dns_probe_test.py"
