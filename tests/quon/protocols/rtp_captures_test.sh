#!/bin/bash
# The capture script still makes captures on which the RTP dissector agrees
# with tshark and gives the reviewed results: fresh captures into a scratch
# folder, then the probe test's checks on them. Root only.
set -eu
[ "$(id -u)" = 0 ] || { echo "SKIP: needs root for network namespaces"; exit 77; }
for program in ffmpeg tcpdump tshark; do
    command -v "$program" >/dev/null || { echo "SKIP: $program is not installed"; exit 77; }
done
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
status=0
bash "$ZOLT_SOURCE_DIR/tests/quon/protocols/rtp_captures/make_captures.sh" "$SCRATCH" || status=$?
[ "$status" = 0 ] || exit "$status"
RTP_CAPTURE_DIR="$SCRATCH" /usr/bin/python3 "$ZOLT_SOURCE_DIR/tests/quon/protocols/rtp_probe_test.py"
