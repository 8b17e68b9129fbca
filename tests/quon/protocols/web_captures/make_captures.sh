#!/bin/bash
# Re-creates the fixture captures of the dissectors beside HTTP with real
# programs, in three network namespaces: a client (curl, Python), a front
# (apache2, nginx, haproxy, nghttpd, the Python peers of peers.py) and a
# back end (tomcat10's AJP connector, fcgiwrap, an nginx that takes PROXY
# headers). tcpdump records the client's link for what the client says, and
# the back link for what the front says to the back end. Needs root; the
# programs are installed when missing (Debian packages).
#   make_captures.sh [OUTPUT_DIR]   (default: this folder)
set -eu

HERE=$(cd "$(dirname "$0")" && pwd)
OUT=${1:-$HERE}
mkdir -p "$OUT"
. "$HERE/../../../tools/netns_capture.sh"
netns_require_root

PACKAGES=(apache2 tomcat10 nghttp2-server haproxy nginx fcgiwrap ffmpeg python3-msgpack tcpdump curl)
missing=()
for package in "${PACKAGES[@]}"; do
    dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    flock /tmp/apt.lock env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null 2>&1 ||
        { echo "SKIP: cannot install ${missing[*]}" >&2; exit 77; }
fi

TAG=zw$$
CLIENT=${TAG}c
FRONT=${TAG}f
BACK=${TAG}b
CLIENT_IP=10.78.1.1
FRONT_IP=10.78.1.2
FRONT_BACK_IP=10.78.2.1
BACK_IP=10.78.2.2

netns_begin
chmod 755 "$WORK"
NETNS_ON_EXIT='[ -f "$WORK/apache.pid" ] && kill "$(cat "$WORK/apache.pid")" 2>/dev/null'
netns_add "$CLIENT" "$FRONT" "$BACK"
netns_link "$CLIENT" "${TAG}c" "$CLIENT_IP" "$FRONT" "${TAG}f" "$FRONT_IP"
netns_link "$FRONT" "${TAG}g" "$FRONT_BACK_IP" "$BACK" "${TAG}b" "$BACK_IP"

# ---- content -----------------------------------------------------------
mkdir -p "$WORK/www/cgi-bin" "$WORK/dash"
echo "hello from the front" >"$WORK/www/index.html"
cat >"$WORK/www/cgi-bin/status" <<'CGI'
#!/bin/sh
printf 'Content-Type: text/plain\r\n\r\nstatus ok\n'
CGI
chmod 755 "$WORK/www/cgi-bin/status"
# Two seconds of a test picture as MPEG-DASH: a manifest, an init segment
# and one-second media segments.
ffmpeg -loglevel error -f lavfi -i testsrc=duration=2:size=160x120:rate=10 -c:v mpeg4 \
    -seg_duration 1 -f dash "$WORK/dash/manifest.mpd"
chmod -R a+rX "$WORK"

# ---- back end: tomcat10 (AJP 8009), fcgiwrap (9000), nginx (PROXY 8082/8083)
CATALINA=$WORK/tomcat
mkdir -p "$CATALINA"/{conf,logs,temp,work,webapps/ROOT}
cp -r /etc/tomcat10/. "$CATALINA/conf/"
echo "hello from tomcat" >"$CATALINA/webapps/ROOT/index.html"
cat >"$CATALINA/conf/server.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<Server port="-1" shutdown="SHUTDOWN">
  <Service name="Catalina">
    <Connector protocol="AJP/1.3" address="$BACK_IP" port="8009" secretRequired="false"
               redirectPort="8443"/>
    <Engine name="Catalina" defaultHost="localhost">
      <Host name="localhost" appBase="webapps" unpackWARs="false" autoDeploy="false"/>
    </Engine>
  </Service>
</Server>
XML
netns_spawn "$BACK" env CATALINA_HOME=/usr/share/tomcat10 CATALINA_BASE="$CATALINA" \
    CATALINA_TMPDIR="$CATALINA/temp" /usr/share/tomcat10/bin/catalina.sh run \
    >"$WORK/tomcat.log" 2>&1
