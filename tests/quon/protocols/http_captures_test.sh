#!/bin/bash
# The capture script still makes captures on which the HTTP dissector gives
# the reviewed results: fresh captures into a scratch folder, then the
# capture tests of test_quon_protocols on them. Root only.
set -eu
[ "$(id -u)" = 0 ] || { echo "SKIP: needs root for network namespaces"; exit 77; }
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
bash "$ZOLT_SOURCE_DIR/tests/quon/protocols/http_captures/make_captures.sh" "$SCRATCH"
HTTP_CAPTURE_DIR="$SCRATCH" "$ZOLT_BUILD_DIR/tests/test_quon_protocols" --gtest_filter='Captures/*'
