#!/bin/sh
# Installs the Debian packages the build and the tests need.
# Idempotent: when everything is present it touches nothing (no apt-get update).
set -eu

# Build: compilers (clang for the fuzz targets), CMake, the libraries, and
# GoogleTest; libssl-dev for the digest checks against libcrypto.
PACKAGES="build-essential g++ clang libclang-rt-14-dev cmake ninja-build pkg-config make \
libpcap-dev libroaring-dev uthash-dev libmbedtls-dev libssl-dev \
libgtest-dev libgmock-dev libbenchmark-dev"
# Oracles the tests compare with: openssl and Python's cryptography (cipher,
# digest, QUIC and certificate checks), tshark (capture and row checks), jq
# (flow records), psl with the public suffix list (suffix checks).
PACKAGES="$PACKAGES openssl python3-cryptography tshark jq publicsuffix psl"
# Network namespaces for the tap tests and the tests that record traffic as
# they run (http_captures_test, probe_categories_test, the tracking check
# against tshark): ip, sysctl (procps), tcpdump, curl as the client; ping for
# make demo. (ethtool, which the capture scripts use where it is present,
# comes with the programs of the scripts that re-make captures.)
PACKAGES="$PACKAGES iproute2 procps tcpdump curl iputils-ping"
# The Python script tests: scapy writes packets, NumPy/SciPy/statsmodels/
# scikit-learn check the analytics, protobuf reads the RPC capture's payloads
# (rpc_probe_test), crcmod the industrial rows' CRC trailers, html5lib the
# cross-site-scripting verdicts.
PACKAGES="$PACKAGES python3 python3-scapy python3-numpy python3-scipy python3-statsmodels \
python3-sklearn python3-protobuf python3-crcmod python3-html5lib"
# Data read by the tests: /etc/protocols and /etc/services (netbase), and
# the cross-site-scripting payload lists and the word list the XSS check
# reads. (The SQL-injection tests read committed copies of their corpora.)
PACKAGES="$PACKAGES netbase wfuzz wapiti wamerican"

missing=""
for pkg in $PACKAGES; do
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    case "$status" in
        *" installed") ;;
        *) missing="$missing $pkg" ;;
    esac
done

if [ -z "$missing" ]; then
    exit 0
fi

echo "Installing missing packages:$missing"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing
