#!/bin/bash
# Re-creates the LAN naming, file-sharing and discovery fixture captures of
# this folder with real programs between two network namespaces, recorded
# with tcpdump on the client's side of the link:
#   smb2_list        smbclient -L against smbd: SMB2/3 on port 445
#   smb1_list        the same with SMB1 (NT1) allowed on both sides: the
#                    multi-protocol negotiate, then SMB1 messages
#   smb_port139      smbclient -p 139 by the server's NetBIOS name: the
#                    session request with the called name, then SMB2
#   nmb_lookup       nmblookup against nmbd: a name query and a node status
#   nmb_browse       nmbd starting on the server: its name registrations on
#                    137 and its browse announcements (mailslot datagrams)
#                    on 138
#   ssdp_minidlna    minidlna announcing itself (NOTIFY) and answering
#                    upnpc -l (M-SEARCH and the 200 answers), with
#                    avahi-daemon announcing on the same link by mDNS
#   ipp_cups         ipptool against cupsd: Get-Printer-Attributes and
#                    Print-Job, POSTed to /ipp/print and to /printers/zolt
#   ipp_lpstat       lpstat -p and lp against cupsd: CUPS's own clients
#                    POST application/ipp to / and to /printers/zolt
# Needs root; installs samba, smbclient, minidlna, miniupnpc, avahi-daemon
# and cups when they are missing, and skips (77) when it cannot.
#   make_captures.sh [OUTPUT_DIR]   (default: this folder)
set -eu

HERE=$(cd "$(dirname "$0")" && pwd)
OUT=${1:-$HERE}
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
# shellcheck source=../../../tools/netns_capture.sh
. "$HERE/../../../tools/netns_capture.sh"

netns_require_root
netns_install_missing smbd:samba nmbd:samba nmblookup:samba-common-bin smbclient:smbclient \
    minidlnad:minidlna upnpc:miniupnpc avahi-daemon:avahi-daemon cupsd:cups \
    ipptool:cups-ipp-utils lpstat:cups-client tcpdump:tcpdump ethtool:ethtool
netns_begin

TAG=zd$$
CLIENT=${TAG}c
SERVER=${TAG}s
CLIENT_LINK=${TAG}x
SERVER_LINK=${TAG}y
CLIENT_IP=10.72.0.1
SERVER_IP=10.72.0.2
netns_add "$CLIENT" "$SERVER"
netns_link "$CLIENT" "$CLIENT_LINK" "$CLIENT_IP" "$SERVER" "$SERVER_LINK" "$SERVER_IP"
# Multicast (SSDP, mDNS) leaves by the link.
ip -n "$CLIENT" route add 224.0.0.0/4 dev "$CLIENT_LINK"
ip -n "$SERVER" route add 224.0.0.0/4 dev "$SERVER_LINK"

# ---- Samba ---------------------------------------------------------------------

# samba_conf NAME LINK [GLOBAL LINE...]: a configuration whose state lives
# in WORK, bound to LINK.
samba_conf() {
    local name=$1 link=$2 dir=$WORK/samba_$1
    shift 2
    mkdir -p "$dir"/{private,lock,state,cache,pid,ncalrpc,share}
    {
        echo "[global]"
        echo "workgroup = ZOLTGROUP"
        echo "interfaces = $link"
        echo "bind interfaces only = yes"
        for option in private lock state cache pid; do
            echo "$option directory = $dir/$option"
        done | sed 's/^private directory/private dir/'
        echo "ncalrpc dir = $dir/ncalrpc"
        echo "log file = $dir/log.%m"
        echo "load printers = no"
        echo "disable spoolss = yes"
        echo "printcap name = /dev/null"
        echo "map to guest = Bad User"
        for line in "$@"; do echo "$line"; done
        echo "[public]"
        echo "path = $dir/share"
        echo "guest ok = yes"
        echo "read only = yes"
    } >"$dir/smb.conf"
    echo "$dir/smb.conf"
}

SERVER_CONF=$(samba_conf server "$SERVER_LINK" "netbios name = ZOLTSERVER" \
    "server min protocol = NT1" "local master = yes" "preferred master = yes" "os level = 65")
CLIENT_CONF=$(samba_conf client "$CLIENT_LINK" "netbios name = ZOLTCLIENT")

# nmbd first, recorded from its start: its registrations and the browse
# announcements of a local master browser.
netns_record_start "$OUT/nmb_browse.pcap" "$CLIENT" "$CLIENT_LINK" "udp port 137 or udp port 138"
netns_spawn "$SERVER" nmbd --foreground --no-process-group -s "$SERVER_CONF"
sleep 25
netns_record_stop

netns_record "$OUT/nmb_lookup.pcap" "$CLIENT" "$CLIENT_LINK" "udp port 137" \
    ip netns exec "$CLIENT" bash -c \
    "nmblookup -s '$CLIENT_CONF' -U $SERVER_IP --recursion ZOLTSERVER; nmblookup -s '$CLIENT_CONF' -A $SERVER_IP"

