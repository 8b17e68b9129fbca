#!/bin/bash
# The capture script still makes captures on which the storage dissectors
# agree with tshark: fresh captures by ceph's monitor and client and by the
# Cassandra Python driver into a scratch folder, then the probe test's
# checks on them. Root only; skips when a program is not installed.
set -eu
[ "$(id -u)" = 0 ] || { echo "SKIP: needs root for network namespaces"; exit 77; }
# Only where the programs are installed: the capture script would install
# them, which the ordinary test run must not do.
for program in ceph-mon ceph ceph-authtool monmaptool tcpdump tshark; do
    command -v "$program" >/dev/null ||
        { echo "SKIP: $program is not installed (make_captures.sh installs it)"; exit 77; }
done
/usr/bin/python3 -c 'import cassandra' 2>/dev/null ||
    { echo "SKIP: python3-cassandra is missing (make_captures.sh installs it)"; exit 77; }
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
bash "$ZOLT_SOURCE_DIR/tests/quon/protocols/storage_captures/make_captures.sh" "$SCRATCH" ||
    exit $?
STORAGE_CAPTURE_DIR="$SCRATCH" /usr/bin/python3 \
    "$ZOLT_SOURCE_DIR/tests/quon/protocols/storage_probe_test.py"
