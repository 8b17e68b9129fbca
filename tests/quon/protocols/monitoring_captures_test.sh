#!/bin/bash
# The capture script still makes captures on which the monitoring
# dissectors agree with tshark: fresh captures by chronyd, ntpdate, sntp,
# snmpd, snmpget, rsyslogd, logger, collectd, munin-node, zabbix_agentd,
# softflowd, pmacctd and rmcpping into a scratch folder, then the probe
# test's tshark checks on them. Root only; skips when the programs are not
# installed.
set -eu
[ "$(id -u)" = 0 ] || { echo "SKIP: needs root for network namespaces"; exit 77; }
# Only where the programs are installed: the capture script would install
# them, which the ordinary test run must not do.
for program in chronyd ntpdate sntp snmpd snmpget rsyslogd logger collectd munin-node \
    zabbix_agentd softflowd pmacctd rmcpping socat tcpdump tshark; do
    command -v "$program" >/dev/null ||
        { echo "SKIP: $program is not installed (make_captures.sh installs it)"; exit 77; }
done
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
bash "$ZOLT_SOURCE_DIR/tests/quon/protocols/monitoring_captures/make_captures.sh" "$SCRATCH" ||
    exit $?
MONITORING_CAPTURE_DIR="$SCRATCH" /usr/bin/python3 \
    "$ZOLT_SOURCE_DIR/tests/quon/protocols/monitoring_probe_test.py"
