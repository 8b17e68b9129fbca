#!/bin/bash
# The certificate capture script still makes captures on which the library
# agrees with openssl and tshark: fresh captures into a scratch folder, then
# the probe test's checks on them. Root only.
set -eu
[ "$(id -u)" = 0 ] || { echo "SKIP: needs root for network namespaces"; exit 77; }
# Only where the programs are installed: the capture script would install
# them, which the ordinary test run must not do.
for program in ethtool openssl tcpdump tshark; do
    command -v "$program" >/dev/null ||
        { echo "SKIP: $program is not installed (make_captures.sh installs it)"; exit 77; }
done
/usr/bin/python3 -c 'import cryptography' 2>/dev/null ||
    { echo "SKIP: Python's cryptography is not installed (make_captures.sh installs it)"; exit 77; }
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
status=0
bash "$ZOLT_SOURCE_DIR/tests/quon/protocols/tls_certificate_captures/make_captures.sh" "$SCRATCH" ||
    status=$?
[ "$status" = 0 ] || exit "$status"
TLS_CERTIFICATE_CAPTURE_DIR="$SCRATCH" \
    /usr/bin/python3 "$ZOLT_SOURCE_DIR/tests/quon/protocols/tls_certificate_probe_test.py"
