#!/bin/bash
# The capture script still makes captures on which the infrastructure
# dissectors agree with tshark: fresh captures by ping, radvd, a VXLAN link,
# zolt_collector's VXLAN output, keepalived, FRR (bgpd, bfdd, ldpd, ospfd,
# pimd), freeradius and radtest, ptp4l, Open vSwitch and ovs-ofctl, and
# miredo into a scratch folder, then the probe test's tshark checks on
# them. Root only; skips when the programs are not installed.
set -eu
[ "$(id -u)" = 0 ] || { echo "SKIP: needs root for network namespaces"; exit 77; }
# Only where the programs are installed: the capture script would install
# them, which the ordinary test run must not do.
for program in ping radvd keepalived radtest freeradius ptp4l ovsdb-server ovs-ofctl miredo \
    miredo-server ncat /usr/lib/frr/zebra tcpdump ethtool tshark; do
    command -v "$program" >/dev/null ||
        { echo "SKIP: $program is not installed (make_captures.sh installs it)"; exit 77; }
done
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
# ZOLT_COLLECTOR (the built program) comes from the test's environment.
bash "$ZOLT_SOURCE_DIR/tests/quon/protocols/infrastructure_captures/make_captures.sh" \
    "$SCRATCH" || exit $?
INFRASTRUCTURE_CAPTURE_DIR="$SCRATCH" /usr/bin/python3 \
    "$ZOLT_SOURCE_DIR/tests/quon/protocols/infrastructure_probe_test.py"
