#!/bin/bash
# Re-creates the monitoring fixture captures of this folder with Debian's
# daemons between two network namespaces joined by a veth link, recorded
# with tcpdump on the client's side:
#   ntp_ntpdate, ntp_sntp    ntpdate and sntp querying chronyd (a server
#                            of local stratum 8 that never sets the clock)
#   snmp_v1_missing          snmpget -v1 for an OID snmpd does not have
#                            (error status 2, noSuchName)
#   snmp_v2c, snmp_v3        snmpget -v2c, and -v3 with authPriv
#   syslog_udp, syslog_tcp   logger -n to rsyslogd, an RFC 3164 and an
#                            RFC 5424 message each
#   syslog_octet             logger -T --octet-count (RFC 6587 framing,
#                            "51 <13>...") to port 514 and to 10514
#   collectd_plain           collectd's network plugin, client to server
#   collectd_encrypted       the same with SecurityLevel Encrypt and a user
#   munin                    a line client ("list", "quit") at munin-node
#   zabbix                   a ZBXD request for agent.ping to zabbix_agentd
#   netflow_v5, netflow_v9,  softflowd exporting the flows of a recorded
#   netflow_ipfix            ping (versions 5, 9 and 10)
#   sflow                    pmacctd's sfprobe plugin sampling that loopback
#   rmcp                     rmcpping (RMCP/ASF presence pings)
# Needs root; installs the programs when they are missing, and skips (77)
# when it cannot.
#   make_captures.sh [OUTPUT_DIR]   (default: this folder)
set -eu

HERE=$(cd "$(dirname "$0")" && pwd)
OUT=${1:-$HERE}
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
. "$HERE/../../../tools/netns_capture.sh"
netns_require_root
netns_install_missing chronyd:chrony ntpdate:ntpsec-ntpdate sntp:sntp snmpd:snmpd \
    snmpget:snmp rsyslogd:rsyslog collectd:collectd-core munin-node:munin-node \
    zabbix_agentd:zabbix-agent softflowd:softflowd pmacctd:pmacct rmcpping:freeipmi-tools \
    socat:socat tcpdump:tcpdump ethtool:ethtool

TAG=zm$$
CLIENT=${TAG}c
SERVER=${TAG}s
CLIENT_IP=10.74.1.1
SERVER_IP=10.74.1.2
CLIENT_LINK=${TAG}a

netns_begin
netns_add "$CLIENT" "$SERVER"
netns_link "$CLIENT" "$CLIENT_LINK" "$CLIENT_IP" "$SERVER" "${TAG}b" "$SERVER_IP"
in_client() { ip netns exec "$CLIENT" "$@"; }

# ---- NTP ---------------------------------------------------------------------------

cat >"$WORK/chrony.conf" <<CONF
local stratum 8
allow all
bindaddress $SERVER_IP
cmdport 0
driftfile $WORK/chrony.drift
pidfile $WORK/chronyd.pid
CONF
# -x: serve time without ever adjusting the clock.
netns_spawn "$SERVER" chronyd -d -x -f "$WORK/chrony.conf" >>"$WORK/chrony.log" 2>&1
sleep 1
netns_record "$OUT/ntp_ntpdate.pcap" "$CLIENT" "$CLIENT_LINK" "udp port 123" \
    in_client timeout 10 ntpdate -q "$SERVER_IP"
netns_record "$OUT/ntp_sntp.pcap" "$CLIENT" "$CLIENT_LINK" "udp port 123" \
    in_client timeout 10 sntp "$SERVER_IP"
netns_stop "$NETNS_LAST_PID"

# ---- SNMP --------------------------------------------------------------------------

mkdir -p "$WORK/snmp"
cat >"$WORK/snmpd.conf" <<CONF
agentaddress udp:$SERVER_IP:161
rocommunity public
createUser zolt SHA zoltpassword AES zoltpassword
rouser zolt priv
CONF
netns_spawn "$SERVER" env SNMP_PERSISTENT_DIR="$WORK/snmp" \
    snmpd -f -Lf "$WORK/snmpd.log" -C -c "$WORK/snmpd.conf" -p "$WORK/snmpd.pid"
sleep 1
SNMP=(env MIBS= MIBDIRS=/nonexistent timeout 10)
netns_record "$OUT/snmp_v1_missing.pcap" "$CLIENT" "$CLIENT_LINK" "udp port 161" \
    in_client "${SNMP[@]}" snmpget -v1 -c public "$SERVER_IP" 1.3.6.1.2.1.1.99.0
netns_record "$OUT/snmp_v2c.pcap" "$CLIENT" "$CLIENT_LINK" "udp port 161" \
    in_client "${SNMP[@]}" snmpget -v2c -c public "$SERVER_IP" 1.3.6.1.2.1.1.1.0
