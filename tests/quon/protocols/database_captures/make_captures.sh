#!/bin/bash
# Re-creates the database, broker and storage fixture captures of this
# folder with real programs between two network namespaces (the client in
# the first, the servers in the second), recorded with tcpdump on the
# client's side of the link:
#   postgres   psql against postgresql: sslmode=require (SSL request
#              answered "S"); the default sslmode against the server with
#              SSL switched off ("N"); sslmode=disable with trust, md5 and
#              scram-sha-256 logins; a GSS encryption request from a small
#              Python client (libpq sends one only with a Kerberos ticket),
#              answered "G" by Debian's server, which is built with GSSAPI
#   mysql      the mariadb client against mariadb-server
#   resp       redis-cli against redis-server
#   resp_inline redis-benchmark's inline PING (the "PING" line without the
#              array framing) against redis-server
#   memcached  pymemcache over TCP, and set/get over UDP against memcached
#              with its UDP port enabled
#   mqtt       mosquitto_sub (QoS 2, a keep-alive ping, disconnect after
#              three messages) and mosquitto_pub at QoS 0, 1 and 2 against
#              mosquitto
#   amqp       amqp-publish against rabbitmq-server
#   stomp      python3-stomp (STOMP 1.2) against rabbitmq's STOMP plugin
#   nats       a line client (CONNECT, PING, SUB, PUB) against nats-server
#   gearman    a gearman worker and client against gearmand
#   rsync      a module listing and a download against rsync --daemon
#   nfs        rpcinfo and showmount against rpcbind
#   zeromq     python3-zmq REQ and REP
#   uftp       uftp sending a file to uftpd
#   clients    the client side only, against a listening socket: tsql
#              (TDS pre-login), kcat (Kafka ApiVersions) and pymongo
#              (MongoDB hello)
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
netns_install_missing tcpdump:tcpdump ethtool:ethtool openssl:openssl psql:postgresql-client \
    pg_ctlcluster:postgresql mariadbd:mariadb-server mariadb:mariadb-client \
    redis-server:redis-server redis-cli:redis-tools memcached:memcached \
    mosquitto:mosquitto mosquitto_pub:mosquitto-clients nats-server:nats-server \
    gearmand:gearman-job-server gearman:gearman-tools rsync:rsync rpcbind:rpcbind \
    rpcinfo:rpcbind showmount:nfs-common uftpd:uftp tsql:freetds-bin kcat:kcat \
    rabbitmq-server:rabbitmq-server amqp-publish:amqp-tools
/usr/bin/python3 -c 'import pymemcache, zmq, pymongo, stomp' 2>/dev/null ||
    netns_install_packages python3-pymemcache python3-zmq python3-pymongo python3-stomp
netns_begin
chmod 755 "$WORK"

TAG=zd$$
CLIENT=${TAG}c
SERVER=${TAG}s
CLIENT_IP=10.87.0.1
SERVER_IP=10.87.0.2
netns_add "$CLIENT" "$SERVER"
netns_link "$CLIENT" "${TAG}x" "$CLIENT_IP" "$SERVER" "${TAG}y" "$SERVER_IP"
LINK=${TAG}x

in_client() { ip netns exec "$CLIENT" "$@"; }
in_server() { ip netns exec "$SERVER" "$@"; }
# record NAME FILTER COMMAND...: one run of COMMAND from the client.
record() {
    local name=$1 filter=$2
    shift 2
    netns_record "$OUT/$name.pcap" "$CLIENT" "$LINK" "$filter" "$@"
}

# ---- PostgreSQL -------------------------------------------------------------

PG_BIN=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
PG_DATA=$WORK/pg
PG_SOCKET=$WORK/pgsock
mkdir -p "$PG_SOCKET" "$PG_DATA"
chown postgres "$PG_SOCKET" "$PG_DATA"
runuser -u postgres -- "$PG_BIN/initdb" -D "$PG_DATA" -A trust >/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=db.test \
    -keyout "$PG_DATA/server.key" -out "$PG_DATA/server.crt" 2>/dev/null
