#!/bin/bash
# The capture script still makes captures of TLS hidden in TLS and in a
# WebSocket on which the probe test's tshark checks hold: fresh captures
# into a scratch folder, then those checks. Root only; skips when the
# programs are not installed.
set -eu
[ "$(id -u)" = 0 ] || { echo "SKIP: needs root for network namespaces"; exit 77; }
# Only where the programs are installed: the capture script would install
# them, which the ordinary test run must not do.
for program in stunnel4 openssl tcpdump tshark ss; do
    command -v "$program" >/dev/null ||
        { echo "SKIP: $program is not installed (make_captures.sh installs it)"; exit 77; }
done
/usr/bin/python3 -c 'import websockets' 2>/dev/null ||
    { echo "SKIP: python3-websockets is not installed (make_captures.sh installs it)"; exit 77; }
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
bash "$ZOLT_SOURCE_DIR/tests/quon/protocols/tls_obfuscated_captures/make_captures.sh" "$SCRATCH" ||
    exit $?
OBFUSCATED_CAPTURE_DIR="$SCRATCH" /usr/bin/python3 \
    "$ZOLT_SOURCE_DIR/tests/quon/protocols/tls_obfuscated_probe_test.py"
