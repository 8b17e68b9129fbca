#!/bin/bash
# Re-creates the FTP fixture captures of this folder with real programs
# between two network namespaces, recorded with tcpdump on the client's
# side. The server namespace runs vsftpd (local logins of an account that
# exists only in the server's mount namespace, AUTH TLS with a test
# certificate, active-mode data from port 20); the client is curl:
#   ftp_png        passive RETR of a PNG image (EPSV)
#   ftp_listing    a directory listing (EPSV, LIST)
#   ftp_wrong_pass a wrong password, answered by 530
#   ftp_auth_tls   --ssl-reqd: AUTH, 234, then TLS 1.2 (the server's
#                  certificate crosses in clear), data connections in TLS
#   ftp_active     -P -: PORT, a plain-text file sent from port 20
#   ftp_exe        passive RETR of a Windows executable ("MZ" DOS header)
#   ftp_lftp_tls   lftp with ftp:ssl-force: FEAT first (vsftpd answers it a
#                  segment per line), then AUTH TLS
# Needs root; installs vsftpd and lftp when they are missing, and skips (77)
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
for program in curl openssl tcpdump; do
    command -v "$program" >/dev/null || { echo "SKIP: $program missing" >&2; exit 77; }
done
[ -x /usr/sbin/vsftpd ] || netns_install_packages vsftpd
command -v lftp >/dev/null || netns_install_packages lftp
netns_begin
chmod 755 "$WORK"

TAG=zf$$
CLIENT=${TAG}c
SERVER=${TAG}s
CLIENT_IP=10.81.0.1
SERVER_IP=10.81.0.2
USER_NAME=zoltftp
# The password is looked for in the probe's records by the replay test.
PASSWORD=Zq7-pass-53
netns_add "$CLIENT" "$SERVER"
netns_link "$CLIENT" "${TAG}a" "$CLIENT_IP" "$SERVER" "${TAG}b" "$SERVER_IP"

# The account exists only in the server's view of /etc; vsftpd checks it
# through PAM like any local account.
mkdir -p "$WORK/etc" "$WORK/home" "$WORK/empty"
cp /etc/passwd /etc/shadow /etc/group "$WORK/etc/"
echo "$USER_NAME:x:4243:4243::$WORK/home:/bin/sh" >>"$WORK/etc/passwd"
echo "$USER_NAME:$(openssl passwd -6 "$PASSWORD"):19000:0:99999:7:::" >>"$WORK/etc/shadow"
echo "$USER_NAME:x:4243:" >>"$WORK/etc/group"

# A small PNG (one grey 16x16 image) and a text file that no signature
# names, so that only port 20 makes its data connection FTP data.
/usr/bin/python3 - "$WORK/home/x.png" <<'PY'
import struct, sys, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
rows = b"".join(b"\x00" + bytes([128]) * 16 for _ in range(16))
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 16, 16, 8, 0, 0, 0, 0))
       + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
open(sys.argv[1], "wb").write(png)
PY
printf 'plain notes, no file signature\n' >"$WORK/home/notes.txt"
# A Windows executable's start as the PE format describes it: the DOS
# header ("MZ", e_lfanew at 0x3c), the DOS stub and the "PE" signature.
/usr/bin/python3 - "$WORK/home/tool.exe" <<'PY'
import struct, sys
stub = b"\x0e\x1f\xba\x0e\x00\xb4\x09\xcd\x21\xb8\x01\x4c\xcd\x21" \
    b"This program cannot be run in DOS mode.\r\r\n$"
header = b"MZ" + struct.pack("<13H", 0x90, 3, 0, 4, 0, 0xFFFF, 0, 0xB8, 0, 0, 0, 0x40, 0)
header = header.ljust(0x3C, b"\x00") + struct.pack("<I", 0x80)
image = (header + stub).ljust(0x80, b"\x00") + b"PE\x00\x00" + struct.pack("<HH", 0x8664, 0)
open(sys.argv[1], "wb").write(image.ljust(2048, b"\x00"))
PY
chown -R 4243:4243 "$WORK/home"

openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=ftp.example.test" \
    -addext "subjectAltName=DNS:ftp.example.test" -keyout "$WORK/server.key" \
    -out "$WORK/server.pem" 2>/dev/null

cat >"$WORK/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=$SERVER_IP
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=NO
pam_service_name=vsftpd
secure_chroot_dir=$WORK/empty
seccomp_sandbox=NO
xferlog_enable=NO
connect_from_port_20=YES
pasv_enable=YES
ssl_enable=YES
allow_anon_ssl=NO
force_local_logins_ssl=NO
force_local_data_ssl=NO
require_ssl_reuse=NO
rsa_cert_file=$WORK/server.pem
rsa_private_key_file=$WORK/server.key
CONF

cat >"$WORK/server-view.sh" <<VIEW
for file in passwd shadow group; do mount --bind "$WORK/etc/\$file" "/etc/\$file"; done
VIEW
netns_spawn "$SERVER" unshare -m bash -c ". $WORK/server-view.sh; exec /usr/sbin/vsftpd $WORK/vsftpd.conf"
netns_wait_tcp "$CLIENT" "$SERVER_IP" 21

URL="ftp://$SERVER_IP"
CURL=(ip netns exec "$CLIENT" curl -s -S --max-time 20 -o /dev/null)
record() {
    local name=$1
    shift
    netns_record "$OUT/$name.pcap" "$CLIENT" "${TAG}a" tcp "${CURL[@]}" "$@"
}
record ftp_png -u "$USER_NAME:$PASSWORD" "$URL/x.png"
record ftp_listing -u "$USER_NAME:$PASSWORD" "$URL/"
record ftp_wrong_pass -u "$USER_NAME:Wr0ng-pass-17" "$URL/x.png"
record ftp_auth_tls --ssl-reqd -k --tls-max 1.2 -u "$USER_NAME:$PASSWORD" "$URL/x.png"
record ftp_active -P - -u "$USER_NAME:$PASSWORD" "$URL/notes.txt"
record ftp_exe -u "$USER_NAME:$PASSWORD" "$URL/tool.exe"
netns_record "$OUT/ftp_lftp_tls.pcap" "$CLIENT" "${TAG}a" tcp ip netns exec "$CLIENT" \
    timeout 30 lftp -u "$USER_NAME,$PASSWORD" -e "set ftp:ssl-force true; \
    set ssl:verify-certificate no; set net:max-retries 1; ls; bye" "$URL"

# Nothing is left of the run but the captures: they must hold what the
# replay test expects.
for name in ftp_png ftp_listing ftp_wrong_pass ftp_auth_tls ftp_active ftp_exe ftp_lftp_tls; do
    [ -s "$OUT/$name.pcap" ] || { echo "no capture $name" >&2; exit 1; }
done
echo "captures written to $OUT"
