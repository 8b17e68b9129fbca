#!/bin/bash
# Re-creates the Kerberos and LDAP fixture captures of this folder with real
# programs: MIT krb5kdc with a realm this script creates (kdb5_util, a user
# that needs pre-authentication, a host/ service principal and a machine
# principal WS01$, both with keys in keytabs) in one network namespace, and
# kinit and kvno in another, over UDP and over TCP (udp_preference_limit =
# 1); a wrong password gives a KRB-ERROR. slapd with an empty database
# answers ldapsearch -x. Recorded with tcpdump on the client's side of the
# link. Needs root; installs krb5-kdc, krb5-user, slapd and ldap-utils when
# missing and skips (77) when it cannot.
#   make_captures.sh [OUTPUT_DIR]   (default: this folder)
set -eu

HERE=$(cd "$(dirname "$0")" && pwd)
OUT=${1:-$HERE}
mkdir -p "$OUT"
# shellcheck source=../../../tools/netns_capture.sh
. "$HERE/../../../tools/netns_capture.sh"
netns_require_root
netns_install_missing krb5kdc:krb5-kdc kadmin.local:krb5-admin-server kinit:krb5-user \
    slapd:slapd ldapsearch:ldap-utils tcpdump:tcpdump
netns_begin

CLIENT=zk$$c
SERVER=zk$$s
CLIENT_IF=zk$$a
SERVER_IF=zk$$b
CLIENT_IP=10.79.1.1
SERVER_IP=10.79.1.2
netns_add "$CLIENT" "$SERVER"
for ns in "$CLIENT" "$SERVER"; do
    ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1
done
netns_link "$CLIENT" "$CLIENT_IF" "$CLIENT_IP" "$SERVER" "$SERVER_IF" "$SERVER_IP"

# ---- the realm ------------------------------------------------------------
REALM=ZOLT.TEST
write_krb5_conf() {
    cat >"$1" <<CONF
[libdefaults]
    default_realm = $REALM
    dns_lookup_kdc = false
    dns_lookup_realm = false
    rdns = false
    $2
[realms]
    $REALM = {
        kdc = $SERVER_IP
    }
CONF
}
write_krb5_conf "$WORK/krb5-udp.conf" ""
write_krb5_conf "$WORK/krb5-tcp.conf" "udp_preference_limit = 1"
cat >"$WORK/kdc.conf" <<CONF
[kdcdefaults]
    kdc_listen = $SERVER_IP
    kdc_tcp_listen = $SERVER_IP
[realms]
    $REALM = {
        database_name = $WORK/principal
        key_stash_file = $WORK/stash
        acl_file = $WORK/kadm5.acl
        supported_enctypes = aes256-cts-hmac-sha1-96:normal
    }
[logging]
    kdc = FILE:$WORK/kdc.log
CONF
touch "$WORK/kadm5.acl"
export KRB5_CONFIG="$WORK/krb5-udp.conf" KRB5_KDC_PROFILE="$WORK/kdc.conf"
export KRB5CCNAME="FILE:$WORK/ccache"
kdb5_util create -s -r "$REALM" -P zolt-master-key >/dev/null
kadmin.local -q "addprinc +requires_preauth -pw alice-secret alice" >/dev/null
kadmin.local -q "addprinc -randkey host/ws01.zolt.test" >/dev/null
kadmin.local -q "addprinc +requires_preauth -randkey WS01\$" >/dev/null
kadmin.local -q "ktadd -k $WORK/host.keytab host/ws01.zolt.test" >/dev/null
kadmin.local -q "ktadd -k $WORK/machine.keytab WS01\$" >/dev/null
netns_spawn "$SERVER" krb5kdc -n -r "$REALM"

# ---- the directory ----------------------------------------------------------
mkdir "$WORK/ldap"
cat >"$WORK/slapd.conf" <<CONF
include /etc/ldap/schema/core.schema
pidfile $WORK/slapd.pid
modulepath /usr/lib/ldap
moduleload back_mdb
database mdb
suffix "dc=zolt,dc=test"
rootdn "cn=admin,dc=zolt,dc=test"
directory $WORK/ldap
CONF
netns_spawn "$SERVER" slapd -d 0 -f "$WORK/slapd.conf" -h "ldap://$SERVER_IP/" \
    >"$WORK/slapd.log" 2>&1
sleep 1.5

# run NAME COMMAND...: the command in the client's namespace, recorded
# into NAME.pcap.
run() {
    local name=$1
    shift
    netns_record_start "$OUT/$name.pcap" "$CLIENT" "$CLIENT_IF" "host $SERVER_IP and not arp"
    ip netns exec "$CLIENT" bash -c "$*" >>"$WORK/client.log" 2>&1 ||
        echo "$name: client exited with $?" >>"$WORK/client.log"
    netns_record_stop
}

TICKET="kinit alice <<<alice-secret && kvno host/ws01.zolt.test"
run kinit_kvno_udp "$TICKET"
run kinit_kvno_tcp "KRB5_CONFIG=$WORK/krb5-tcp.conf; $TICKET"
run wrong_password "kinit alice <<<not-the-password"
run machine_keytab "kinit -k -t $WORK/machine.keytab 'WS01\$'"
run host_keytab_tcp "KRB5_CONFIG=$WORK/krb5-tcp.conf kinit -k -t $WORK/host.keytab host/ws01.zolt.test"
run ldapsearch "ldapsearch -x -H ldap://$SERVER_IP/ -b dc=zolt,dc=test -s base"

for name in kinit_kvno_udp kinit_kvno_tcp wrong_password machine_keytab host_keytab_tcp ldapsearch; do
    [ -s "$OUT/$name.pcap" ] || { echo "no capture $name" >&2; cat "$WORK/client.log" >&2; exit 1; }
done
echo "captures written to $OUT"
