#!/bin/bash
# The capture script still makes captures on which the WSD and BJNP
# dissectors agree with tshark: fresh captures by wsdd and the BJNP
# backend into a scratch folder, then the probe test's tshark checks on
# them. Root only; skips when a program is not installed.
set -eu
[ "$(id -u)" = 0 ] || { echo "SKIP: needs root for network namespaces"; exit 77; }
# Only where the programs are installed: the capture script would install
# them, which the ordinary test run must not do.
for program in wsdd tcpdump tshark; do
    command -v "$program" >/dev/null ||
        { echo "SKIP: $program is not installed (make_captures.sh installs it)"; exit 77; }
done
[ -x /usr/lib/cups/backend/bjnp ] ||
    { echo "SKIP: cups-backend-bjnp is not installed (make_captures.sh installs it)"; exit 77; }
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
bash "$ZOLT_SOURCE_DIR/tests/quon/protocols/beacon_captures/make_captures.sh" "$SCRATCH" ||
    exit $?
BEACON_CAPTURE_DIR="$SCRATCH" /usr/bin/python3 \
    "$ZOLT_SOURCE_DIR/tests/quon/protocols/beacon_probe_test.py"
