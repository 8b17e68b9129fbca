#!/bin/bash
# Re-creates the messaging fixture captures of this folder with real
# programs between two network namespaces, recorded with tcpdump on the
# client's side:
#   irc_login    the ii client logging in to ngircd with a server password
#                (PASS from -k, NICK, USER), joining a channel and sending
#                a PRIVMSG; ngircd greets with a NOTICE while it looks up
#                the client's name, which holds the registration until
#                the lookup times out (its DNS queries go nowhere)
#   irc_cap      a Python socket client registering as IRCv3 clients do
#                (CAP LS first, then PASS, NICK, USER, CAP END) with a
#                second ngircd that neither looks up nor sends notices
#   irc_numeric  the same client registering in one segment, answered by
#                ngircd's numeric replies (":irc.example.net 001 ...")
#   xmpp_login   a slixmpp client logging in to prosody (SCRAM over a
#                clear-text stream), sending presence and closing the
#                stream
# Needs root; installs ngircd, ii, prosody and python3-slixmpp when they
# are missing.
#   make_captures.sh [OUTPUT_DIR]   (default: this folder)
set -eu

HERE=$(cd "$(dirname "$0")" && pwd)
OUT=${1:-$HERE}
mkdir -p "$OUT"
. "$HERE/../../../tools/netns_capture.sh"
netns_require_root
netns_install_missing ngircd:ngircd ii:ii prosody:prosody tcpdump:tcpdump
/usr/bin/python3 -c "import slixmpp" 2>/dev/null || netns_install_packages python3-slixmpp

TAG=zm$$
CLIENT=${TAG}c
SERVER=${TAG}s
SERVER_IP=10.79.0.2

netns_begin
netns_add "$CLIENT" "$SERVER"
netns_link "$CLIENT" "${TAG}a" 10.79.0.1 "$SERVER" "${TAG}b" "$SERVER_IP"
# ngircd drops to its own user, which must reach its files here.
chmod 755 "$WORK"

# ---- IRC ----------------------------------------------------------------
cat >"$WORK/ngircd.conf" <<CONF
[Global]
    Name = irc.example.net
    Info = capture server
    Listen = $SERVER_IP
    Ports = 6667
    Password = s3cret
    MotdPhrase = "capture"
    PidFile = $WORK/ngircd.pid
[Limits]
    PingTimeout = 120
[Options]
    DNS = yes
    Ident = no
    PAM = no
    NoticeBeforeRegistration = yes
CONF
# ngircd looks up the client's name before it registers it; a default
# route to the client, which forwards nothing, lets the queries time out.
ip netns exec "$SERVER" ip route add default via 10.79.0.1
netns_spawn "$SERVER" ngircd --nodaemon --config "$WORK/ngircd.conf" >/dev/null 2>&1
netns_wait_tcp "$CLIENT" "$SERVER_IP" 6667 100

# One ii session: log in, join, say something, quit. ii takes its commands
# from the FIFOs it makes under its folder.
cat >"$WORK/irc_session.sh" <<SESSION
#!/bin/bash
set -u
IRC=$WORK/irc
IIPASS=s3cret ii -s $SERVER_IP -p 6667 -n alice -f "Alice Example" -k IIPASS -i "\$IRC" &
ii_pid=\$!
for _ in \$(seq 100); do [ -p "\$IRC/$SERVER_IP/in" ] && break; sleep 0.1; done
for _ in \$(seq 100); do grep -q " 376 \| 422 " "\$IRC/$SERVER_IP/out" 2>/dev/null && break; sleep 0.1; done
echo "/j #capture" >"\$IRC/$SERVER_IP/in"
for _ in \$(seq 100); do [ -p "\$IRC/$SERVER_IP/#capture/in" ] && break; sleep 0.1; done
sleep 0.3
echo "hello from ii" >"\$IRC/$SERVER_IP/#capture/in"
sleep 0.3
echo "/q bye" >"\$IRC/$SERVER_IP/in"
for _ in \$(seq 30); do kill -0 \$ii_pid 2>/dev/null || break; sleep 0.1; done
kill \$ii_pid 2>/dev/null || true
wait \$ii_pid 2>/dev/null || true
SESSION
netns_record "$OUT/irc_login.pcap" "$CLIENT" "${TAG}a" "tcp port 6667" \
    ip netns exec "$CLIENT" bash "$WORK/irc_session.sh"

