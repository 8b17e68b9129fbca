#!/bin/bash
# The capture script still makes captures on which the mail dissectors
# agree with tshark: fresh captures by curl, swaks, imaplib and poplib
# against dovecot and aiosmtpd into a scratch folder, then the probe test's
# tshark checks and the flow-record tests on them. Root only; skips when
# the programs are not installed.
set -eu
[ "$(id -u)" = 0 ] || { echo "SKIP: needs root for network namespaces"; exit 77; }
# Only where the programs are installed: the capture script would install
# them, which the ordinary test run must not do.
for program in dovecot swaks tcpdump curl; do
    command -v "$program" >/dev/null ||
        { echo "SKIP: $program is not installed (make_captures.sh installs it)"; exit 77; }
done
/usr/bin/python3 -c "import aiosmtpd" 2>/dev/null ||
    { echo "SKIP: aiosmtpd is not installed (make_captures.sh installs it)"; exit 77; }
perl -MNet::SSLeay -e 1 2>/dev/null ||
    { echo "SKIP: Net::SSLeay is not installed (make_captures.sh installs it)"; exit 77; }
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
bash "$ZOLT_SOURCE_DIR/tests/quon/protocols/mail_captures/make_captures.sh" "$SCRATCH" || exit $?
MAIL_CAPTURE_DIR="$SCRATCH" /usr/bin/python3 "$ZOLT_SOURCE_DIR/tests/quon/protocols/mail_probe_test.py"
MAIL_CAPTURE_DIR="$SCRATCH" "$ZOLT_BUILD_DIR/tests/test_quon_protocols" --gtest_filter='Captures/MailCapture.*'
