#!/bin/bash
# The C host program, built against the public header alone, classifies
# flows of real programs' captures as the library's own tools do.
set -eu
build_dir=${ZOLT_BUILD_DIR:?}
source_dir=${ZOLT_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
host=$build_dir/tests/tools/quon_host
captures=$source_dir/tests/quon/protocols
failed=0
while read -r capture expected; do
    actual=$("$host" "$captures/$capture")
    if [ "$actual" != "$expected" ]; then
        echo "FAIL: $capture: expected '$expected', got '$actual'"
        failed=1
    fi
done <<'CASES'
http_captures/basic_auth.pcap 10.77.0.1:40720 10.77.0.2:80 HTTP
dns_captures/a_nine_records.pcap 10.78.0.1:34335 10.78.0.2:53 DNS
CASES
if "$host" /nonexistent.pcap 2> /dev/null; then
    echo "FAIL: a capture that cannot be opened is not an error"
    failed=1
fi
exit "$failed"
