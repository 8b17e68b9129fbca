#!/bin/bash
# Re-creates the network-infrastructure fixture captures of this folder
# with real daemons between two network namespaces joined by a veth link
# (10.71.0.1 and .2, fd71::1 and ::2), recorded with tcpdump on the first
# namespace's side:
#   icmp, icmpv6          ping and ping -6
#   icmpv6_radvd          radvd's router advertisements (and the
#                         neighbour's solicitations)
#   igmp                  a socket joining 239.71.0.1 (membership reports)
#   vxlan                 a VXLAN link made with ip link, pinged through
#   vxlan_collector       zolt_collector's VXLAN output of a clear batch
#                         (needs ZOLT_COLLECTOR, the built program)
#   vrrp                  keepalived advertising a virtual address
#   bgp, bfd, ldp,        FRR in both namespaces (zebra, bgpd, bfdd, ldpd,
#   ospf, pim             ospfd, pimd): a BGP session with BFD, LDP hellos
#                         and session, OSPF adjacency, PIM hellos; one
#                         recording split by protocol
#   radius                radtest against freeradius
#   ptp                   two ptp4l with software time stamps
#   openflow              ovs-ofctl -O OpenFlow15 against a userspace
#                         Open vSwitch bridge listening on TCP 6653
#   openflow_1_0, openflow_1_3
#                         the same with -O OpenFlow10 and -O OpenFlow13
#   teredo                miredo qualifying against miredo-server
# GRE, IP-in-IP (ip tunnel), ESP and AH (ip xfrm) and SCTP (ncat --sctp)
# are tried too; where the kernel lacks them they are skipped with a
# message (the crafted rows cover those protocols).
# Needs root; installs the programs when they are missing, and skips (77)
# when it cannot.
#   make_captures.sh [OUTPUT_DIR [SECTION...]]   (default: this folder, every
#   section of: icmp vxlan kernel routing vrrp radius ptp openflow teredo)
set -eu

HERE=$(cd "$(dirname "$0")" && pwd)
OUT=${1:-$HERE}
SECTIONS=" ${*:2} "
wanted() { [ "$SECTIONS" = "  " ] || [[ "$SECTIONS" == *" $1 "* ]]; }
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
. "$HERE/../../../tools/netns_capture.sh"
netns_require_root
netns_install_missing tcpdump:tcpdump ethtool:ethtool ping:iputils-ping radvd:radvd \
    keepalived:keepalived radtest:freeradius-utils freeradius:freeradius ptp4l:linuxptp \
    ovsdb-server:openvswitch-switch ovs-ofctl:openvswitch-common miredo:miredo \
    miredo-server:miredo-server ncat:ncat
[ -x /usr/lib/frr/zebra ] || netns_install_packages frr
FRR=/usr/lib/frr

TAG=zi$$
A=${TAG}a
B=${TAG}b
A_IP=10.71.0.1
B_IP=10.71.0.2
A_IP6=fd71::1
B_IP6=fd71::2
LINK=${TAG}x

netns_begin
chmod 755 "$WORK"
netns_add "$A" "$B"
netns_link "$A" "$LINK" "$A_IP" "$B" "${TAG}y" "$B_IP"
ip -n "$A" addr add "$A_IP6/64" dev "$LINK" nodad
ip -n "$B" addr add "$B_IP6/64" dev "${TAG}y" nodad
in_a() { ip netns exec "$A" "$@"; }
in_b() { ip netns exec "$B" "$@"; }
skip() { echo "skipped: $*" >&2; }

# ---- ICMP, ICMPv6, IGMP ---------------------------------------------------------

if wanted icmp; then
    netns_record "$OUT/icmp.pcap" "$A" "$LINK" "icmp" in_a ping -c 3 -i 0.2 "$B_IP"
    netns_record "$OUT/icmpv6.pcap" "$A" "$LINK" "icmp6 and (ip6[40] == 128 or ip6[40] == 129)" \
        in_a ping -6 -c 3 -i 0.2 "$B_IP6"

    cat >"$WORK/radvd.conf" <<CONF
