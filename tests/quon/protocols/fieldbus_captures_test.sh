#!/bin/bash
# The capture script still makes captures on which the Modbus and
# KNXnet/IP dissectors agree with tshark: fresh captures into a scratch
# folder, then the probe test's oracle checks on them. Root only, and only
# where the programs the script drives are installed.
set -eu
[ "$(id -u)" = 0 ] || { echo "SKIP: needs root for network namespaces"; exit 77; }
for program in mbpoll knxd knxtool tcpdump; do
    command -v "$program" >/dev/null ||
        { echo "SKIP: $program is not installed (make_captures.sh installs it)"; exit 77; }
done
/usr/bin/python3 -c "import pymodbus.server" 2>/dev/null ||
    { echo "SKIP: python3-pymodbus is not installed (make_captures.sh installs it)"; exit 77; }
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
bash "$ZOLT_SOURCE_DIR/tests/quon/protocols/fieldbus_captures/make_captures.sh" "$SCRATCH"
FIELDBUS_CAPTURE_DIR="$SCRATCH" /usr/bin/python3 \
    "$ZOLT_SOURCE_DIR/tests/quon/protocols/fieldbus_probe_test.py"
