#!/bin/sh
# Installs the Debian packages the build and the tests need.
# Idempotent: when everything is present it touches nothing (no apt-get update).
set -eu

PACKAGES="build-essential g++ clang libclang-rt-14-dev cmake ninja-build pkg-config make \
libpcap-dev libroaring-dev uthash-dev libmbedtls-dev libssl-dev openssl python3-cryptography \
libgtest-dev libgmock-dev libbenchmark-dev \
iproute2 iputils-ping tcpdump tshark python3 python3-scapy python3-numpy python3-scipy python3-statsmodels python3-sklearn jq \
publicsuffix psl python3-html5lib wfuzz wapiti wamerican sqlmap"
# The industrial rows' CRC trailers are checked against crcmod.
PACKAGES="$PACKAGES python3-crcmod"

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
