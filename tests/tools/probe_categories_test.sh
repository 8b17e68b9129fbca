#!/bin/bash
# Host-name categories on real traffic: the HTTP capture script runs curl in
# one network namespace against an origin server in another (Host header
# www.example.test). The pcap probe, given a categories file or a
# category-list directory naming that host, must report the GET flow with
# that category and breed; without them, HTTP's own (Web, Acceptable).
# Root only.
set -eu
[ "$(id -u)" = 0 ] || { echo "SKIP: needs root for network namespaces"; exit 77; }
PROBE="$ZOLT_BUILD_DIR/tests/tools/quon_pcap_probe"
SCRATCH=$(mktemp -d)
chmod 755 "$SCRATCH" # tcpdump writes its captures as its own user
trap 'rm -rf "$SCRATCH"' EXIT
# On a loaded machine tcpdump may start late and miss a connection's first
# segments: record again (at most three times) until the GET flow is whole.
for attempt in 1 2 3; do
    bash "$ZOLT_SOURCE_DIR/tests/quon/protocols/http_captures/make_captures.sh" "$SCRATCH" > /dev/null
    "$PROBE" "$SCRATCH/get.pcap" 2> /dev/null | grep -q '"hostname":"www.example.test"' && break
    echo "capture $attempt incomplete, recording again"
done

printf '# test categories\nwww.example.test\t27\n' > "$SCRATCH/categories.txt"
mkdir "$SCRATCH/lists"
printf 'www.example.test\n' > "$SCRATCH/lists/101_ads.list"

"$PROBE" "$SCRATCH/get.pcap" > "$SCRATCH/plain.jsonl"
"$PROBE" --categories "$SCRATCH/categories.txt" "$SCRATCH/get.pcap" > "$SCRATCH/file.jsonl"
"$PROBE" --category-dir "$SCRATCH/lists" "$SCRATCH/get.pcap" > "$SCRATCH/dir.jsonl"

/usr/bin/python3 - "$SCRATCH" <<'PY'
import json, sys
folder = sys.argv[1]
expected = {
    "plain.jsonl": ("HTTP", "www.example.test", "Web", 5, "Acceptable"),
    "file.jsonl": ("HTTP", "www.example.test", "Shopping", 27, "Acceptable"),
    "dir.jsonl": ("HTTP", "www.example.test", "Advertisement", 101, "Tracker_Ads"),
}
failed = False
for name, want in expected.items():
    with open(f"{folder}/{name}") as lines:
        records = [json.loads(line)["quon"] for line in lines if line.startswith("{")]
    got = [(r["proto"], r.get("hostname"), r["category"], r["category_id"], r["breed"])
           for r in records]
    if got != [want]:
        print(f"FAIL {name}: {got} instead of {[want]}")
        failed = True
sys.exit(1 if failed else 0)
PY
echo "categories reach the flow records"