interface ${TAG}y {
    AdvSendAdvert on;
    MinRtrAdvInterval 3;
    MaxRtrAdvInterval 4;
    prefix fd71::/64 { AdvOnLink on; AdvAutonomous on; };
};
CONF
    netns_record_start "$OUT/icmpv6_radvd.pcap" "$A" "$LINK" \
        "icmp6 and ip6[40] >= 133 and ip6[40] <= 134"
    netns_spawn "$B" radvd -n -C "$WORK/radvd.conf" -p "$WORK/radvd.pid" -m stderr
    in_a ping -6 -c 1 -w 2 ff02::2%"$LINK" >/dev/null 2>&1 || true
    sleep 5
    netns_record_stop
    netns_stop "$NETNS_LAST_PID"

    # A membership report when the socket joins, a leave when it closes.
    netns_record "$OUT/igmp.pcap" "$A" "$LINK" "igmp" in_a /usr/bin/python3 -c "
import socket, struct, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
             struct.pack('4s4s', socket.inet_aton('239.71.0.1'), socket.inet_aton('$A_IP')))
time.sleep(2)
s.close()
time.sleep(1)"
fi

# ---- VXLAN ---------------------------------------------------------------------

if wanted vxlan; then
    ip -n "$A" link add vx71 type vxlan id 71 remote "$B_IP" local "$A_IP" dstport 4789 dev "$LINK"
    ip -n "$B" link add vx71 type vxlan id 71 remote "$A_IP" local "$B_IP" dstport 4789 dev "${TAG}y"
    ip -n "$A" addr add 10.71.1.1/24 dev vx71
    ip -n "$B" addr add 10.71.1.2/24 dev vx71
    ip -n "$A" link set vx71 up
    ip -n "$B" link set vx71 up
    netns_record "$OUT/vxlan.pcap" "$A" "$LINK" "udp port 4789" in_a ping -c 3 -i 0.2 10.71.1.2
    ip -n "$A" link del vx71
    ip -n "$B" link del vx71

    # The collector replays the frame of one clear batch (-K) as VXLAN to A.
    if [ -n "${ZOLT_COLLECTOR:-}" ] && [ -x "$ZOLT_COLLECTOR" ]; then
        netns_spawn "$B" "$ZOLT_COLLECTOR" -p 17100 -K -o "$A_IP"
        sleep 1
        netns_record "$OUT/vxlan_collector.pcap" "$A" "$LINK" "udp port 4789" in_a /usr/bin/python3 -c "
import socket, struct
frame = bytes.fromhex('020000000002020000000001080045000054000100004001000a0a4701010a470102'
                      '0800f7ff00000000') + bytes(56)
record = struct.pack('!IIHH', 1700000000, 0, len(frame), len(frame)) + frame
batch = bytes([2, 0x19, 0x68, 0x24, 0, 0, 1, 0]) + record
socket.socket(socket.AF_INET, socket.SOCK_DGRAM).sendto(batch, ('$B_IP', 17100))"
        netns_stop "$NETNS_LAST_PID"
    else
        skip "vxlan_collector: set ZOLT_COLLECTOR to the built zolt_collector"
    fi
fi

# ---- tunnels, IPsec and SCTP, where the kernel has them ---------------------------

