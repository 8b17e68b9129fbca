#!/bin/bash
# The capture script still makes captures on which the RPC dissectors agree
# with tshark and python3-protobuf: fresh captures into a scratch folder,
# then the probe test's and the capture test's checks on them. Root only,
# and only where the programs the script drives are installed.
set -eu
[ "$(id -u)" = 0 ] || { echo "SKIP: needs root for network namespaces"; exit 77; }
for program in nameclt omniNames rmiregistry java tcpdump; do
    command -v "$program" >/dev/null ||
        { echo "SKIP: $program is not installed (make_captures.sh installs it)"; exit 77; }
done
/usr/bin/python3 -c "import impacket, thrift, google.protobuf" 2>/dev/null ||
    { echo "SKIP: python3-impacket, python3-thrift or python3-protobuf missing"; exit 77; }
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
bash "$ZOLT_SOURCE_DIR/tests/quon/protocols/rpc_captures/make_captures.sh" "$SCRATCH"
RPC_CAPTURE_DIR="$SCRATCH" /usr/bin/python3 "$ZOLT_SOURCE_DIR/tests/quon/protocols/rpc_probe_test.py"
RPC_CAPTURE_DIR="$SCRATCH" "$ZOLT_BUILD_DIR/tests/test_quon_protocols" --gtest_filter='RpcCapture.*'
