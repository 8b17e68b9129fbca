#!/bin/bash
# The capture script still makes captures on which the application
# dissectors agree with tshark: fresh captures by tftpd-hpa, tftp-hpa,
# atftp, git daemon, whois, nnrpd, yaz, dcmtk, python3-websockets, curl and
# ffmpeg into a scratch folder, then the probe test's tshark checks on
# them. Root only; skips when the programs are not installed.
set -eu
[ "$(id -u)" = 0 ] || { echo "SKIP: needs root for network namespaces"; exit 77; }
# Only where the programs are installed: the capture script would install
# them, which the ordinary test run must not do.
for program in in.tftpd tftp atftp git whois yaz-ztest yaz-client storescp echoscu ffmpeg curl \
    socat tcpdump tshark; do
    command -v "$program" >/dev/null ||
        { echo "SKIP: $program is not installed (make_captures.sh installs it)"; exit 77; }
done
[ -x /usr/lib/news/bin/nnrpd ] ||
    { echo "SKIP: inn2 is not installed (make_captures.sh installs it)"; exit 77; }
/usr/bin/python3 -c 'import websockets' 2>/dev/null ||
    { echo "SKIP: python3-websockets is not installed"; exit 77; }
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
bash "$ZOLT_SOURCE_DIR/tests/quon/protocols/applications_captures/make_captures.sh" "$SCRATCH" ||
    exit $?
APPLICATIONS_CAPTURE_DIR="$SCRATCH" /usr/bin/python3 \
    "$ZOLT_SOURCE_DIR/tests/quon/protocols/applications_probe_test.py"