if wanted kernel; then
    if ip -n "$A" link add gre71 type gre remote "$B_IP" local "$A_IP" 2>/dev/null; then
        ip -n "$B" link add gre71 type gre remote "$A_IP" local "$B_IP"
        ip -n "$A" addr add 10.71.2.1/24 dev gre71
        ip -n "$B" addr add 10.71.2.2/24 dev gre71
        ip -n "$A" link set gre71 up
        ip -n "$B" link set gre71 up
        netns_record "$OUT/gre.pcap" "$A" "$LINK" "ip proto 47" in_a ping -c 3 -i 0.2 10.71.2.2
    else
        skip "gre: the kernel has no GRE tunnels"
    fi
    if ip -n "$A" link add ipip71 type ipip remote "$B_IP" local "$A_IP" 2>/dev/null; then
        ip -n "$B" link add ipip71 type ipip remote "$A_IP" local "$B_IP"
        ip -n "$A" addr add 10.71.3.1/24 dev ipip71
        ip -n "$B" addr add 10.71.3.2/24 dev ipip71
        ip -n "$A" link set ipip71 up
        ip -n "$B" link set ipip71 up
        netns_record "$OUT/ipip.pcap" "$A" "$LINK" "ip proto 4" in_a ping -c 3 -i 0.2 10.71.3.2
    else
        skip "ipip: the kernel has no IP-in-IP tunnels"
    fi
    KEY=0x00112233445566778899aabbccddeeff
    AUTH=0x00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff
    xfrm_pair() { # PROTO SPI ALGORITHM-ARGUMENTS...: transport mode both ways
        local proto=$1 spi=$2 ns
        shift 2
        for ns in "$A" "$B"; do
            ip -n "$ns" xfrm state add src "$A_IP" dst "$B_IP" proto "$proto" spi "$spi" \
                mode transport "$@" || return 1
            ip -n "$ns" xfrm state add src "$B_IP" dst "$A_IP" proto "$proto" spi "$spi" \
                mode transport "$@" || return 1
        done
        ip -n "$A" xfrm policy add src "$A_IP" dst "$B_IP" dir out tmpl proto "$proto" mode transport
        ip -n "$A" xfrm policy add src "$B_IP" dst "$A_IP" dir in tmpl proto "$proto" mode transport
        ip -n "$B" xfrm policy add src "$B_IP" dst "$A_IP" dir out tmpl proto "$proto" mode transport
        ip -n "$B" xfrm policy add src "$A_IP" dst "$B_IP" dir in tmpl proto "$proto" mode transport
    }
    xfrm_flush() {
        local ns
        for ns in "$A" "$B"; do
            ip -n "$ns" xfrm policy flush 2>/dev/null || true
            ip -n "$ns" xfrm state flush 2>/dev/null || true
        done
    }
    if xfrm_pair esp 0x71 enc 'cbc(aes)' "$KEY" auth 'hmac(sha256)' "$AUTH" 2>/dev/null; then
        netns_record "$OUT/esp.pcap" "$A" "$LINK" "ip proto 50" in_a ping -c 3 -i 0.2 "$B_IP"
        xfrm_flush
        xfrm_pair ah 0x72 auth 'hmac(sha256)' "$AUTH"
        netns_record "$OUT/ah.pcap" "$A" "$LINK" "ip proto 51" in_a ping -c 3 -i 0.2 "$B_IP"
        xfrm_flush
    else
        skip "esp, ah: the kernel has no IPsec transforms"
        xfrm_flush
    fi
    if in_b /usr/bin/python3 -c "import socket; socket.socket(socket.AF_INET, socket.SOCK_STREAM, 132)" \
        2>/dev/null; then
        netns_spawn "$B" ncat --sctp -l "$B_IP" 7100 -k -c cat
        sleep 1
        netns_record "$OUT/sctp.pcap" "$A" "$LINK" "sctp" \
            in_a bash -c "echo hello | timeout 5 ncat --sctp $B_IP 7100"
        netns_stop "$NETNS_LAST_PID"
    else
        skip "sctp: the kernel has no SCTP"
    fi
fi

# ---- FRR: BGP with BFD, LDP, OSPF, PIM -------------------------------------------

