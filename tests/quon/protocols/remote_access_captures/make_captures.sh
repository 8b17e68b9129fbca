#!/bin/bash
# Re-creates the remote-access fixture captures of this folder with real
# programs, each pair between two network namespaces and recorded with
# tcpdump on the client's side of the link. Needs root; the programs are
# installed when missing, and the script skips (77) when they cannot be.
#   make_captures.sh [OUTPUT_DIR]   (default: this folder)
set -eu

HERE=$(cd "$(dirname "$0")" && pwd)
OUT=${1:-$HERE}
# shellcheck source=../../../tools/netns_capture.sh
. "$HERE/../../../tools/netns_capture.sh"
netns_require_root

PACKAGES="xrdp freerdp2-x11 xvfb tigervnc-standalone-server tigervnc-viewer rsh-redone-server
    rsh-redone-client openbsd-inetd inetutils-telnetd inetutils-telnet expect x11-utils xauth
    tcpdump"
missing=""
for package in $PACKAGES; do
    dpkg-query -W -f '${Status}' "$package" 2>/dev/null | grep -q "ok installed" ||
        missing="$missing $package"
done
# shellcheck disable=SC2086
[ -z "$missing" ] || netns_install_packages $missing
[ -z "${INSTALL_ONLY:-}" ] || exit 0
mkdir -p "$OUT"

TAG=zr$$
CLIENT=${TAG}c
SERVER=${TAG}s
CLIENT_IP=10.79.0.1
SERVER_IP=10.79.0.2
# Not under /tmp: both sides mount a private /tmp of their own.
WORK=$(mktemp -d /var/tmp/zolt-remote-access.XXXXXX)
chmod 755 "$WORK"
# The login of the RSH and Telnet captures: an account that exists only
# inside the server's mount namespace, with a password typed by expect.
USER_NAME=zoltuser
USER_PASSWORD=s3cret-Pa55
COOKIE=00112233445566778899aabbccddeeff

cleanup() {
    for pid in $(jobs -p); do kill -- -"$pid" 2>/dev/null || kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    ip netns del "$CLIENT" 2>/dev/null || true
    ip netns del "$SERVER" 2>/dev/null || true
    [ -n "${KEEP_WORK:-}" ] && echo "logs kept in $WORK" >&2 || rm -rf "$WORK"
}
trap cleanup EXIT

netns_add "$CLIENT" "$SERVER"
netns_link "$CLIENT" "${TAG}a" "$CLIENT_IP" "$SERVER" "${TAG}b" "$SERVER_IP"

# The server side's private view of the system: the account, host names
# for both ends (no resolver is reachable), a host name of its own, and
# private /tmp and /run/xrdp so that its X servers and xrdp share nothing
# with the host's.
mkdir -p "$WORK/home" "$WORK/etc"
cp /etc/passwd /etc/shadow /etc/group /etc/hosts "$WORK/etc/"
echo "$USER_NAME:x:4242:4242::$WORK/home:/bin/sh" >>"$WORK/etc/passwd"
echo "$USER_NAME:$(openssl passwd -6 "$USER_PASSWORD"):19000:0:99999:7:::" >>"$WORK/etc/shadow"
echo "$USER_NAME:x:4242:" >>"$WORK/etc/group"
printf '%s zoltclient\n%s zoltserver\n' "$CLIENT_IP" "$SERVER_IP" >>"$WORK/etc/hosts"
echo "$CLIENT_IP root" >"$WORK/home/.rhosts"
chown -R 4242:4242 "$WORK/home"
chmod 600 "$WORK/home/.rhosts"
cat >"$WORK/inetd.conf" <<CONF
shell stream tcp nowait root /usr/sbin/in.rshd in.rshd
telnet stream tcp nowait root /usr/sbin/telnetd telnetd
CONF
cat >"$WORK/server-view.sh" <<VIEW
for file in passwd shadow group hosts; do mount --bind "$WORK/etc/\$file" "/etc/\$file"; done
mount -t tmpfs tmpfs /tmp
mkdir -p /run/xrdp
mount -t tmpfs tmpfs /run/xrdp
mkdir -p /run/xrdp/sockdir
hostname zoltserver
VIEW

# in_server COMMAND: runs COMMAND in the server's namespaces.
in_server() {
    ip netns exec "$SERVER" unshare -m -u bash -c ". $WORK/server-view.sh; $1"
}
# in_client COMMAND: the same on the client's side, with a private /tmp
# for its X servers.
in_client() {
    ip netns exec "$CLIENT" unshare -m bash -c "mount -t tmpfs tmpfs /tmp; $1"
}
export -f in_server in_client
export WORK SERVER CLIENT

