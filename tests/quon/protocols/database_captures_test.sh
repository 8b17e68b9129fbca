#!/bin/bash
# The capture script still makes captures on which the database, broker
# and storage dissectors agree with tshark: fresh captures by the servers
# and clients into a scratch folder, then the probe test's checks on them.
# Root only; skips when a program is not installed.
set -eu
[ "$(id -u)" = 0 ] || { echo "SKIP: needs root for network namespaces"; exit 77; }
# Only where the programs are installed: the capture script would install
# them, which the ordinary test run must not do.
for program in postgres mariadbd redis-server memcached mosquitto nats-server gearmand \
    rsync rpcbind uftpd tsql kcat tcpdump tshark; do
    command -v "$program" >/dev/null || [ -x "$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null |
        tail -1)/$program" ] ||
        { echo "SKIP: $program is not installed (make_captures.sh installs it)"; exit 77; }
done
/usr/bin/python3 -c 'import pymemcache, zmq, pymongo' 2>/dev/null ||
    { echo "SKIP: pymemcache, zmq or pymongo is missing (make_captures.sh installs them)"; exit 77; }
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
bash "$ZOLT_SOURCE_DIR/tests/quon/protocols/database_captures/make_captures.sh" "$SCRATCH" \
    >/dev/null 2>&1 || exit $?
DATABASE_CAPTURE_DIR="$SCRATCH" /usr/bin/python3 \
    "$ZOLT_SOURCE_DIR/tests/quon/protocols/database_probe_test.py"
