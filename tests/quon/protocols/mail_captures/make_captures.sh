#!/bin/bash
# Re-creates the mail fixture captures of this folder with real programs
# between two network namespaces, recorded with tcpdump on the client's
# side. The server namespace runs dovecot (IMAP on 143, POP3 on 110, clear-
# text logins allowed, STARTTLS and STLS with a test certificate) and
# aiosmtpd (smtp_server.py: SMTP on 25 with AUTH PLAIN and LOGIN and
# STARTTLS); the clients are curl and swaks:
#   imap_login, pop_user                      Python's imaplib and poplib:
#                                             LOGIN, and USER and PASS (curl
#                                             7.88 prefers SASL)
#   imap_plain, imap_starttls                 curl imap:// with AUTH=PLAIN,
#                                             with --ssl-reqd
#   pop_plain, pop_stls                       curl pop3:// likewise
#   smtp_plain, smtp_login, smtp_starttls     curl smtp:// with AUTH=PLAIN,
#                                             AUTH=LOGIN, --ssl-reqd
#   swaks_plain, swaks_login, swaks_tls       swaks --auth PLAIN, --auth
#                                             LOGIN, --tls (with AUTH)
# The clients name the server mail.example.test, so that the TLS hellos
# after an upgrade carry it; curl's upgrades stop at TLS 1.2, so that the
# server's certificate crosses in clear. Needs root; installs dovecot, aiosmtpd and
# swaks when they are missing, and skips (77) when it cannot.
#   make_captures.sh [OUTPUT_DIR]   (default: this folder)
set -eu

HERE=$(cd "$(dirname "$0")" && pwd)
OUT=${1:-$HERE}
mkdir -p "$OUT"
# shellcheck source=../../../tools/netns_capture.sh
. "$HERE/../../../tools/netns_capture.sh"
netns_require_root
for program in curl openssl tcpdump; do
    command -v "$program" >/dev/null || { echo "SKIP: $program missing" >&2; exit 77; }
done
if ! command -v dovecot >/dev/null || ! command -v swaks >/dev/null ||
    ! /usr/bin/python3 -c "import aiosmtpd" 2>/dev/null ||
    ! perl -MNet::SSLeay -e 1 2>/dev/null; then
    netns_install_packages dovecot-imapd dovecot-pop3d python3-aiosmtpd swaks libnet-ssleay-perl
fi

HOST=mail.example.test
USER_NAME=alice
# The password is looked for in the probe's records by the replay test.
PASSWORD=Zq7-pass-53
netns_begin
chmod 755 "$WORK"
CLIENT=zm$$c
SERVER=zm$$s
CLIENT_IF=zm$$a
SERVER_IF=zm$$b
CLIENT_IP=10.78.0.1
SERVER_IP=10.78.0.2
netns_add "$CLIENT" "$SERVER"
netns_link "$CLIENT" "$CLIENT_IF" "$CLIENT_IP" "$SERVER" "$SERVER_IF" "$SERVER_IP"

# capture FILE FILTER COMMAND...: COMMAND in the client's namespace,
# recorded into FILE.
capture() {
    local file=$1 filter=$2
    shift 2
    netns_record_start "$file" "$CLIENT" "$CLIENT_IF" "$filter"
    ip netns exec "$CLIENT" "$@" || echo "$(basename "$file"): client failed: $*" >&2
    netns_record_stop
}

openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=$HOST" \
    -addext "subjectAltName=DNS:$HOST" -keyout "$WORK/server.key" -out "$WORK/server.pem" \
    2>/dev/null
openssl genpkey -genparam -algorithm DH -pkeyopt group:ffdhe2048 -out "$WORK/dh.pem" 2>/dev/null

mkdir -p "$WORK/run" "$WORK/home"
chmod 777 "$WORK/home"
printf '%s:{PLAIN}%s\n' "$USER_NAME" "$PASSWORD" >"$WORK/users"
cat >"$WORK/dovecot.conf" <<CONF
base_dir = $WORK/run
state_dir = $WORK/run
log_path = $WORK/dovecot.log
protocols = imap pop3
listen = $SERVER_IP
ssl = yes
ssl_cert = <$WORK/server.pem
ssl_key = <$WORK/server.key
ssl_dh = <$WORK/dh.pem
disable_plaintext_auth = no
auth_mechanisms = plain login
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u $WORK/users
}
userdb {
  driver = static
  args = uid=nobody gid=nogroup home=$WORK/home/%u
}
mail_location = maildir:~/Maildir
pop3_uidl_format = %08Xu%08Xv
service imap-login {
  inet_listener imaps {
    port = 0
  }
}
service pop3-login {
  inet_listener pop3s {
    port = 0
  }
}
CONF