netns_record "$OUT/snmp_v3.pcap" "$CLIENT" "$CLIENT_LINK" "udp port 161" \
    in_client "${SNMP[@]}" snmpget -v3 -l authPriv -u zolt -a SHA -A zoltpassword -x AES \
    -X zoltpassword "$SERVER_IP" 1.3.6.1.2.1.1.1.0
netns_stop "$NETNS_LAST_PID"

# ---- Syslog ------------------------------------------------------------------------

mkdir -p "$WORK/rsyslog"
cat >"$WORK/rsyslog.conf" <<CONF
global(workDirectory="$WORK/rsyslog")
module(load="imudp")
module(load="imtcp")
input(type="imudp" address="$SERVER_IP" port="514")
input(type="imtcp" address="$SERVER_IP" port="514")
input(type="imtcp" address="$SERVER_IP" port="10514")
*.* action(type="omfile" file="$WORK/rsyslog/messages")
CONF
netns_spawn "$SERVER" rsyslogd -n -f "$WORK/rsyslog.conf" -i "$WORK/rsyslogd.pid"
netns_wait_tcp "$CLIENT" "$SERVER_IP" 514
syslog_pair() {
    in_client logger -n "$SERVER_IP" -P 514 "$@" --rfc3164 -t zolt "syslog over the network, BSD form"
    in_client logger -n "$SERVER_IP" -P 514 "$@" --rfc5424 -t zolt "syslog over the network, RFC 5424 form"
}
netns_record "$OUT/syslog_udp.pcap" "$CLIENT" "$CLIENT_LINK" "udp port 514" syslog_pair -d
netns_record "$OUT/syslog_tcp.pcap" "$CLIENT" "$CLIENT_LINK" "tcp port 514" syslog_pair -T
syslog_counted() {
    in_client logger -n "$SERVER_IP" -P 514 -T --octet-count --rfc5424 -t zolt "octet-counted syslog"
    in_client logger -n "$SERVER_IP" -P 10514 -T --octet-count --rfc3164 -t zolt "octet-counted syslog"
}
netns_wait_tcp "$CLIENT" "$SERVER_IP" 10514
netns_record "$OUT/syslog_octet.pcap" "$CLIENT" "$CLIENT_LINK" "tcp port 514 or tcp port 10514" \
    syslog_counted
netns_stop "$NETNS_LAST_PID"

# ---- collectd ----------------------------------------------------------------------

# collectd_config NAME NETWORK-BLOCK: a daemon with the load and memory
# plugins every second and the given network plugin block.
collectd_config() {
    cat >"$WORK/$1.conf" <<CONF
Hostname "zolt-collectd-$1"
FQDNLookup false
BaseDir "$WORK/$1"
PIDFile "$WORK/$1.pid"
TypesDB "/usr/share/collectd/types.db"
Interval 1
LoadPlugin load
LoadPlugin memory
LoadPlugin cpu
LoadPlugin network
<Plugin network>
$2
</Plugin>
CONF
    mkdir -p "$WORK/$1"
}
echo "zolt: collectdsecret" >"$WORK/collectd.auth"
collectd_run() {
    local server_block=$1 client_block=$2 pcap=$3
    collectd_config server "$server_block"
    collectd_config client "$client_block"
    netns_spawn "$SERVER" collectd -f -C "$WORK/server.conf" >>"$WORK/collectd.log" 2>&1
    local server=$NETNS_LAST_PID
    sleep 1
    collectd_client() {
        netns_spawn "$CLIENT" collectd -f -C "$WORK/client.conf" >>"$WORK/collectd.log" 2>&1
        local client=$NETNS_LAST_PID
        sleep 6
        netns_stop "$client"
    }
    netns_record "$pcap" "$CLIENT" "$CLIENT_LINK" "udp port 25826" collectd_client
    netns_stop "$server"
}
collectd_run "<Listen \"$SERVER_IP\" \"25826\">
</Listen>" "<Server \"$SERVER_IP\" \"25826\">
</Server>" "$OUT/collectd_plain.pcap"
collectd_run "<Listen \"$SERVER_IP\" \"25826\">
SecurityLevel Encrypt
AuthFile \"$WORK/collectd.auth\"
</Listen>" "<Server \"$SERVER_IP\" \"25826\">
SecurityLevel Encrypt
Username \"zolt\"
Password \"collectdsecret\"
</Server>" "$OUT/collectd_encrypted.pcap"

# ---- Munin -------------------------------------------------------------------------