netns_spawn "$BACK" fcgiwrap -c 2 -s "tcp:$BACK_IP:9000"
cat >"$WORK/nginx-back.conf" <<CONF
daemon off;
master_process off;
user root;
pid $WORK/nginx-back.pid;
error_log $WORK/nginx-back.log;
events {}
http {
    access_log off;
    server {
        listen $BACK_IP:8082 proxy_protocol;
        root $WORK/www;
    }
}
CONF
netns_spawn "$BACK" nginx -c "$WORK/nginx-back.conf" -p "$WORK"

# ---- front: apache2 -> AJP and FastCGI (80), nginx -> FastCGI, DASH files and a PROXY
# listener (8080, 8083), haproxy (8443 v1, 8444 v2), nghttpd (8081), peers
cat >"$WORK/apache.conf" <<CONF
ServerName front.example.test
ServerRoot $WORK
DefaultRuntimeDir $WORK
PidFile $WORK/apache.pid
ErrorLog $WORK/apache-error.log
LoadModule mpm_event_module /usr/lib/apache2/modules/mod_mpm_event.so
LoadModule authz_core_module /usr/lib/apache2/modules/mod_authz_core.so
LoadModule proxy_module /usr/lib/apache2/modules/mod_proxy.so
LoadModule proxy_ajp_module /usr/lib/apache2/modules/mod_proxy_ajp.so
LoadModule proxy_fcgi_module /usr/lib/apache2/modules/mod_proxy_fcgi.so
User www-data
Group www-data
Listen $FRONT_IP:80
ProxyPass "/cgi-bin/" "fcgi://$BACK_IP:9000/"
ProxyFCGISetEnvIf "true" SCRIPT_FILENAME "$WORK/www/cgi-bin/status"
ProxyPass "/" "ajp://$BACK_IP:8009/"
CONF
# A short PATH: mod_proxy_fcgi passes the server's environment on.
ip netns exec "$FRONT" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    apache2 -f "$WORK/apache.conf" -k start
cat >"$WORK/nginx-front.conf" <<CONF
daemon off;
master_process off;
user root;
pid $WORK/nginx-front.pid;
error_log $WORK/nginx-front.log;
events {}
http {
    access_log off;
    types {
        text/html html;
        application/dash+xml mpd;
        video/iso.segment m4s;
    }
    server {
        listen $FRONT_IP:8080;
        root $WORK/dash;
        location /cgi-bin/ {
            include /etc/nginx/fastcgi_params;
            fastcgi_param SCRIPT_FILENAME $WORK/www\$fastcgi_script_name;
            fastcgi_pass $BACK_IP:9000;
        }
    }
    server {
        listen $FRONT_IP:8083 proxy_protocol;
        root $WORK/www;
    }
}
CONF
netns_spawn "$FRONT" nginx -c "$WORK/nginx-front.conf" -p "$WORK"
cat >"$WORK/haproxy.cfg" <<CONF
global
    maxconn 100
defaults
    mode http
    timeout connect 5s
    timeout client 5s
    timeout server 5s
frontend v1
    bind $FRONT_IP:8443
    default_backend v1
frontend v2
    bind $FRONT_IP:8444
    default_backend v2
backend v1
    server back $BACK_IP:8082 send-proxy
backend v2
    server back $BACK_IP:8082 send-proxy-v2
CONF
netns_spawn "$FRONT" haproxy -db -f "$WORK/haproxy.cfg"
netns_spawn "$FRONT" nghttpd --no-tls -a "$FRONT_IP" -d "$WORK/www" 8081
netns_spawn "$FRONT" /usr/bin/python3 "$HERE/peers.py" serve "$FRONT_IP"