frr_start() { # NS SELF PEER AS PEER_AS LINK
    local ns=$1 self=$2 peer=$3 as=$4 peer_as=$5 link=$6
    local dir=$WORK/frr-$ns daemon
    mkdir -p "$dir"
    echo "hostname $ns" >"$dir/zebra.conf"
    cat >"$dir/bgpd.conf" <<CONF
router bgp $as
 bgp router-id $self
 no bgp ebgp-requires-policy
 neighbor $peer remote-as $peer_as
 neighbor $peer timers connect 2
 address-family ipv4 unicast
  network 10.71.$((as - 65000))0.0/24
 exit-address-family
CONF
    printf 'bfd\n peer %s local-address %s\n !\n!\n' "$peer" "$self" >"$dir/bfdd.conf"
    printf 'router ospf\n ospf router-id %s\n network 10.71.0.0/24 area 0\n' "$self" \
        >"$dir/ospfd.conf"
    printf 'interface %s\n ip pim\n ip igmp\n' "$link" >"$dir/pimd.conf"
    cat >"$dir/ldpd.conf" <<CONF
mpls ldp
 router-id $self
 address-family ipv4
  discovery transport-address $self
  interface $link
  exit
 exit-address-family
CONF
    chown frr:frr "$dir"
    # The daemons run as frr, the user whose group may use their vty sockets.
    local common=(-z "$dir/zserv.api" --vty_socket "$dir" -u frr -g frr -P 0
                  --log "file:$dir/frr.log")
    netns_spawn "$ns" "$FRR/zebra" -f "$dir/zebra.conf" -i "$dir/zebra.pid" "${common[@]}"
    sleep 1
    for daemon in bgpd bfdd ospfd pimd; do
        netns_spawn "$ns" "$FRR/$daemon" -f "$dir/$daemon.conf" -i "$dir/$daemon.pid" \
            "${common[@]}"
    done
    netns_spawn "$ns" "$FRR/ldpd" -f "$dir/ldpd.conf" -i "$dir/ldpd.pid" \
        --ctl_socket "$dir/ldpd.sock" "${common[@]}"
}

if wanted routing; then
    ROUTING=$WORK/routing.pcap
    netns_record_start "$ROUTING" "$A" "$LINK" \
        "tcp port 179 or udp port 3784 or udp port 3785 or port 646 or ip proto 89 or ip proto 103"
    frr_start "$B" "$B_IP" "$A_IP" 65002 65001 "${TAG}y"
    frr_start "$A" "$A_IP" "$B_IP" 65001 65002 "$LINK"
    sleep "${FRR_SECONDS:-45}"
    netns_record_stop
    split_routing() { # NAME FILTER: the packets of one protocol, when there are any
        tcpdump -r "$ROUTING" -w "$OUT/$1.pcap" "$2" 2>/dev/null
        if [ -z "$(tcpdump -r "$OUT/$1.pcap" -c 1 2>/dev/null)" ]; then
            rm -f "$OUT/$1.pcap"
            skip "$1: nothing was sent (ldpd needs the kernel's MPLS)"
        fi
    }
    split_routing bgp "tcp port 179"
    split_routing bfd "udp port 3784 or udp port 3785"
    split_routing ldp "port 646"
    split_routing ospf "ip proto 89"
    split_routing pim "ip proto 103"
fi

# ---- VRRP ----------------------------------------------------------------------

if wanted vrrp; then
    cat >"$WORK/keepalived.conf" <<CONF
global_defs {
    script_user root
    enable_script_security
}
vrrp_instance zolt {
    state MASTER
    interface ${TAG}y
    virtual_router_id 71
    priority 150
    advert_int 1
    virtual_ipaddress {
        10.71.0.100/24
    }
}
CONF
    netns_record_start "$OUT/vrrp.pcap" "$A" "$LINK" "ip proto 112"
    netns_spawn "$B" keepalived -n -l -P -f "$WORK/keepalived.conf" -p "$WORK/keepalived.pid" \
        -r "$WORK/vrrp.pid"
    sleep 6
    netns_record_stop
    netns_stop "$NETNS_LAST_PID"
fi

# ---- RADIUS --------------------------------------------------------------------

if wanted radius; then
    cp -a /etc/freeradius/3.0 "$WORK/raddb"
    cat >"$WORK/raddb/clients.conf" <<CONF
client zolt {
    ipaddr = 10.71.0.0/24
    secret = zoltsecret
}
CONF
    printf 'zolt Cleartext-Password := "zoltpassword"\n' >"$WORK/raddb/mods-config/files/authorize"
    chown -R freerad:freerad "$WORK/raddb"
    netns_spawn "$B" freeradius -f -l stdout -d "$WORK/raddb"
    sleep 3
    netns_record "$OUT/radius.pcap" "$A" "$LINK" "udp port 1812" \
        in_a timeout 10 radtest zolt zoltpassword "$B_IP" 0 zoltsecret
    netns_stop "$NETNS_LAST_PID"
fi

# ---- PTP -----------------------------------------------------------------------

