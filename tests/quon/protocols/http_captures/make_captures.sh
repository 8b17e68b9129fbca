#!/bin/bash
# Re-creates the HTTP fixture captures of this folder with real programs:
# curl in one network namespace talking to servers.py (an origin server, a
# forward proxy and an HTTP/1.1 origin that answers in pieces and with
# "100 Continue", built on Python's http.server) in another, recorded with
# tcpdump on the client's side of the link. Needs root.
#   make_captures.sh [OUTPUT_DIR]   (default: this folder)
# ONLY="name ..." re-creates only the named captures.
set -eu

HERE=$(cd "$(dirname "$0")" && pwd)
OUT=${1:-$HERE}
mkdir -p "$OUT"
. "$HERE/../../../tools/netns_capture.sh"

TAG=zh$$
CLIENT=${TAG}c
SERVER=${TAG}s
SERVER_IP=10.77.0.2

netns_begin
netns_add "$CLIENT" "$SERVER"
netns_link "$CLIENT" "${TAG}a" 10.77.0.1 "$SERVER" "${TAG}b" "$SERVER_IP"

netns_spawn "$SERVER" /usr/bin/python3 "$HERE/servers.py" origin 80
netns_spawn "$SERVER" /usr/bin/python3 "$HERE/servers.py" proxy 3128 127.0.0.1:80
netns_spawn "$SERVER" /usr/bin/python3 "$HERE/servers.py" pieces 8080
for port in 80 3128 8080; do
    netns_wait_tcp "$CLIENT" "$SERVER_IP" "$port"
done
sleep 0.3

HOST=www.example.test
RESOLVE=(--resolve "$HOST:80:$SERVER_IP")

# capture NAME CURL-ARGUMENTS...: one curl run recorded into NAME.pcap.
capture() {
    local name=$1
    shift
    if [ -n "${ONLY:-}" ] && [[ " $ONLY " != *" $name "* ]]; then
        return 0
    fi
    netns_record "$OUT/$name.pcap" "$CLIENT" "${TAG}a" tcp ip netns exec "$CLIENT" curl -s -o /dev/null "$@"
}

capture get "${RESOLVE[@]}" -A "Mozilla/5.0 (X11; Linux x86_64; rv:109.0) Gecko/20100101 Firefox/115.0" \
    "http://$HOST/index.html"
capture post_form "${RESOLVE[@]}" -A "curl/7.88.1" -d "user=alice&password=s3cret" "http://$HOST/login"
capture basic_auth "${RESOLVE[@]}" -u alice:s3cret "http://$HOST/private"
# Query values for the injection tests of the URL check: one SQL injection,
# one name with an apostrophe and one phrase.
capture sqli_union "${RESOLVE[@]}" "http://$HOST/items?id=1%20UNION%20SELECT%20password%20FROM%20users"
capture sqli_apostrophe "${RESOLVE[@]}" "http://$HOST/search?q=O%27Reilly"
capture sqli_phrase "${RESOLVE[@]}" "http://$HOST/search?q=apple+pie"
capture odd_spacing "${RESOLVE[@]}" -H "User-Agent:    Mozilla/5.0 (Windows NT 10.0; Win64; x64)   " \
    -H "referer:http://$HOST/start" -H "X-Forwarded-For:  192.0.2.7" "http://$HOST/spaced"
capture proxy -x "http://$SERVER_IP:3128" "http://$HOST/via-proxy"
capture connect -p -x "http://$SERVER_IP:3128" "http://$HOST/tunnelled"
capture http10 "${RESOLVE[@]}" -0 "http://$HOST/old"
capture exe_download "${RESOLVE[@]}" "http://$HOST/tool.exe"
capture elf_download "${RESOLVE[@]}" "http://$HOST/tool"
# An interim "100 Continue" before the final response.
capture continue_upload --resolve "$HOST:8080:$SERVER_IP" -H "Expect: 100-continue" \
    -H "Content-Type: application/octet-stream" --data-binary "payload of the upload" \
    "http://$HOST:8080/upload"
# A response header block spread over three segments.
capture pieces --resolve "$HOST:8080:$SERVER_IP" "http://$HOST:8080/pieces"
# Query values that a page writing them back would turn into script: a
# script element, and a value that leaves a double-quoted attribute.
capture xss_script "${RESOLVE[@]}" -g "http://$HOST/search?q=%3Cscript%3Ealert(1)%3C%2Fscript%3E"
capture xss_attribute "${RESOLVE[@]}" -g "http://$HOST/search?lang=en&q=x%22+onmouseover%3Dx"
# Path tokens for the generated-name check of URLs: a token of random
# letters and digits, and a content hash (hex digits only).
capture url_random_token "${RESOLVE[@]}" "http://$HOST/dl/Zx8qPw3LmN7vRt2K.bin"
capture url_object_hash "${RESOLVE[@]}" "http://$HOST/objects/3f2a9c0d1e4b5a6978c0d1e2f3a4b5c6d7e8f901"
# Host names of the built-in host lists: two of the main list, Microsoft
# 365, an S3 regional endpoint, GitHub, and an internationalised name.
for entry in host_netflix:www.netflix.com host_wikipedia:en.wikipedia.org \
    host_microsoft365:login.microsoftonline.com \
    host_aws_s3:my-bucket.s3.eu-west-1.amazonaws.com host_github:github.com \
    host_punycode:xn--bcher-kva.example; do
    name=${entry%%:*}
    host=${entry#*:}
    capture "$name" --resolve "$host:80:$SERVER_IP" -A "curl/7.88.1" "http://$host/"
done
# Methods of the IANA registry and of UPnP eventing beyond the common ones:
# a UPnP subscription, its renewal's cancel and an event, TRACE, QUERY and a
# CalDAV calendar creation. The origin answers 501 to the ones it lacks.
capture method_subscribe "${RESOLVE[@]}" -X SUBSCRIBE -H "CALLBACK: <http://10.77.0.1:49152/event>" \
    -H "NT: upnp:event" -H "TIMEOUT: Second-1800" "http://$HOST/upnp/event/cm"
capture method_unsubscribe "${RESOLVE[@]}" -X UNSUBSCRIBE \
    -H "SID: uuid:3f2a9c0d-1e4b-5a69-78c0-d1e2f3a4b5c6" "http://$HOST/upnp/event/cm"
capture method_notify "${RESOLVE[@]}" -X NOTIFY -H "Content-Type: text/xml; charset=\"utf-8\"" \
    -H "NT: upnp:event" -H "NTS: upnp:propchange" -H "SID: uuid:3f2a9c0d-1e4b-5a69-78c0-d1e2f3a4b5c6" \
    -H "SEQ: 0" --data-binary '<e:propertyset xmlns:e="urn:schemas-upnp-org:event-1-0"/>' \
    "http://$HOST/event"
capture method_trace "${RESOLVE[@]}" -X TRACE "http://$HOST/trace"
capture method_query "${RESOLVE[@]}" -X QUERY -H "Content-Type: application/sql" \
    --data-binary "select surname from contacts" "http://$HOST/contacts"
capture method_mkcalendar "${RESOLVE[@]}" -X MKCALENDAR "http://$HOST/calendars/alice/work/"
echo "captures written to $OUT"
