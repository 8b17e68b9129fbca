#!/bin/bash
# The "ssh" block of the flow record, with and without the ssh knob
# metadata.ssh_data, parses with jq: the OpenSSH capture of ssh_captures/
# through the pcap probe. With the knob the block holds the common
# algorithms and "key_exchange_algorithms" with both kex lists, of which the
# client's is tshark's ssh.kex_algorithms without its "ext-info-c" item;
# without it, neither.
set -eu
PROBE="$ZOLT_BUILD_DIR/tests/tools/quon_pcap_probe"
CAPTURE="$ZOLT_SOURCE_DIR/tests/quon/protocols/ssh_captures/openssh.pcap"
[ -x "$PROBE" ] || { echo "SKIP: no probe at $PROBE"; exit 77; }
"$PYTHON" "$ZOLT_SOURCE_DIR/tests/support/oracles.py" require jq tshark || exit $?

fail() {
    echo "FAIL: $*"
    exit 1
}

# The record of the capture's SSH flow, checked to be one JSON object.
ssh_record() {
    "$PROBE" "$@" "$CAPTURE" | jq -ec 'select(.quon.proto == "SSH") | .quon.ssh'
}

plain=$(ssh_record) || fail "no SSH record that jq parses"
jq -e 'has("key_exchange_algorithms") | not' <<<"$plain" >/dev/null ||
    fail "lists without metadata.ssh_data: $plain"
jq -e 'has("kex_alg") or has("cipher_c2s") | not' <<<"$plain" >/dev/null ||
    fail "common algorithms without metadata.ssh_data: $plain"

full=$(ssh_record --set ssh:metadata.ssh_data=enable) || fail "no SSH record with ssh_data"
client_kex=$(tshark -n -r "$CAPTURE" -Y "ssh.kex_algorithms && tcp.dstport == 22" -T fields \
    -e ssh.kex_algorithms | head -n 1)
server_kex=$(tshark -n -r "$CAPTURE" -Y "ssh.kex_algorithms && tcp.srcport == 22" -T fields \
    -e ssh.kex_algorithms | head -n 1)
case "$client_kex" in *ext-info-c*) ;; *) fail "the client offers no ext-info-c: $client_kex" ;; esac
expected_client=$(jq -Rc 'split(",") | map(select(contains("ext-info-") | not))' <<<"$client_kex")
expected_server=$(jq -Rc 'split(",") | map(select(contains("ext-info-") | not))' <<<"$server_kex")
[ "$(jq -c '.key_exchange_algorithms.client' <<<"$full")" = "$expected_client" ] ||
    fail "client list $(jq -c '.key_exchange_algorithms.client' <<<"$full"), expected $expected_client"
[ "$(jq -c '.key_exchange_algorithms.server' <<<"$full")" = "$expected_server" ] ||
    fail "server list $(jq -c '.key_exchange_algorithms.server' <<<"$full"), expected $expected_server"
# The common algorithms are items both sides offered.
for key in kex_alg hostkey_alg cipher_c2s cipher_s2c mac_c2s mac_s2c; do
    jq -e --arg key "$key" 'has($key) and (.[$key] | length > 0)' <<<"$full" >/dev/null ||
        fail "no $key: $full"
done
jq -e '.kex_alg as $alg | .key_exchange_algorithms.server | index($alg) != null' \
    <<<"$full" >/dev/null || fail "kex_alg is not offered by the server: $full"
echo "ok: the ssh block parses with and without metadata.ssh_data"
