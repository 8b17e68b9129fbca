#!/bin/bash
# The capture script still makes captures on which the STUN dissector
# agrees with tshark and gives the reviewed results: fresh captures into a
# scratch folder, then the probe test's checks on them. Root only.
set -eu
[ "$(id -u)" = 0 ] || { echo "SKIP: needs root for network namespaces"; exit 77; }
# Only where the programs are installed: the capture script would install
# them, which the ordinary test run must not do.
for program in turnserver turnutils_uclient turnutils_stunclient turnutils_peer stun tcpdump tshark; do
    command -v "$program" >/dev/null ||
        { echo "SKIP: $program is not installed (make_captures.sh installs coturn and stun-client)"; exit 77; }
done
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
status=0
bash "$ZOLT_SOURCE_DIR/tests/quon/protocols/stun_captures/make_captures.sh" "$SCRATCH" || status=$?
[ "$status" = 0 ] || exit "$status"
STUN_CAPTURE_DIR="$SCRATCH" /usr/bin/python3 "$ZOLT_SOURCE_DIR/tests/quon/protocols/stun_probe_test.py"
