#!/bin/bash
# Re-creates the storage fixture captures of this folder with real programs
# between two network namespaces (the client in the first, the servers in
# the second), recorded with tcpdump on the client's side of the link:
#   ceph_msgr2        `ceph mon stat` against a one-monitor cluster
#                     (ceph-mon, cephx on, throwaway fsid and keys made at
#                     run time), the client given the monitor's messenger 2
#                     address (port 3300): its first connection (banner
#                     exchange, hello, cephx authentication, the monitor
#                     map); the later connection that runs the command
#                     after fetching the command descriptions, some 80 KB,
#                     is cut away
#   ceph_msgr1        the same command given the messenger 1 address (port
#                     6789) alone: the first connection, the legacy banner,
#                     connect and authentication (the client goes on over
#                     messenger 2 once it has the monitor map; that part is
#                     not recorded)
#   cassandra_driver  the DataStax Python driver (python3-cassandra, through
#                     cql_client.py) opening a protocol 4 connection and
#                     running one query: OPTIONS, its usual STARTUP and a
#                     QUERY. Debian has no Cassandra server: the server side
#                     is a STAND-IN (cql_stand_in.py) that answers just
#                     enough of the native protocol; only the client's
#                     bytes are the driver's.
# Needs root; installs the programs when they are missing, and skips (77)
# when it cannot.
#   make_captures.sh [OUTPUT_DIR]   (default: this folder)
set -eu

HERE=$(cd "$(dirname "$0")" && pwd)
OUT=${1:-$HERE}
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
# shellcheck source=../../../tools/netns_capture.sh
. "$HERE/../../../tools/netns_capture.sh"

netns_require_root
netns_install_missing tcpdump:tcpdump ethtool:ethtool ceph-mon:ceph-mon ceph:ceph-common \
    ceph-authtool:ceph-common monmaptool:ceph-common
/usr/bin/python3 -c 'import cassandra' 2>/dev/null || netns_install_packages python3-cassandra
netns_begin
chmod 755 "$WORK"

TAG=zs$$
CLIENT=${TAG}c
SERVER=${TAG}s
CLIENT_IP=10.89.0.1
SERVER_IP=10.89.0.2
netns_add "$CLIENT" "$SERVER"
netns_link "$CLIENT" "${TAG}a" "$CLIENT_IP" "$SERVER" "${TAG}b" "$SERVER_IP"

# first_connection RAW PCAP PORT: the first TCP connection to PORT of the
# recording RAW, alone, into PCAP.
first_connection() {
    local raw=$1 pcap=$2 port=$3 client_port
    client_port=$(tcpdump -nn -r "$raw" -c 1 "tcp dst port $port" 2>/dev/null |
        sed -n 's/.* [0-9.]*\.\([0-9]*\) > [0-9.]*\.[0-9]*:.*/\1/p')
    [ -n "$client_port" ] || { echo "no connection to port $port in $raw" >&2; return 1; }
    tcpdump -r "$raw" -w "$pcap" "tcp port $port and tcp port $client_port" 2>/dev/null
}

# ---- Ceph: one monitor ----------------------------------------------------------

CEPH=$WORK/ceph
mkdir -p "$CEPH/mon-a" "$CEPH/run" "$CEPH/msgr1" "$CEPH/msgr2"
FSID=$(/usr/bin/python3 -c 'import uuid; print(uuid.uuid4())')
ADDRESSES="[v2:$SERVER_IP:3300,v1:$SERVER_IP:6789]"
cat >"$CEPH/ceph.conf" <<CONF
[global]
fsid = $FSID
mon host = $ADDRESSES
mon initial members = a
auth cluster required = cephx
auth service required = cephx
auth client required = cephx
run dir = $CEPH/run
admin socket = $CEPH/run/\$name.asok
log file = $CEPH/\$name.log
mon data = $CEPH/mon-\$id
CONF
ceph-authtool --create-keyring "$CEPH/mon.keyring" --gen-key -n mon. --cap mon 'allow *' \
    >/dev/null
ceph-authtool --create-keyring "$CEPH/admin.keyring" --gen-key -n client.admin \
    --cap mon 'allow *' >/dev/null
ceph-authtool "$CEPH/mon.keyring" --import-keyring "$CEPH/admin.keyring" >/dev/null
monmaptool --create --addv a "$ADDRESSES" --fsid "$FSID" "$CEPH/monmap" >/dev/null
ceph-mon -c "$CEPH/ceph.conf" --mkfs -i a --monmap "$CEPH/monmap" \
    --keyring "$CEPH/mon.keyring" >/dev/null 2>&1
netns_spawn "$SERVER" ceph-mon -f -c "$CEPH/ceph.conf" -i a --public-addr "$SERVER_IP" \
    >/dev/null 2>&1
netns_wait_tcp "$CLIENT" "$SERVER_IP" 3300 300
netns_wait_tcp "$CLIENT" "$SERVER_IP" 6789 50
# Each client is given one address of the monitor only.
sed "s|^mon host = .*|mon host = v2:$SERVER_IP:3300|" "$CEPH/ceph.conf" >"$CEPH/msgr2/ceph.conf"
sed "s|^mon host = .*|mon host = v1:$SERVER_IP:6789|" "$CEPH/ceph.conf" >"$CEPH/msgr1/ceph.conf"
for version in 2 1; do
    port=$([ "$version" = 2 ] && echo 3300 || echo 6789)
    netns_record "$WORK/ceph_msgr$version.raw" "$CLIENT" "${TAG}a" "tcp port $port" \
        ip netns exec "$CLIENT" timeout 60 ceph -c "$CEPH/msgr$version/ceph.conf" \
        -k "$CEPH/admin.keyring" -n client.admin mon stat
    first_connection "$WORK/ceph_msgr$version.raw" "$OUT/ceph_msgr$version.pcap" "$port"
done

# ---- Cassandra: the Python driver against a stand-in -----------------------------

CQL_PORT=9042
netns_spawn "$SERVER" /usr/bin/python3 "$HERE/cql_stand_in.py" "$SERVER_IP" "$CQL_PORT"
netns_wait_tcp "$CLIENT" "$SERVER_IP" "$CQL_PORT"
netns_record "$OUT/cassandra_driver.pcap" "$CLIENT" "${TAG}a" "tcp port $CQL_PORT" \
    ip netns exec "$CLIENT" timeout 60 /usr/bin/python3 "$HERE/cql_client.py" "$SERVER_IP" \
    "$CQL_PORT"

echo "captures written to $OUT"