netns_spawn "$SERVER" smbd --foreground --no-process-group -s "$SERVER_CONF"
netns_wait_tcp "$CLIENT" "$SERVER_IP" 445 100
netns_wait_tcp "$CLIENT" "$SERVER_IP" 139 100

netns_record "$OUT/smb2_list.pcap" "$CLIENT" "$CLIENT_LINK" "tcp port 445" \
    ip netns exec "$CLIENT" smbclient -s "$CLIENT_CONF" -N -L "//$SERVER_IP"
netns_record "$OUT/smb1_list.pcap" "$CLIENT" "$CLIENT_LINK" "tcp port 445" \
    ip netns exec "$CLIENT" smbclient -s "$CLIENT_CONF" -N -L "//$SERVER_IP" \
    --option="client min protocol=NT1" -m NT1
netns_record "$OUT/smb_port139.pcap" "$CLIENT" "$CLIENT_LINK" "tcp port 139" \
    ip netns exec "$CLIENT" smbclient -s "$CLIENT_CONF" -N -L ZOLTSERVER -I "$SERVER_IP" -p 139

# ---- SSDP: minidlna, upnpc, avahi ------------------------------------------------

mkdir -p "$WORK/media" "$WORK/minidlna"
cat >"$WORK/minidlna.conf" <<EOF
media_dir=$WORK/media
db_dir=$WORK/minidlna
log_dir=$WORK/minidlna
network_interface=$SERVER_LINK
port=8200
friendly_name=zolt-media
EOF
cat >"$WORK/avahi.conf" <<EOF
[server]
host-name=zoltserver
use-ipv4=yes
use-ipv6=no
allow-interfaces=$SERVER_LINK
enable-dbus=no
[publish]
publish-workstation=yes
EOF
# avahi-daemon keeps its pid file in a fixed folder: a private one here.
mkdir -p "$WORK/avahi-run/avahi-daemon"
netns_record_start "$OUT/ssdp_minidlna.pcap" "$CLIENT" "$CLIENT_LINK" \
    "udp port 1900 or udp port 5353"
netns_spawn "$SERVER" unshare -m sh -c \
    "mount --bind '$WORK/avahi-run' /run && exec avahi-daemon --no-drop-root --no-chroot -f '$WORK/avahi.conf'" \
    >/dev/null 2>&1
netns_spawn "$SERVER" minidlnad -d -f "$WORK/minidlna.conf" -P "$WORK/minidlna/pid" \
    >/dev/null 2>&1
sleep 3
ip netns exec "$CLIENT" upnpc -m "$CLIENT_LINK" -l >/dev/null 2>&1 || true
sleep 1
netns_record_stop

# ---- IPP: cupsd and ipptool ----------------------------------------------------

CUPS=$WORK/cups
mkdir -p "$CUPS"/{spool,cache,state,log,tmp}
chmod 0755 "$CUPS" "$CUPS"/*
# cupsd refuses to start without a listener on the loopback.
cat >"$CUPS/cupsd.conf" <<EOF
Listen 127.0.0.1:631
Listen $SERVER_IP:631
Browsing No
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
EOF
cat >"$CUPS/cups-files.conf" <<EOF
ServerRoot $CUPS
RequestRoot $CUPS/spool
CacheDir $CUPS/cache
StateDir $CUPS/state
TempDir $CUPS/tmp
ErrorLog $CUPS/log/error_log
AccessLog $CUPS/log/access_log
PageLog $CUPS/log/page_log
FileDevice Yes
EOF
echo "zolt test page" >"$WORK/page.txt"
netns_spawn "$SERVER" cupsd -f -c "$CUPS/cupsd.conf" -s "$CUPS/cups-files.conf"
netns_wait_tcp "$CLIENT" "$SERVER_IP" 631 100
ip netns exec "$SERVER" lpadmin -h 127.0.0.1:631 -p zolt -E -v file:///dev/null \
    >/dev/null 2>&1 || true
TESTS=/usr/share/cups/ipptool
netns_record "$OUT/ipp_cups.pcap" "$CLIENT" "$CLIENT_LINK" "tcp port 631" \
    ip netns exec "$CLIENT" bash -c \
    "ipptool -T 5 ipp://$SERVER_IP:631/ipp/print $TESTS/get-printer-attributes.test;
     ipptool -T 5 -f '$WORK/page.txt' ipp://$SERVER_IP:631/ipp/print $TESTS/print-job.test;
     ipptool -T 5 ipp://$SERVER_IP:631/printers/zolt $TESTS/get-printer-attributes.test;
     ipptool -T 5 -f '$WORK/page.txt' ipp://$SERVER_IP:631/printers/zolt $TESTS/print-job.test"
netns_record "$OUT/ipp_lpstat.pcap" "$CLIENT" "$CLIENT_LINK" "tcp port 631" \
    ip netns exec "$CLIENT" bash -c \
    "lpstat -h $SERVER_IP:631 -p; lp -h $SERVER_IP:631 -d zolt '$WORK/page.txt'"

echo "captures written to $OUT"
