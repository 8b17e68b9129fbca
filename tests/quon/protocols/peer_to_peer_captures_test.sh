#!/bin/bash
# The capture script still makes captures on which the peer-to-peer
# dissectors agree with tshark: fresh captures by syncthing, monerod and amuled
# into a scratch folder, then the probe test's checks on them. Root only;
# skips when a program is not installed.
set -eu
[ "$(id -u)" = 0 ] || { echo "SKIP: needs root for network namespaces"; exit 77; }
# Only where the programs are installed: the capture script would install
# them, which the ordinary test run must not do.
for program in syncthing monerod amuled tcpdump tshark; do
    command -v "$program" >/dev/null ||
        { echo "SKIP: $program is not installed (make_captures.sh installs it)"; exit 77; }
done
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
bash "$ZOLT_SOURCE_DIR/tests/quon/protocols/peer_to_peer_captures/make_captures.sh" "$SCRATCH" ||
    exit $?
PEER_TO_PEER_CAPTURE_DIR="$SCRATCH" /usr/bin/python3 \
    "$ZOLT_SOURCE_DIR/tests/quon/protocols/peer_to_peer_probe_test.py"
