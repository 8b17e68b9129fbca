#!/bin/bash
# Re-creates the captures of this folder with Debian's programs between two
# network namespaces joined by a veth link, recorded with tcpdump on the
# client's side:
#   tftp_hpa             tftp-hpa fetching a 1,500-byte file from tftpd-hpa
#                        (the request flow, then the DATA/ACK flow from the
#                        server's new port)
#   tftp_atftp_blksize   atftp --option "blksize 1024" fetching the same
#                        file (the request with its option; the OACK flow)
#   tftp_curl_blksize    curl --tftp-blksize 1024 fetching the same file
#                        (tsize, blksize and timeout; the OACK flow)
#   tftp_atftp_options   atftp asking for timeout, tsize and windowsize
#   git_clone            git clone git:// from git daemon
#   whois                whois -h against a listener on port 43
#   nntp_mode_reader     a line client's "MODE READER" and "QUIT" to inn2's
#                        nnrpd
#   z3950_yaz            yaz-client at yaz-ztest: init, then three finds
#   dicom_echo           dcmtk's echoscu at storescp (association, C-ECHO)
#   websocket            a python3-websockets client and server, one echo
#   soap_curl            curl posting a SOAP 1.1 envelope with SOAPAction
#   hl7_http_curl        curl posting an HL7 v2 message as
#                        x-application/hl7-v2+er7
#   hl7_mllp             python3-hl7's mllp_send sending the same message
#                        over MLLP to a listener that acknowledges it
#   mpegts_ffmpeg        ffmpeg streaming one second of MPEG-TS over UDP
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
# inn2's installation stops when the machine's name has no domain: give
# its configuration one (the news server's own name is not used here).
if [ ! -x /usr/lib/news/bin/nnrpd ] && [ -f /etc/news/inn.conf ] &&
    ! grep -q '^domain:' /etc/news/inn.conf; then
    echo "domain: example.net" >>/etc/news/inn.conf
fi
netns_install_missing in.tftpd:tftpd-hpa tftp:tftp-hpa atftp:atftp whois:whois \
    yaz-ztest:yaz yaz-client:yaz storescp:dcmtk echoscu:dcmtk ffmpeg:ffmpeg curl:curl \
    mllp_send:python3-hl7 \
    socat:socat git:git tcpdump:tcpdump
if [ ! -x /usr/lib/news/bin/nnrpd ]; then
    netns_install_packages inn2 || true
    grep -q '^domain:' /etc/news/inn.conf 2>/dev/null ||
        echo "domain: example.net" >>/etc/news/inn.conf
    flock /tmp/apt.lock dpkg --configure -a >/dev/null
fi
[ -x /usr/lib/news/bin/nnrpd ] || { echo "SKIP: inn2's nnrpd is not installed"; exit 77; }
/usr/bin/python3 -c 'import websockets' 2>/dev/null || netns_install_packages python3-websockets

TAG=za$$
CLIENT=${TAG}c
SERVER=${TAG}s
CLIENT_IP=10.75.1.1
SERVER_IP=10.75.1.2
CLIENT_LINK=${TAG}a

netns_begin
netns_add "$CLIENT" "$SERVER"
netns_link "$CLIENT" "$CLIENT_LINK" "$CLIENT_IP" "$SERVER" "${TAG}b" "$SERVER_IP"
in_client() { ip netns exec "$CLIENT" "$@"; }

# ---- TFTP --------------------------------------------------------------------------

mkdir -p "$WORK/tftp" "$WORK/fetched"
head -c 1500 /dev/zero | tr '\0' 'z' >"$WORK/tftp/hello.txt"
chmod -R a+rX "$WORK/tftp"
netns_spawn "$SERVER" in.tftpd -L -u root -a "$SERVER_IP:69" -s "$WORK/tftp"
sleep 1
netns_record "$OUT/tftp_hpa.pcap" "$CLIENT" "$CLIENT_LINK" "udp" \
    in_client timeout 10 tftp -m octet "$SERVER_IP" -c get hello.txt "$WORK/fetched/hpa.txt"