# Everything listens (tomcat takes a few seconds to start).
wait_for() {
    netns_wait_tcp "$@" 300 || { cat "$WORK"/*.log >&2 || true; exit 1; }
}
wait_for "$BACK" "$BACK_IP" 8009
wait_for "$BACK" "$BACK_IP" 9000
wait_for "$BACK" "$BACK_IP" 8082
for port in 80 8080 8081 8083 8090 8443 8444 9100 9101; do
    wait_for "$FRONT" "$FRONT_IP" "$port"
done
sleep 0.5

# capture NAME NAMESPACE INTERFACE FILTER COMMAND...: one run of COMMAND
# in the client namespace, recorded on INTERFACE into NAME.pcap.
capture() {
    local name=$1 ns=$2 interface=$3 filter=$4
    shift 4
    netns_record_start "$OUT/$name.pcap" "$ns" "$interface" "$filter"
    ip netns exec "$CLIENT" "$@" >/dev/null || true
    netns_record_stop
}
front_link() { capture "$1" "$FRONT" "${TAG}f" "$2" "${@:3}"; }
back_link() { capture "$1" "$FRONT" "${TAG}g" "$2" "${@:3}"; }

URL=http://$FRONT_IP
# apache2's mod_proxy_ajp in front of tomcat10.
back_link ajp "tcp port 8009" curl -s "$URL/index.html"
# HTTP/2 without TLS, by prior knowledge.
front_link http2 "tcp port 8081" curl -s --http2-prior-knowledge "$URL:8081/index.html"
# haproxy adds a PROXY header (text, then binary) before the request.
back_link proxy_v1 "tcp port 8082" curl -s "$URL:8443/index.html"
back_link proxy_v2 "tcp port 8082" curl -s "$URL:8444/index.html"
# curl itself sends the text header.
front_link proxy_curl "tcp port 8083" curl -s --haproxy-protocol "$URL:8083/index.html"
# nginx runs a CGI script through fcgiwrap.
back_link fastcgi "tcp port 9000" curl -s "$URL:8080/cgi-bin/status?x=1"
# apache2's mod_proxy_fcgi in front of the same fcgiwrap, once with a user
# agent longer than 127 bytes, which FastCGI writes with a four-byte length.
back_link fastcgi_apache "tcp port 9000" curl -s "$URL/cgi-bin/status?x=1"
back_link fastcgi_apache_long_value "tcp port 9000" curl -s \
    -A "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36 Edg/120.0.2210.91 Extension/1.2.3" \
    "$URL/cgi-bin/status?x=1"
# JSON and MessagePack over TCP and UDP, and a JSON-RPC call over TCP.
for kind in json msgpack; do
    for transport in tcp udp; do
        front_link "${kind}_$transport" "port 9100 or port 9101" \
            /usr/bin/python3 "$HERE/peers.py" send "$kind" "$transport" "$FRONT_IP"
    done
done
front_link json_rpc_tcp "tcp port 9100" /usr/bin/python3 "$HERE/peers.py" send jsonrpc tcp "$FRONT_IP"
# Bodies of POSTs that wait for "100 Continue", so that the body comes in a
# segment of its own.
/usr/bin/python3 -c 'import json; print(json.dumps({"user": "alice", "tags": ["a", "b"], "age": 42}))' \
    >"$WORK/body.json"
/usr/bin/python3 -c 'import msgpack, sys; sys.stdout.buffer.write(msgpack.packb({"user": "alice", "tags": ["a", "b"], "age": 42}))' \
    >"$WORK/body.msgpack"
front_link json_http "tcp port 8090" curl -s -H "Expect: 100-continue" \
    -H "Content-Type: application/json" --data-binary "@$WORK/body.json" "$URL:8090/api"
front_link msgpack_http "tcp port 8090" curl -s -H "Expect: 100-continue" \
    -H "Content-Type: application/msgpack" --data-binary "@$WORK/body.msgpack" "$URL:8090/api"
front_link json_rpc_http "tcp port 8090" curl -s -H "Content-Type: application/json-rpc" \
    --data-binary '{"jsonrpc": "2.0", "method": "sum", "params": [1, 2], "id": 1}' "$URL:8090/rpc"
# MPEG-DASH: the manifest, the init segment and a media segment, one
# connection each.
front_link dash_manifest "tcp port 8080" curl -s "$URL:8080/manifest.mpd"
front_link dash_init "tcp port 8080" curl -s "$URL:8080/init-stream0.m4s"
front_link dash_segment "tcp port 8080" curl -s "$URL:8080/chunk-stream0-00001.m4s"
echo "captures written to $OUT"