# capture NAME FILTER SERVER-COMMAND CLIENT-COMMAND: starts the server,
# records the client's run into NAME.pcap (the packets that FILTER
# selects), stops the server.
capture() {
    local name=$1 filter=$2 server=$3 client=$4
    netns_record_start "$OUT/$name.pcap" "$CLIENT" "${TAG}a" "$filter"
    local serving=""
    if [ -n "$server" ]; then
        # The server runs in a process group of its own, so that stopping
        # it stops whatever it started.
        setsid bash -c 'in_server "$1"' _ "$server" >>"$WORK/$name.server.log" 2>&1 &
        serving=$!
        sleep 2
    fi
    in_client "$client" >>"$WORK/$name.client.log" 2>&1 || echo "client of $name failed" >&2
    sleep 0.5
    if [ -n "$serving" ]; then
        kill -- -"$serving" 2>/dev/null || true
        wait "$serving" 2>/dev/null || true
    fi
    netns_record_stop
}

# RDP: xfreerdp against xrdp; the client asks for TLS and the TLS
# handshake follows. The first 80 packets are kept: the session's screen
# updates that come after them show nothing more.
cp /etc/xrdp/xrdp.ini "$WORK/xrdp.ini"
capture rdp "host $SERVER_IP and tcp port 3389" \
    "exec xrdp --nodaemon --config $WORK/xrdp.ini" \
    "timeout 8 xvfb-run -a xfreerdp /v:$SERVER_IP /u:$USER_NAME /p:x /cert:ignore || true"
tcpdump -r "$OUT/rdp.pcap" -c 80 -w "$WORK/rdp.pcap" 2>/dev/null
mv "$WORK/rdp.pcap" "$OUT/rdp.pcap"

# VNC: xtigervncviewer against Xvnc, up to the security handshake.
capture vnc "host $SERVER_IP and tcp port 5901" \
    "exec Xvnc :1 -SecurityTypes None -localhost=0 -rfbport 5901 -nolisten unix" \
    "timeout 5 xvfb-run -a xtigervncviewer -SecurityTypes None $SERVER_IP:1 || true"

# RSH: rsh-redone's client runs ls as the account, rshd under inetd.
capture rsh "host $SERVER_IP" \
    "exec /usr/sbin/inetd -d $WORK/inetd.conf" \
    "rsh -l $USER_NAME $SERVER_IP ls -a"

# Telnet: a login typed by expect one key at a time, then exit.
cat >"$WORK/login.exp" <<EXP
set timeout 20
spawn telnet $SERVER_IP
expect "login: "
sleep 0.3
foreach key [split "$USER_NAME" ""] { send -- \$key; sleep 0.1 }
send "\r"
expect "assword: "
sleep 0.3
foreach key [split "$USER_PASSWORD" ""] { send -- \$key; sleep 0.1 }
send "\r"
expect "\\\\$ "
send "exit\r"
expect eof
EXP
capture telnet "host $SERVER_IP and tcp port 23" \
    "exec /usr/sbin/inetd -d $WORK/inetd.conf" \
    "expect $WORK/login.exp"

# X11: xdpyinfo over TCP to Xvfb with an MIT-MAGIC-COOKIE-1.
capture x11 "host $SERVER_IP and tcp port 6003" \
    "xauth -f $WORK/server.xauth add :3 MIT-MAGIC-COOKIE-1 $COOKIE &&
     exec Xvfb :3 -listen tcp -nolisten unix -auth $WORK/server.xauth" \
    "xauth -f $WORK/client.xauth add $SERVER_IP:3 MIT-MAGIC-COOKIE-1 $COOKIE &&
     XAUTHORITY=$WORK/client.xauth xdpyinfo -display $SERVER_IP:3 >/dev/null"

# XDMCP: Xvfb asks the server's address for a login session; nobody
# answers, so it repeats its Query.
capture xdmcp "host $SERVER_IP and udp port 177" "" \
    "timeout 4 Xvfb :7 -query $SERVER_IP -once || true"

for name in rdp vnc rsh telnet x11 xdmcp; do
    [ -s "$OUT/$name.pcap" ] || { echo "no capture $name" >&2; exit 1; }
done
echo "captures written to $OUT"