netns_record "$OUT/tftp_atftp_blksize.pcap" "$CLIENT" "$CLIENT_LINK" "udp" \
    in_client timeout 10 atftp --option "blksize 1024" --get -r hello.txt \
    -l "$WORK/fetched/atftp.txt" "$SERVER_IP" 69
netns_record "$OUT/tftp_curl_blksize.pcap" "$CLIENT" "$CLIENT_LINK" "udp" \
    in_client timeout 10 curl -s --tftp-blksize 1024 -o "$WORK/fetched/curl.txt" \
    "tftp://$SERVER_IP/hello.txt"
netns_record "$OUT/tftp_atftp_options.pcap" "$CLIENT" "$CLIENT_LINK" "udp" \
    in_client timeout 10 atftp --option "timeout 3" --option "tsize" --option "windowsize 4" \
    --get -r hello.txt -l "$WORK/fetched/atftp-options.txt" "$SERVER_IP" 69
netns_stop "$NETNS_LAST_PID"

# ---- Git ---------------------------------------------------------------------------

git init -q --bare --initial-branch=master "$WORK/git/project.git"
git init -q "$WORK/source"
git -C "$WORK/source" -c user.name=zolt -c user.email=zolt@example.net commit -q \
    --allow-empty -m "first"
git -C "$WORK/source" push -q "$WORK/git/project.git" HEAD:refs/heads/master
netns_spawn "$SERVER" git daemon --base-path="$WORK/git" --export-all --reuseaddr \
    --listen="$SERVER_IP" --port=9418 "$WORK/git"
netns_wait_tcp "$CLIENT" "$SERVER_IP" 9418
netns_record "$OUT/git_clone.pcap" "$CLIENT" "$CLIENT_LINK" "tcp port 9418" \
    in_client timeout 20 git clone -q "git://$SERVER_IP/project.git" "$WORK/clone"
netns_stop "$NETNS_LAST_PID"

# ---- Whois -------------------------------------------------------------------------

# The listener answers one query line with a registry-style record.
cat >"$WORK/whois-answer" <<'SH'
#!/bin/sh
read -r query
printf 'Domain Name: %s\r\nRegistrar: Example Registrar\r\n' "$query"
SH
chmod +x "$WORK/whois-answer"
netns_spawn "$SERVER" socat "TCP-LISTEN:43,bind=$SERVER_IP,reuseaddr,fork" "EXEC:$WORK/whois-answer"
netns_wait_tcp "$CLIENT" "$SERVER_IP" 43
netns_record "$OUT/whois.pcap" "$CLIENT" "$CLIENT_LINK" "tcp port 43" \
    in_client timeout 10 whois -h "$SERVER_IP" example.com
netns_stop "$NETNS_LAST_PID"

# ---- NNTP --------------------------------------------------------------------------

# nnrpd with a configuration of its own: every reader admitted, no load
# limit (builds load the machine), history and overview in the scratch
# folder.
mkdir -p "$WORK/news/etc" "$WORK/news/db" "$WORK/news/overview" "$WORK/news/spool"
cp -r /etc/news/. "$WORK/news/etc/"
sed -e "s|^pathetc:.*|pathetc: $WORK/news/etc|" -e "s|^pathdb:.*|pathdb: $WORK/news/db|" \
    -e "s|^pathoverview:.*|pathoverview: $WORK/news/overview|" \
    -e "s|^patharticles:.*|patharticles: $WORK/news/spool|" \
    -e '/^nnrpdloadlimit:/d' /etc/news/inn.conf >"$WORK/news/inn.conf"