# A second ngircd without the look-up and its notices, so that its first
# lines are numeric replies; the client is a Python socket client that
# registers as IRCv3 clients do (CAP LS first) or in one segment.
sed -e "s/Ports = 6667/Ports = 6668/" -e "s/DNS = yes/DNS = no/" \
    -e "s/NoticeBeforeRegistration = yes/NoticeBeforeRegistration = no/" \
    -e "s|ngircd.pid|ngircd-quiet.pid|" "$WORK/ngircd.conf" >"$WORK/ngircd-quiet.conf"
netns_spawn "$SERVER" ngircd --nodaemon --config "$WORK/ngircd-quiet.conf" >/dev/null 2>&1
netns_wait_tcp "$CLIENT" "$SERVER_IP" 6668 100
cat >"$WORK/irc_client.py" <<CLIENT
import socket, sys, time

def read(conn, until):
    data = b""
    end = time.time() + 5
    while until not in data and time.time() < end:
        conn.settimeout(max(0.1, end - time.time()))
        try:
            chunk = conn.recv(4096)
        except socket.timeout:
            break
        if not chunk:
            break
        data += chunk
    return data

conn = socket.create_connection(("$SERVER_IP", 6668))
if sys.argv[1] == "cap":
    conn.sendall(b"CAP LS 302\r\n")
    read(conn, b"CAP * LS")
    conn.sendall(b"PASS s3cret\r\n")
    conn.sendall(b"NICK bob\r\n")
    conn.sendall(b"USER bob 0 * :Bob Example\r\n")
    conn.sendall(b"CAP END\r\n")
else:
    conn.sendall(b"PASS s3cret\r\nNICK carol\r\nUSER carol 0 * :Carol Example\r\n")
read(conn, b" 376 ")
conn.sendall(b"JOIN #capture\r\n")
read(conn, b" 366 ")
conn.sendall(b"QUIT :bye\r\n")
read(conn, b"ERROR")
conn.close()
CLIENT
for mode in cap numeric; do
    netns_record "$OUT/irc_$mode.pcap" "$CLIENT" "${TAG}a" "tcp port 6668" \
        ip netns exec "$CLIENT" timeout 20 /usr/bin/python3 "$WORK/irc_client.py" "$mode"
done

# ---- XMPP ---------------------------------------------------------------
mkdir -p "$WORK/prosody"
# Prosody stays root here: it runs in a namespace of its own for seconds.
cat >"$WORK/prosody.cfg.lua" <<CONF
run_as_root = true
pidfile = "$WORK/prosody/prosody.pid"
data_path = "$WORK/prosody"
interfaces = { "$SERVER_IP" }
c2s_ports = { 5222 }
s2s_ports = { }
component_ports = { }
http_ports = { }
https_ports = { }
c2s_require_encryption = false
allow_unencrypted_plain_auth = true
authentication = "internal_hashed"
modules_enabled = { "roster", "saslauth", "disco", "ping", "presence" }
modules_disabled = { "tls", "s2s" }
log = { info = "$WORK/prosody/prosody.log" }
VirtualHost "example.net"
CONF
prosodyctl --config "$WORK/prosody.cfg.lua" register alice example.net s3cret >/dev/null
netns_spawn "$SERVER" prosody --config "$WORK/prosody.cfg.lua" -F >/dev/null 2>&1
netns_wait_tcp "$CLIENT" "$SERVER_IP" 5222 100

cat >"$WORK/xmpp_client.py" <<CLIENT
import asyncio
import slixmpp

class Client(slixmpp.ClientXMPP):
    def __init__(self):
        super().__init__("alice@example.net/capture", "s3cret")
        self.add_event_handler("session_start", self.start)
        self.add_event_handler("failed_auth", lambda _: self.disconnect())

    async def start(self, _):
        self.send_presence(pstatus="capture")
        await asyncio.sleep(0.5)
        self.disconnect()

client = Client()
client.connect(("$SERVER_IP", 5222), force_starttls=False, disable_starttls=True)
client.loop.run_until_complete(asyncio.wait_for(client.disconnected, 15))
CLIENT
netns_record "$OUT/xmpp_login.pcap" "$CLIENT" "${TAG}a" "tcp port 5222" \
    ip netns exec "$CLIENT" timeout 20 /usr/bin/python3 "$WORK/xmpp_client.py"

for name in irc_login irc_cap irc_numeric xmpp_login; do
    [ -s "$OUT/$name.pcap" ] || { echo "no capture $name" >&2; exit 1; }
done
echo "captures written to $OUT"
