#!/bin/bash
# The capture script still makes captures on which the dissectors beside
# HTTP give the expected protocols, tshark agreeing: fresh captures into a
# scratch folder, then web_captures_test.py on them. Root only, and only
# where the programs the script drives are installed.
set -eu
[ "$(id -u)" = 0 ] || { echo "SKIP: needs root for network namespaces"; exit 77; }
for package in apache2 tomcat10 nghttp2-server haproxy nginx fcgiwrap ffmpeg python3-msgpack; do
    dpkg -s "$package" >/dev/null 2>&1 ||
        { echo "SKIP: $package is not installed (make_captures.sh installs it)"; exit 77; }
done
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
bash "$ZOLT_SOURCE_DIR/tests/quon/protocols/web_captures/make_captures.sh" "$SCRATCH"
/usr/bin/python3 "$ZOLT_SOURCE_DIR/tests/quon/protocols/web_captures_test.py" --captures "$SCRATCH"
WEB_CAPTURE_DIR="$SCRATCH" "$ZOLT_BUILD_DIR/tests/test_quon_protocols" \
    --gtest_filter='Captures/FastcgiCaptures.*'
