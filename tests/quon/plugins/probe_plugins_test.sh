#!/bin/bash
# A plug-in loaded by the pcap probe with --plugins: its dissector names a
# flow that no built-in one takes, its key lands inside the record's "quon"
# block (read with jq), and the probe exports the entry points plug-ins
# bind to.
set -eu

PROBE="$ZOLT_BUILD_DIR/tests/tools/quon_pcap_probe"
PLUGIN="$ZOLT_BUILD_DIR/tests/plugins/full_plugin.so"
for need in "$PROBE" "$PLUGIN"; do
    [ -e "$need" ] || { echo "SKIP: $need is not built"; exit 77; }
done
command -v jq >/dev/null || { echo "SKIP: jq is not installed"; exit 77; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir "$WORK/plugins"
cp "$PLUGIN" "$WORK/plugins/full.so"

# No program speaks this made-up protocol: two datagrams of a client and a
# reply, written with scapy.
/usr/bin/python3 - "$WORK/plug.pcap" <<'PY'
import sys
from scapy.all import IP, UDP, Ether, Raw, wrpcap
client, server = "10.9.0.1", "10.9.0.2"
packets = [
    Ether() / IP(src=client, dst=server) / UDP(sport=40000, dport=40001) / Raw(b"PLUG hello"),
    Ether() / IP(src=server, dst=client) / UDP(sport=40001, dport=40000) / Raw(b"PLUG yes"),
    Ether() / IP(src=client, dst=server) / UDP(sport=40000, dport=40001) / Raw(b"PLUG bye"),
]
for number, packet in enumerate(packets):
    packet.time = 1700000000 + number / 10
wrpcap(sys.argv[1], packets)
PY

failures=0
check() {
    if ! eval "$2"; then
        echo "FAIL: $1"
        failures=$((failures + 1))
    fi
}

"$PROBE" "$WORK/plug.pcap" > "$WORK/without.json" 2>/dev/null
"$PROBE" --plugins "$WORK/plugins" "$WORK/plug.pcap" > "$WORK/with.json" 2>"$WORK/stderr"
check "without the plug-in the flow is not PlugProto" \
    "jq -e '.quon.proto != \"PlugProto\"' '$WORK/without.json' >/dev/null"
check "with the plug-in the flow is PlugProto at DPI" \
    "jq -e '.quon.proto == \"PlugProto\" and (.quon.confidence | to_entries[0].value) == \"DPI\"' '$WORK/with.json' >/dev/null"
check "the plug-in's key is inside the quon block" \
    "jq -e '.quon.plugproto_packets >= 1' '$WORK/with.json' >/dev/null"
check "a directory that cannot be read is an error" \
    "! '$PROBE' --plugins '$WORK/none' '$WORK/plug.pcap' >/dev/null 2>&1"

exported=$(nm -D --defined-only "$PROBE")
for symbol in quon_set_proto_defaults quon_add_dissector quon_set_flow_protocol \
    quon_mark_dissector_excluded quon_serializer_put_u32 quon_set_custom_protocol_user_id; do
    check "the probe exports $symbol" "grep -qw '$symbol' <<<\"\$exported\""
done

if [ "$failures" -ne 0 ]; then
    cat "$WORK/with.json" "$WORK/stderr"
    exit 1
fi
echo "plug-in checks passed"