# Both servers run in the server namespace only, and go with it.
netns_spawn "$SERVER" dovecot -F -c "$WORK/dovecot.conf" >>"$WORK/dovecot.out" 2>&1
netns_spawn "$SERVER" /usr/bin/python3 "$HERE/smtp_server.py" "$SERVER_IP" "$HOST" \
    "$USER_NAME" "$PASSWORD" "$WORK/server.pem" "$WORK/server.key" >>"$WORK/smtp.out" 2>&1
for port in 143 110 25; do
    netns_wait_tcp "$CLIENT" "$SERVER_IP" "$port" 100
done

printf 'From: a@example.test\r\nTo: b@example.test\r\nSubject: t\r\n\r\nhello\r\n' \
    >"$WORK/message.txt"
CURL=(curl -s -S --max-time 20 -k --resolve "$HOST:143:$SERVER_IP" --resolve "$HOST:110:$SERVER_IP"
      --resolve "$HOST:25:$SERVER_IP" -u "$USER_NAME:$PASSWORD")
SEND=(--mail-from a@example.test --mail-rcpt b@example.test -T "$WORK/message.txt")
SWAKS=(swaks --silent 2 --server "$SERVER_IP" --port 25 --ehlo client.example.test
       --from a@example.test --to b@example.test --auth-user "$USER_NAME"
       --auth-password "$PASSWORD")

capture "$OUT/imap_login.pcap" "tcp port 143" /usr/bin/python3 -c "
import imaplib
with imaplib.IMAP4('$SERVER_IP') as imap:
    imap.login('$USER_NAME', '$PASSWORD')
    imap.select('INBOX')
"
capture "$OUT/imap_plain.pcap" "tcp port 143" \
    "${CURL[@]}" --login-options AUTH=PLAIN "imap://$HOST/INBOX"
capture "$OUT/imap_starttls.pcap" "tcp port 143" \
    "${CURL[@]}" --ssl-reqd --tls-max 1.2 "imap://$HOST/INBOX"
capture "$OUT/pop_user.pcap" "tcp port 110" /usr/bin/python3 -c "
import poplib
pop = poplib.POP3('$SERVER_IP')
pop.user('$USER_NAME')
pop.pass_('$PASSWORD')
pop.stat()
pop.quit()
"
capture "$OUT/pop_plain.pcap" "tcp port 110" \
    "${CURL[@]}" --login-options AUTH=PLAIN "pop3://$HOST/"
capture "$OUT/pop_stls.pcap" "tcp port 110" \
    "${CURL[@]}" --ssl-reqd --tls-max 1.2 "pop3://$HOST/"
capture "$OUT/smtp_plain.pcap" "tcp port 25" \
    "${CURL[@]}" --login-options AUTH=PLAIN "${SEND[@]}" "smtp://$HOST/client.example.test"
capture "$OUT/smtp_login.pcap" "tcp port 25" \
    "${CURL[@]}" --login-options AUTH=LOGIN "${SEND[@]}" "smtp://$HOST/client.example.test"
capture "$OUT/smtp_starttls.pcap" "tcp port 25" \
    "${CURL[@]}" --ssl-reqd --tls-max 1.2 "${SEND[@]}" "smtp://$HOST/client.example.test"
capture "$OUT/swaks_plain.pcap" "tcp port 25" "${SWAKS[@]}" --auth PLAIN
capture "$OUT/swaks_login.pcap" "tcp port 25" "${SWAKS[@]}" --auth LOGIN
capture "$OUT/swaks_tls.pcap" "tcp port 25" \
    "${SWAKS[@]}" --auth PLAIN --tls --tls-sni "$HOST"

for name in imap_login imap_plain imap_starttls pop_user pop_plain pop_stls smtp_plain \
    smtp_login smtp_starttls swaks_plain swaks_login swaks_tls; do
    [ -s "$OUT/$name.pcap" ] || { echo "no capture $name" >&2; exit 1; }
done
echo "captures written to $OUT"