chown postgres "$PG_DATA/server.key" "$PG_DATA/server.crt"
chmod 600 "$PG_DATA/server.key"
cat > "$PG_DATA/pg_hba.conf" <<HBA
local all all trust
host all md5user 10.87.0.0/24 md5
host all scramuser 10.87.0.0/24 scram-sha-256
host all all 10.87.0.0/24 trust
HBA
# pg_start SSL: the server on SERVER_IP with SSL on or off.
pg_start() {
    netns_spawn "$SERVER" runuser -u postgres -- "$PG_BIN/postgres" -D "$PG_DATA" \
        -c listen_addresses="$SERVER_IP" -c unix_socket_directories="$PG_SOCKET" \
        -c ssl="$1" -c ssl_cert_file=server.crt -c ssl_key_file=server.key \
        -c logging_collector=off -c log_min_messages=fatal
    PG_PID=$NETNS_LAST_PID
    netns_wait_tcp "$CLIENT" "$SERVER_IP" 5432 300
}
pg_start on
in_server runuser -u postgres -- psql -qX -h "$PG_SOCKET" -d postgres >/dev/null <<SQL
SET password_encryption = 'md5';
CREATE ROLE md5user LOGIN PASSWORD 'md5secret';
SET password_encryption = 'scram-sha-256';
CREATE ROLE scramuser LOGIN PASSWORD 'scramsecret';
SQL
psql_as() { # psql_as USER SSLMODE [PASSWORD]
    in_client env PGPASSWORD="${3:-}" PGGSSENCMODE=disable \
        psql -qX "host=$SERVER_IP dbname=postgres user=$1 sslmode=$2" -c 'SELECT 1'
}
netns_record_start "$OUT/postgres.pcap" "$CLIENT" "$LINK" "tcp port 5432"
psql_as postgres require >/dev/null
psql_as postgres disable >/dev/null
psql_as md5user disable md5secret >/dev/null
psql_as scramuser disable scramsecret >/dev/null
in_client /usr/bin/python3 - "$SERVER_IP" <<'PY'
import socket, struct, sys
connection = socket.create_connection((sys.argv[1], 5432), timeout=5)
connection.sendall(struct.pack(">II", 8, 80877104))  # GSS encryption request
# A server built with GSSAPI says "G" and waits for a GSSAPI token.
assert connection.recv(1) in (b"G", b"N")
connection.close()
PY
netns_stop "$PG_PID"
pg_start off
psql_as postgres prefer >/dev/null
netns_record_stop
netns_stop "$PG_PID"

# ---- MariaDB ----------------------------------------------------------------

MY_DATA=$WORK/mysql
MY_RUN=$WORK/mysqlrun
mkdir -p "$MY_RUN"
chown mysql "$MY_RUN"
mariadb-install-db --no-defaults --auth-root-authentication-method=socket --user=mysql \
    --datadir="$MY_DATA" >/dev/null 2>&1
netns_spawn "$SERVER" mariadbd --no-defaults --user=mysql --datadir="$MY_DATA" \
    --socket="$MY_RUN/mysql.sock" --pid-file="$MY_RUN/mysql.pid" --bind-address="$SERVER_IP" \
    --skip-name-resolve --log-error="$MY_RUN/mysql.log"
netns_wait_tcp "$CLIENT" "$SERVER_IP" 3306 300
in_server mariadb --no-defaults --socket="$MY_RUN/mysql.sock" -u root \
    -e "CREATE USER 'zolt'@'%' IDENTIFIED BY 'zoltsecret'"
record mysql "tcp port 3306" in_client mariadb --no-defaults -h "$SERVER_IP" -u zolt \
    -pzoltsecret --skip-ssl -e 'SELECT 1'

# ---- Redis ------------------------------------------------------------------

netns_spawn "$SERVER" redis-server --bind "$SERVER_IP" --port 6379 --save '' \
    --appendonly no --protected-mode no --dir "$WORK"
netns_wait_tcp "$CLIENT" "$SERVER_IP" 6379
netns_record_start "$OUT/resp.pcap" "$CLIENT" "$LINK" "tcp port 6379"
in_client redis-cli -h "$SERVER_IP" SET greeting hello >/dev/null
in_client redis-cli -h "$SERVER_IP" GET greeting >/dev/null
netns_record_stop
record resp_inline "tcp port 6379" in_client redis-benchmark -h "$SERVER_IP" -p 6379 \
    -t ping_inline -n 2 -c 1 -q

# ---- Memcached --------------------------------------------------------------

netns_spawn "$SERVER" memcached -u nobody -l "$SERVER_IP" -p 11211 -U 11211
netns_wait_tcp "$CLIENT" "$SERVER_IP" 11211
netns_record_start "$OUT/memcached.pcap" "$CLIENT" "$LINK" "port 11211"
in_client /usr/bin/python3 - "$SERVER_IP" <<'PY'
import socket, struct, sys
from pymemcache.client.base import Client
client = Client((sys.argv[1], 11211), connect_timeout=5, timeout=5)
client.set("greeting", "hello")
assert client.get("greeting") == b"hello"
client.close()
# Over UDP every datagram carries the frame header: request id, sequence
# number, datagram count, reserved.
udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
udp.settimeout(5)
for number, command in enumerate([b"set color 0 0 4\r\nblue\r\n", b"get colour\r\n"], 1):
    udp.sendto(struct.pack(">HHHH", number, 0, 1, 0) + command, (sys.argv[1], 11211))
    udp.recvfrom(2048)
