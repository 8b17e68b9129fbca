#!/bin/bash
# Re-creates the DNS fixture captures of this folder with real programs:
# dig (bind9-dnsutils) in one network namespace asking unbound, which
# answers from local data, in another; avahi-resolve against avahi-daemon
# for multicast DNS; and a name of the built-in host lists resolved to the
# server, followed by an HTTP connection to it. Recorded with tcpdump on the
# client's side of the link, whose MTU of 1500 fragments the big answers.
# Needs root; installs unbound and avahi when they are missing.
#   make_captures.sh [OUTPUT_DIR]   (default: this folder)
set -eu

HERE=$(cd "$(dirname "$0")" && pwd)
OUT=${1:-$HERE}
mkdir -p "$OUT"
. "$HERE/../../../tools/netns_capture.sh"
netns_require_root
netns_install_missing unbound:unbound dig:bind9-dnsutils avahi-daemon:avahi-daemon \
    avahi-resolve:avahi-utils dbus-daemon:dbus

TAG=zd$$
CLIENT=${TAG}c
SERVER=${TAG}s
CLIENT_IP=10.78.0.1
SERVER_IP=10.78.0.2

netns_begin
netns_add "$CLIENT" "$SERVER"
for ns in "$CLIENT" "$SERVER"; do
    # IPv4 only: no router or neighbour solicitations among the frames.
    ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1
done
netns_link "$CLIENT" "${TAG}a" "$CLIENT_IP" "$SERVER" "${TAG}b" "$SERVER_IP"
ip -n "$CLIENT" link set "${TAG}a" mtu 1500
ip -n "$SERVER" link set "${TAG}b" mtu 1500
# Multicast DNS leaves by the link.
ip -n "$CLIENT" route add 224.0.0.0/4 dev "${TAG}a"
ip -n "$SERVER" route add 224.0.0.0/4 dev "${TAG}b"

# ---- unbound with local data ---------------------------------------------
LONG_LABEL=$(printf 'a%.0s' $(seq 49))
BIG_TXT=""
for i in $(seq 12); do
    BIG_TXT="$BIG_TXT \"$(printf "$((i % 10))%.0s" $(seq 250))\""
done
cat >"$WORK/unbound.conf" <<EOF
server:
    username: ""
    chroot: ""
    directory: "$WORK"
    pidfile: "$WORK/unbound.pid"
    use-syslog: no
    logfile: "$WORK/unbound.log"
    interface: $SERVER_IP
    port: 53
    do-ip6: no
    do-tcp: yes
    access-control: 10.78.0.0/24 allow
    module-config: "iterator"
    edns-buffer-size: 4096
    max-udp-size: 4096
    nsid: "ascii_gpdns-xyz"
    local-zone: "zolt.test." static
    local-data: "many.zolt.test. 300 IN A 10.78.1.1"
    local-data: "many.zolt.test. 300 IN A 10.78.1.2"
    local-data: "many.zolt.test. 300 IN A 10.78.1.3"
    local-data: "many.zolt.test. 300 IN A 10.78.1.4"
    local-data: "many.zolt.test. 300 IN A 10.78.1.5"
    local-data: "many.zolt.test. 300 IN A 10.78.1.6"
    local-data: "many.zolt.test. 300 IN A 10.78.1.7"
    local-data: "many.zolt.test. 300 IN A 10.78.1.8"
    local-data: "many.zolt.test. 300 IN A 10.78.1.9"
    local-data: "v6.zolt.test. 600 IN AAAA 2001:db8::78"
    local-data: "zero.zolt.test. 0 IN A 10.78.2.1"
    local-data: "$LONG_LABEL.zolt.test. 300 IN A 10.78.2.2"
    local-data: 'big.zolt.test. 300 IN TXT $BIG_TXT'
    local-data-ptr: "192.0.2.7 host.zolt.test"
    local-zone: "github.com." static
    local-data: "www.github.com. 60 IN A $SERVER_IP"
remote-control:
    control-enable: no
EOF
ip netns exec "$SERVER" unbound-checkconf "$WORK/unbound.conf" >/dev/null
netns_spawn "$SERVER" unbound -d -c "$WORK/unbound.conf"
netns_spawn "$SERVER" /usr/bin/python3 -m http.server 80 --bind "$SERVER_IP" --directory "$WORK" \
    >/dev/null 2>&1