echo "nnrpdloadlimit: 0" >>"$WORK/news/inn.conf"
grep -q '^domain:' "$WORK/news/inn.conf" || echo "domain: example.net" >>"$WORK/news/inn.conf"
cat >"$WORK/news/etc/readers.conf" <<'CONF'
auth "everyone" {
    hosts: "*"
    default: "<reader>"
}
access "everyone" {
    users: "<reader>"
    newsgroups: "*"
    access: R
}
CONF
cp /var/lib/news/active "$WORK/news/db/active" 2>/dev/null || echo "junk 0000000000 0000000001 y" >"$WORK/news/db/active"
touch "$WORK/news/db/history"
# makehistory runs as the news user, which must reach its folders.
chmod a+x "$WORK"
chown -R news:news "$WORK/news"
INNCONF="$WORK/news/inn.conf" /usr/lib/news/bin/makehistory -O -x >/dev/null 2>&1 || true
netns_spawn "$SERVER" env INNCONF="$WORK/news/inn.conf" /usr/lib/news/bin/nnrpd -D -f \
    -b "$SERVER_IP" -p 119
netns_wait_tcp "$CLIENT" "$SERVER_IP" 119
nntp_client() {
    in_client /usr/bin/python3 - "$SERVER_IP" <<'PY'
import socket, sys
with socket.create_connection((sys.argv[1], 119), timeout=5) as s:
    reader = s.makefile("rb")
    print(reader.readline())
    s.sendall(b"MODE READER\r\n")
    print(reader.readline())
    s.sendall(b"QUIT\r\n")
    print(reader.readline())
PY
}
netns_record "$OUT/nntp_mode_reader.pcap" "$CLIENT" "$CLIENT_LINK" "tcp port 119" nntp_client
netns_stop "$NETNS_LAST_PID"

# ---- Z39.50 ------------------------------------------------------------------------

# Three searches: yaz-ztest's init and search responses carry fewer inner
# elements than the dissector counts, so the client's requests make up the
# qualifying packets.
printf 'open tcp:%s:210\nfind computer\nfind water\nfind house\nquit\n' "$SERVER_IP" \
    >"$WORK/yaz-commands"
netns_spawn "$SERVER" yaz-ztest -l "$WORK/yaz.log" "tcp:$SERVER_IP:210"
netns_wait_tcp "$CLIENT" "$SERVER_IP" 210
netns_record "$OUT/z3950_yaz.pcap" "$CLIENT" "$CLIENT_LINK" "tcp port 210" \
    in_client timeout 10 yaz-client -f "$WORK/yaz-commands" </dev/null
netns_stop "$NETNS_LAST_PID"

# ---- DICOM -------------------------------------------------------------------------

mkdir -p "$WORK/dicom"
netns_spawn "$SERVER" storescp -od "$WORK/dicom" 104
netns_wait_tcp "$CLIENT" "$SERVER_IP" 104
netns_record "$OUT/dicom_echo.pcap" "$CLIENT" "$CLIENT_LINK" "tcp port 104" \
    in_client timeout 10 echoscu "$SERVER_IP" 104
netns_stop "$NETNS_LAST_PID"

# ---- WebSocket ---------------------------------------------------------------------

netns_spawn "$SERVER" /usr/bin/python3 -c "
import asyncio, websockets
async def echo(socket):
    async for message in socket:
        await socket.send(message)
async def main():
    async with websockets.serve(echo, '$SERVER_IP', 8765):
        await asyncio.Future()
asyncio.run(main())
"
netns_wait_tcp "$CLIENT" "$SERVER_IP" 8765
netns_record "$OUT/websocket.pcap" "$CLIENT" "$CLIENT_LINK" "tcp port 8765" \
    in_client timeout 10 /usr/bin/python3 -c "
import asyncio, websockets
async def main():
    async with websockets.connect('ws://$SERVER_IP:8765/echo') as socket:
        await socket.send('hello')
        print(await socket.recv())
asyncio.run(main())
"
netns_stop "$NETNS_LAST_PID"

# ---- SOAP and HL7 over HTTP --------------------------------------------------------