if wanted ptp; then
    # Software time stamps; the server has the better priority and becomes
    # the grandmaster, the client (-s) follows it.
    printf '[global]\npriority1 100\n' >"$WORK/ptp-server.conf"
    netns_record_start "$OUT/ptp.pcap" "$A" "$LINK" "udp port 319 or udp port 320"
    netns_spawn "$B" ptp4l -4 -S -i "${TAG}y" -f "$WORK/ptp-server.conf" -m -q
    netns_spawn "$A" ptp4l -4 -S -s -i "$LINK" -m -q
    sleep 8
    netns_record_stop
fi

# ---- OpenFlow ------------------------------------------------------------------

if wanted openflow; then
    # A bridge of the userspace datapath (no kernel module), listening for
    # OpenFlow 1.5 connections on TCP 6653 of B.
    OVS=$WORK/ovs
    mkdir -p "$OVS"
    export OVS_RUNDIR=$OVS OVS_LOGDIR=$OVS OVS_DBDIR=$OVS
    ovsdb-tool create "$OVS/conf.db" /usr/share/openvswitch/vswitch.ovsschema
    netns_spawn "$B" ovsdb-server "$OVS/conf.db" --remote="punix:$OVS/db.sock" \
        --pidfile="$OVS/ovsdb-server.pid" --unixctl="$OVS/ovsdb-server.ctl" \
        --log-file="$OVS/ovsdb-server.log"
    for _ in $(seq 50); do [ -S "$OVS/db.sock" ] && break; sleep 0.1; done
    VSCTL=(ovs-vsctl --db="unix:$OVS/db.sock")
    "${VSCTL[@]}" --no-wait init
    netns_spawn "$B" /usr/lib/openvswitch-switch/ovs-vswitchd "unix:$OVS/db.sock" \
        --pidfile="$OVS/ovs-vswitchd.pid" --unixctl="$OVS/ovs-vswitchd.ctl" \
        --log-file="$OVS/ovs-vswitchd.log"
    "${VSCTL[@]}" --timeout=10 add-br br71 -- set bridge br71 datapath_type=netdev \
        protocols=OpenFlow10,OpenFlow13,OpenFlow15 -- set-controller br71 "ptcp:6653:$B_IP"
    netns_wait_tcp "$A" "$B_IP" 6653 100
    netns_record "$OUT/openflow.pcap" "$A" "$LINK" "tcp port 6653" \
        in_a bash -c "ovs-ofctl -O OpenFlow15 show tcp:$B_IP:6653 &&
                      ovs-ofctl -O OpenFlow15 dump-flows tcp:$B_IP:6653"
    for version in 10 13; do
        netns_record "$OUT/openflow_1_${version#1}.pcap" "$A" "$LINK" "tcp port 6653" \
            in_a bash -c "ovs-ofctl -O OpenFlow$version show tcp:$B_IP:6653 &&
                          ovs-ofctl -O OpenFlow$version dump-flows tcp:$B_IP:6653"
    done
fi

# ---- Teredo --------------------------------------------------------------------

if wanted teredo; then
    # The server needs two consecutive global addresses (documentation
    # ones, inside the namespaces only); the client qualifies against it
    # (router solicitations and advertisements in UDP on port 3544).
    TEREDO_SERVER=203.0.113.71
    ip -n "$A" addr add 203.0.113.1/24 dev "$LINK"
    ip -n "$B" addr add "$TEREDO_SERVER/24" dev "${TAG}y"
    ip -n "$B" addr add 203.0.113.72/24 dev "${TAG}y"
    printf 'ServerBindAddress %s\nServerBindAddress2 203.0.113.72\n' "$TEREDO_SERVER" \
        >"$WORK/miredo-server.conf"
    printf 'RelayType client\nInterfaceName teredo71\nServerAddress %s\n' "$TEREDO_SERVER" \
        >"$WORK/miredo.conf"
    netns_spawn "$B" miredo-server -f -c "$WORK/miredo-server.conf" -p "$WORK/miredo-server.pid"
    sleep 1
    netns_record_start "$OUT/teredo.pcap" "$A" "$LINK" "udp port 3544"
    netns_spawn "$A" miredo -f -c "$WORK/miredo.conf" -p "$WORK/miredo.pid"
    sleep 6
    netns_record_stop
fi