for _ in $(seq 100); do
    ip netns exec "$CLIENT" dig +short +tries=1 +time=1 @"$SERVER_IP" many.zolt.test >/dev/null 2>&1 &&
        ip netns exec "$CLIENT" bash -c "exec 3<>/dev/tcp/$SERVER_IP/80" 2>/dev/null && break
    sleep 0.1
done

# record NAME FILTER COMMAND...: one run of COMMAND recorded on the client's
# side of the link into NAME.pcap.
record() {
    local name=$1 filter=$2
    shift 2
    netns_record "$OUT/$name.pcap" "$CLIENT" "${TAG}a" "$filter" "$@"
}

DIG=(ip netns exec "$CLIENT" dig +tries=1 +time=2 @"$SERVER_IP")
# Later fragments carry no port: the filter takes every packet to or from
# the server.
FILTER="host $SERVER_IP"
record a_nine_records "$FILTER" "${DIG[@]}" many.zolt.test A
record tcp_nine_records "$FILTER" "${DIG[@]}" +tcp many.zolt.test A
record aaaa_noedns "$FILTER" "${DIG[@]}" +noedns v6.zolt.test AAAA
record ptr "$FILTER" "${DIG[@]}" -x 192.0.2.7
record zero_ttl "$FILTER" "${DIG[@]}" zero.zolt.test A
record nxdomain "$FILTER" "${DIG[@]}" missing.zolt.test A
record long_label "$FILTER" "${DIG[@]}" "$LONG_LABEL.zolt.test" A
record nsid "$FILTER" "${DIG[@]}" +nsid many.zolt.test A
record txt_fragmented "$FILTER" "${DIG[@]}" +bufsize=4096 big.zolt.test TXT
record txt_truncated "$FILTER" "${DIG[@]}" +noedns +ignore big.zolt.test TXT
# The resolved name, then a connection to its address.
record resolved_then_connect "$FILTER" ip netns exec "$CLIENT" bash -c \
    "dig +short +tries=1 @$SERVER_IP www.github.com A >/dev/null &&
     curl -s -o /dev/null --connect-timeout 3 http://www.github.com/ --resolve www.github.com:80:$SERVER_IP"

# ---- multicast DNS -----------------------------------------------------------
# Each side runs avahi-daemon on a private system bus of its own mount
# namespace; avahi-resolve asks the client's daemon, which asks the link.
cat >"$WORK/bus.conf" <<'EOF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
EOF
avahi_conf() {
    cat >"$WORK/avahi-$1.conf" <<EOF
[server]
host-name=$1
domain-name=local
use-ipv4=yes
use-ipv6=no
allow-interfaces=$2
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-addresses=yes
publish-hinfo=no
publish-workstation=no
[reflector]
[rlimits]
EOF
}
avahi_conf zoltserver "${TAG}b"
avahi_conf zoltclient "${TAG}a"

# in_private_bus NS NAME COMMAND: COMMAND in NS with its own /run/dbus and
# /run/avahi-daemon and an avahi-daemon named NAME running.
in_private_bus() {
    local ns=$1 name=$2
    shift 2
    ip netns exec "$ns" unshare -m --propagation private bash -c '
        set -e
        mount -t tmpfs none /run/dbus 2>/dev/null || { mkdir -p /run/dbus; mount -t tmpfs none /run/dbus; }
        mkdir -p /run/avahi-daemon && mount -t tmpfs none /run/avahi-daemon
        dbus-daemon --config-file="$0/bus.conf" --fork
        avahi-daemon --no-chroot --no-drop-root --no-rlimits -f "$0/avahi-$1.conf" -D
        for _ in $(seq 50); do avahi-daemon -c 2>/dev/null && break; sleep 0.1; done
        shift
        "$@"
        avahi-daemon -k 2>/dev/null || true
    ' "$WORK" "$name" "$@"
}

in_private_bus "$SERVER" zoltserver sleep 30 &
NETNS_PIDS+=($!)
sleep 4 # the server's daemon has probed and announced its name
record mdns_resolve "udp port 5353" in_private_bus "$CLIENT" zoltclient \
    bash -c 'sleep 3; avahi-resolve -4 -n zoltserver.local'

echo "captures written to $OUT"
