#!/bin/bash
# The capture script still makes captures on which the IRC and Jabber
# dissectors agree with tshark: fresh captures into a scratch folder, then
# the probe test's oracle checks on them. Root only, and only where the
# programs the script drives are installed.
set -eu
[ "$(id -u)" = 0 ] || { echo "SKIP: needs root for network namespaces"; exit 77; }
for program in ngircd ii prosody tcpdump; do
    command -v "$program" >/dev/null ||
        { echo "SKIP: $program is not installed (make_captures.sh installs it)"; exit 77; }
done
/usr/bin/python3 -c "import slixmpp" 2>/dev/null ||
    { echo "SKIP: python3-slixmpp is not installed (make_captures.sh installs it)"; exit 77; }
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
bash "$ZOLT_SOURCE_DIR/tests/quon/protocols/messaging_captures/make_captures.sh" "$SCRATCH"
MESSAGING_CAPTURE_DIR="$SCRATCH" /usr/bin/python3 \
    "$ZOLT_SOURCE_DIR/tests/quon/protocols/messaging_probe_test.py"