netns_spawn "$SERVER" /usr/bin/python3 -c "
from http.server import BaseHTTPRequestHandler, HTTPServer
class Answer(BaseHTTPRequestHandler):
    def do_POST(self):
        self.rfile.read(int(self.headers.get('Content-Length', 0)))
        body = b'<?xml version=\"1.0\"?><ok/>'
        self.send_response(200)
        self.send_header('Content-Type', 'text/xml')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
HTTPServer(('$SERVER_IP', 8080), Answer).serve_forever()
"
netns_wait_tcp "$CLIENT" "$SERVER_IP" 8080
cat >"$WORK/envelope.xml" <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/">
  <soap:Body><GetPrice xmlns="urn:example:stock"><Item>Apples</Item></GetPrice></soap:Body>
</soap:Envelope>
XML
printf 'MSH|^~\\&|ADT1|GOOD HEALTH HOSPITAL|GHH LAB|GOOD HEALTH HOSPITAL|198808181126||ADT^A01^ADT_A01|MSG00001|P|2.5\rPID|1||PATID1234^^^GOOD HEALTH HOSPITAL^MR||EVERYMAN^ADAM^A^III||19610615|M\r' \
    >"$WORK/message.hl7"
netns_record "$OUT/soap_curl.pcap" "$CLIENT" "$CLIENT_LINK" "tcp port 8080" \
    in_client curl -s -m 10 -H 'Content-Type: text/xml; charset=utf-8' \
    -H 'SOAPAction: "urn:example:stock#GetPrice"' --data-binary "@$WORK/envelope.xml" \
    "http://$SERVER_IP:8080/stock"
netns_record "$OUT/hl7_http_curl.pcap" "$CLIENT" "$CLIENT_LINK" "tcp port 8080" \
    in_client curl -s -m 10 -H 'Content-Type: x-application/hl7-v2+er7' \
    --data-binary "@$WORK/message.hl7" "http://$SERVER_IP:8080/hl7"
netns_stop "$NETNS_LAST_PID"

# ---- HL7 over MLLP -----------------------------------------------------------------

# python3-hl7's mllp_send frames the message; the listener answers with an
# MLLP-framed acknowledgement, which mllp_send waits for.
cat >"$WORK/mllp-answer" <<'SH'
#!/bin/sh
head -c 1 >/dev/null
printf '\013MSH|^~\\&|GHH LAB|GOOD HEALTH HOSPITAL|ADT1|GOOD HEALTH HOSPITAL|198808181127||ACK^A01^ACK|ACK00001|P|2.5\rMSA|AA|MSG00001\r\034\r'
sleep 1
SH
chmod +x "$WORK/mllp-answer"
# mllp_send reads its file as an MLLP stream: the message between 0B and 1C 0D.
{ printf '\013'; cat "$WORK/message.hl7"; printf '\034\r'; } >"$WORK/message.mllp"
netns_spawn "$SERVER" socat "TCP-LISTEN:2575,bind=$SERVER_IP,reuseaddr,fork" "EXEC:$WORK/mllp-answer"
netns_wait_tcp "$CLIENT" "$SERVER_IP" 2575
netns_record "$OUT/hl7_mllp.pcap" "$CLIENT" "$CLIENT_LINK" "tcp port 2575" \
    in_client timeout 10 mllp_send -q -p 2575 -f "$WORK/message.mllp" "$SERVER_IP"
netns_stop "$NETNS_LAST_PID"

# ---- MPEG-TS -----------------------------------------------------------------------

netns_record "$OUT/mpegts_ffmpeg.pcap" "$CLIENT" "$CLIENT_LINK" "udp port 1234" \
    in_client timeout 20 ffmpeg -nostdin -loglevel error -re -f lavfi \
    -i testsrc=duration=1:size=160x120:rate=10 -c:v mpeg2video -f mpegts \
    "udp://$SERVER_IP:1234?pkt_size=1316"
