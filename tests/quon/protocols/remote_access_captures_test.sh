#!/bin/bash
# The capture script still makes captures on which the remote-access
# dissectors agree with tshark: fresh captures by xfreerdp and xrdp,
# tigervnc, rsh-redone, inetutils telnet and Xvfb into a scratch folder,
# then the probe test's tshark checks on them. Root only; skips when a
# program is not installed.
set -eu
[ "$(id -u)" = 0 ] || { echo "SKIP: needs root for network namespaces"; exit 77; }
# Only where the programs are installed: the capture script would install
# them, which the ordinary test run must not do.
for program in xrdp xfreerdp Xvnc xtigervncviewer in.rshd rsh inetd telnetd telnet expect Xvfb \
    xvfb-run xdpyinfo xauth tcpdump tshark; do
    PATH=$PATH:/usr/sbin command -v "$program" >/dev/null ||
        { echo "SKIP: $program is not installed (make_captures.sh installs it)"; exit 77; }
done
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
bash "$ZOLT_SOURCE_DIR/tests/quon/protocols/remote_access_captures/make_captures.sh" "$SCRATCH" ||
    exit $?
REMOTE_ACCESS_CAPTURE_DIR="$SCRATCH" /usr/bin/python3 \
    "$ZOLT_SOURCE_DIR/tests/quon/protocols/remote_access_probe_test.py"