PY
netns_record_stop

# ---- MQTT -------------------------------------------------------------------

cat > "$WORK/mosquitto.conf" <<CONF
listener 1883 $SERVER_IP
allow_anonymous true
log_dest none
CONF
netns_spawn "$SERVER" mosquitto -c "$WORK/mosquitto.conf"
netns_wait_tcp "$CLIENT" "$SERVER_IP" 1883
netns_record_start "$OUT/mqtt.pcap" "$CLIENT" "$LINK" "tcp port 1883"
in_client timeout 20 mosquitto_sub -h "$SERVER_IP" -q 2 -k 5 -t zolt/test -C 3 >/dev/null &
SUBSCRIBER=$!
# Keep-alive pings come after five quiet seconds.
sleep 7
for qos in 0 1 2; do
    in_client mosquitto_pub -h "$SERVER_IP" -q "$qos" -t zolt/test -m "message at QoS $qos"
done
wait "$SUBSCRIBER" || true
netns_record_stop

# ---- RabbitMQ: AMQP and STOMP ------------------------------------------------

RABBIT=$WORK/rabbitmq
mkdir -p "$RABBIT/home"
cat > "$RABBIT/rabbitmq.conf" <<CONF
loopback_users = none
listeners.tcp.default = $SERVER_IP:5672
stomp.listeners.tcp.1 = $SERVER_IP:61613
CONF
echo '[rabbitmq_stomp].' > "$RABBIT/enabled_plugins"
chown -R rabbitmq "$RABBIT"
# The node's name on the namespace's own loopback, its files in WORK.
netns_spawn "$SERVER" env HOME="$RABBIT/home" RABBITMQ_NODENAME=rabbit@localhost \
    RABBITMQ_CONFIG_FILE="$RABBIT/rabbitmq" RABBITMQ_MNESIA_BASE="$RABBIT/mnesia" \
    RABBITMQ_LOG_BASE="$RABBIT/log" RABBITMQ_ENABLED_PLUGINS_FILE="$RABBIT/enabled_plugins" \
    RABBITMQ_PID_FILE="$RABBIT/pid" rabbitmq-server >/dev/null
RABBIT_PID=$NETNS_LAST_PID
netns_wait_tcp "$CLIENT" "$SERVER_IP" 61613 900
record amqp "tcp port 5672" in_client amqp-publish --url="amqp://guest:guest@$SERVER_IP:5672" \
    -r zolt -b hello
record stomp "tcp port 61613" in_client /usr/bin/python3 -c "
import stomp
connection = stomp.Connection12([('$SERVER_IP', 61613)], vhost='/')
connection.connect('guest', 'guest', wait=True)
connection.send(destination='/queue/zolt', body='hello')
connection.disconnect()
"
netns_stop "$RABBIT_PID"

# ---- NATS -------------------------------------------------------------------

netns_spawn "$SERVER" nats-server -a "$SERVER_IP" -p 4222
netns_wait_tcp "$CLIENT" "$SERVER_IP" 4222
sleep 0.5
record nats "tcp port 4222" in_client /usr/bin/python3 - "$SERVER_IP" <<'PY'
import socket, sys
connection = socket.create_connection((sys.argv[1], 4222), timeout=5)
reader = connection.makefile("rb")
assert reader.readline().startswith(b"INFO {")
connection.sendall(b'CONNECT {"verbose":false,"name":"zolt"}\r\nPING\r\n')
assert reader.readline() == b"PONG\r\n"
connection.sendall(b"SUB zolt.test 1\r\nPUB zolt.test 5\r\nhello\r\nPING\r\n")
while not reader.readline().startswith(b"PONG"):
    pass
connection.close()
PY

# ---- Gearman ----------------------------------------------------------------

netns_spawn "$SERVER" gearmand --listen="$SERVER_IP" --port=4730 --log-file=none \
    --pid-file="$WORK/gearmand.pid"
netns_wait_tcp "$CLIENT" "$SERVER_IP" 4730
netns_record_start "$OUT/gearman.pcap" "$CLIENT" "$LINK" "tcp port 4730"
in_client timeout 10 gearman -h "$SERVER_IP" -p 4730 -w -c 1 -f reverse -- rev &
WORKER=$!
sleep 1
in_client bash -c "echo hello | timeout 10 gearman -h $SERVER_IP -p 4730 -f reverse" >/dev/null
wait "$WORKER" || true
netns_record_stop