mkdir -p "$WORK/munin"
cat >"$WORK/munin-node.conf" <<CONF
log_level 4
log_file $WORK/munin/munin-node.log
pid_file $WORK/munin/munin-node.pid
background 0
setsid 0
user root
group root
host_name zolt-munin-node
allow ^10\.74\.1\.1$
host $SERVER_IP
port 4949
CONF
netns_spawn "$SERVER" munin-node --config "$WORK/munin-node.conf"
netns_wait_tcp "$CLIENT" "$SERVER_IP" 4949 300
# The node forks a child per connection, which reads its plugins before it
# greets: the client waits for the banner and each answer.
munin_client() {
    in_client timeout 60 /usr/bin/python3 - "$SERVER_IP" <<'PYTHON'
import socket, sys
with socket.create_connection((sys.argv[1], 4949), timeout=50) as connection:
    reader = connection.makefile("rb")
    reader.readline()
    connection.sendall(b"list\n")
    reader.readline()
    connection.sendall(b"quit\n")
    reader.read()
PYTHON
}
netns_record "$OUT/munin.pcap" "$CLIENT" "$CLIENT_LINK" "tcp port 4949" munin_client
netns_stop "$NETNS_LAST_PID"

# ---- Zabbix ------------------------------------------------------------------------

cat >"$WORK/zabbix_agentd.conf" <<CONF
Server=$CLIENT_IP
ListenIP=$SERVER_IP
ListenPort=10050
StartAgents=1
AllowRoot=1
PidFile=$WORK/zabbix_agentd.pid
LogFile=$WORK/zabbix_agentd.log
LogType=file
CONF
netns_spawn "$SERVER" zabbix_agentd -f -c "$WORK/zabbix_agentd.conf" >/dev/null
netns_wait_tcp "$CLIENT" "$SERVER_IP" 10050 100
# The request as zabbix_get frames it: "ZBXD", flags 1, the 8-byte
# little-endian data length, the item key.
zabbix_get() {
    in_client /usr/bin/python3 - "$SERVER_IP" <<'PYTHON'
import socket, struct, sys
key = b"agent.ping"
with socket.create_connection((sys.argv[1], 10050), timeout=5) as connection:
    connection.sendall(b"ZBXD\x01" + struct.pack("<Q", len(key)) + key)
    while connection.recv(4096):
        pass
PYTHON
}
netns_record "$OUT/zabbix.pcap" "$CLIENT" "$CLIENT_LINK" "tcp port 10050" zabbix_get
netns_stop "$NETNS_LAST_PID"

# ---- NetFlow, IPFIX and sFlow ------------------------------------------------------

# A sink on the server, so that the exports are not answered by ICMP.
netns_spawn "$SERVER" socat -u "UDP-RECV:2055,bind=$SERVER_IP" /dev/null
netns_spawn "$SERVER" socat -u "UDP-RECV:6343,bind=$SERVER_IP" /dev/null
# softflowd reads the flows of a recorded ping (its live capture sees
# nothing on these links) and exports them when the file ends. The ARP
# entry is made first, so that no export waits on it.
netns_record "$WORK/ping.pcap" "$CLIENT" "$CLIENT_LINK" "icmp" \
    in_client ping -c 3 -i 0.2 "$SERVER_IP"
softflowd_export() {
    in_client softflowd -r "$WORK/ping.pcap" -n "$SERVER_IP:2055" -v "$1"
}
netns_record "$OUT/netflow_v5.pcap" "$CLIENT" "$CLIENT_LINK" "udp port 2055" softflowd_export 5
netns_record "$OUT/netflow_v9.pcap" "$CLIENT" "$CLIENT_LINK" "udp port 2055" softflowd_export 9
netns_record "$OUT/netflow_ipfix.pcap" "$CLIENT" "$CLIENT_LINK" "udp port 2055" \
    softflowd_export 10

cat >"$WORK/pmacctd.conf" <<CONF
daemonize: false
pidfile: $WORK/pmacctd.pid
pcap_interface: lo
plugins: sfprobe
sfprobe_receiver: $SERVER_IP:6343
sfprobe_agentip: $CLIENT_IP
sampling_rate: 1
CONF
sflow_probe() {
    netns_spawn "$CLIENT" pmacctd -f "$WORK/pmacctd.conf"
    local probe=$NETNS_LAST_PID
    sleep 1
    in_client ping -c 10 -i 0.2 127.0.0.1 >/dev/null
    sleep 2
    netns_stop "$probe"
}
netns_record "$OUT/sflow.pcap" "$CLIENT" "$CLIENT_LINK" "udp port 6343" sflow_probe

# ---- RMCP --------------------------------------------------------------------------

netns_record "$OUT/rmcp.pcap" "$CLIENT" "$CLIENT_LINK" "udp port 623" \
    in_client timeout 5 rmcpping -c 2 "$SERVER_IP"

for name in ntp_ntpdate ntp_sntp snmp_v1_missing snmp_v2c snmp_v3 syslog_udp syslog_tcp syslog_octet \
    collectd_plain collectd_encrypted munin zabbix netflow_v5 netflow_v9 netflow_ipfix sflow rmcp; do
    [ "$(stat -c %s "$OUT/$name.pcap" 2>/dev/null || echo 0)" -gt 24 ] ||
        { echo "no packets in $name" >&2; exit 1; }
done
echo "captures written to $OUT"
