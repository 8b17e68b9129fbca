#!/bin/bash
# The capture script still makes captures on which the CoAP and RTPS
# dissectors agree with tshark: fresh captures into a scratch folder, then
# the probe test's oracle checks on them. Root only, and only where the
# programs the script drives are installed.
set -eu
[ "$(id -u)" = 0 ] || { echo "SKIP: needs root for network namespaces"; exit 77; }
for program in coap-client-notls coap-server-notls ddsperf tcpdump; do
    command -v "$program" >/dev/null ||
        { echo "SKIP: $program is not installed (make_captures.sh installs it)"; exit 77; }
done
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
bash "$ZOLT_SOURCE_DIR/tests/quon/protocols/industrial_captures/make_captures.sh" "$SCRATCH"
INDUSTRIAL_CAPTURE_DIR="$SCRATCH" /usr/bin/python3 \
    "$ZOLT_SOURCE_DIR/tests/quon/protocols/industrial_probe_test.py"