# ---- rsync ------------------------------------------------------------------

mkdir -p "$WORK/rsync_data" "$WORK/rsync_copy"
echo "some data" > "$WORK/rsync_data/file.txt"
cat > "$WORK/rsyncd.conf" <<CONF
use chroot = no
[data]
    path = $WORK/rsync_data
    read only = yes
    uid = root
    gid = root
CONF
netns_spawn "$SERVER" rsync --daemon --no-detach --config="$WORK/rsyncd.conf" \
    --address="$SERVER_IP" --port=873
netns_wait_tcp "$CLIENT" "$SERVER_IP" 873
netns_record_start "$OUT/rsync.pcap" "$CLIENT" "$LINK" "tcp port 873"
in_client rsync "rsync://$SERVER_IP/" >/dev/null
in_client rsync -a "rsync://$SERVER_IP/data/" "$WORK/rsync_copy/"
netns_record_stop

# ---- ONC RPC: the port mapper and the mount service -------------------------

netns_spawn "$SERVER" rpcbind -f -w -h "$SERVER_IP"
netns_wait_tcp "$CLIENT" "$SERVER_IP" 111
netns_record_start "$OUT/nfs.pcap" "$CLIENT" "$LINK" "port 111 or port 2049 or portrange 600-1023 or portrange 32768-60999"
in_client rpcinfo -p "$SERVER_IP" >/dev/null || true
in_client rpcinfo -T udp "$SERVER_IP" 100000 2 >/dev/null || true
in_client timeout 10 showmount -e "$SERVER_IP" >/dev/null 2>&1 || true
netns_record_stop

# ---- ZeroMQ -----------------------------------------------------------------

netns_spawn "$SERVER" /usr/bin/python3 -c "
import zmq
socket = zmq.Context().socket(zmq.REP)
socket.bind('tcp://$SERVER_IP:5555')
socket.send(socket.recv()[::-1])
"
netns_wait_tcp "$CLIENT" "$SERVER_IP" 5555
record zeromq "tcp port 5555" in_client /usr/bin/python3 -c "
import zmq
socket = zmq.Context().socket(zmq.REQ)
socket.setsockopt(zmq.LINGER, 1000)
socket.connect('tcp://$SERVER_IP:5555')
socket.send(b'hello')
assert socket.poll(5000)
socket.recv()
"

# ---- UFTP -------------------------------------------------------------------

mkdir -p "$WORK/uftp_in"
echo "file sent by uftp" > "$WORK/uftp_file.txt"
netns_spawn "$SERVER" uftpd -d -D "$WORK/uftp_in" -L "$WORK/uftpd.log"
sleep 1
record uftp "udp port 1044" in_client timeout 30 uftp -Y none -R 10000 -M "$SERVER_IP" \
    -P "$SERVER_IP" -H "$SERVER_IP" -L "$WORK/uftp.log" "$WORK/uftp_file.txt"

# ---- clients against a listening socket: TDS, Kafka, MongoDB ---------------

# A socket on each port that accepts and reads what a client sends, and
# answers nothing.
netns_spawn "$SERVER" /usr/bin/python3 -c "
import selectors, socket
selector = selectors.DefaultSelector()
for port in (1433, 9092, 27017):
    listener = socket.create_server(('$SERVER_IP', port))
    selector.register(listener, selectors.EVENT_READ, 'listener')
while True:
    for key, _ in selector.select():
        if key.data == 'listener':
            connection, _ = key.fileobj.accept()
            selector.register(connection, selectors.EVENT_READ, 'peer')
        elif not key.fileobj.recv(65536):
            selector.unregister(key.fileobj)
            key.fileobj.close()
"
netns_wait_tcp "$CLIENT" "$SERVER_IP" 27017
netns_record_start "$OUT/clients.pcap" "$CLIENT" "$LINK" "tcp port 1433 or tcp port 9092 or tcp port 27017"
in_client timeout 8 tsql -H "$SERVER_IP" -p 1433 -U sa -P secret </dev/null >/dev/null 2>&1 || true
in_client timeout 10 kcat -b "$SERVER_IP:9092" -L -m 2 >/dev/null 2>&1 || true
in_client timeout 60 /usr/bin/python3 -c "
import pymongo
client = pymongo.MongoClient('$SERVER_IP', 27017, serverSelectionTimeoutMS=5000,
                             connectTimeoutMS=2000, socketTimeoutMS=2000)
try:
    client.admin.command('ping')
except Exception:
    pass
" >/dev/null 2>&1 || true
netns_record_stop

echo "captures written to $OUT"
