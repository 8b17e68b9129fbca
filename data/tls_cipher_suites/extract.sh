#!/bin/sh
# Re-reads the two sources of the cipher-suite name table from the programs
# installed here: Wireshark's value table (tshark) and OpenSSL's standard
# names. Run only when regenerating; the build reads the committed files.
set -eu
cd "$(dirname "$0")"
command -v tshark >/dev/null || { echo "tshark is not installed" >&2; exit 1; }
command -v openssl >/dev/null || { echo "openssl is not installed" >&2; exit 1; }
{
    printf '# tshark -G values, field tls.handshake.ciphersuite\n'
    printf '# %s\n' "$(tshark -v 2>/dev/null | head -n 1)"
    tshark -G values 2>/dev/null | awk -F'\t' '$1 == "V" && $2 == "tls.handshake.ciphersuite" { print $3 "\t" $4 }'
} > tshark_ciphersuites.tsv
{
    printf "# openssl ciphers -V -stdname 'ALL:COMPLEMENTOFALL:@SECLEVEL=0'\n"
    printf '# %s\n' "$(openssl version)"
    openssl ciphers -V -stdname 'ALL:COMPLEMENTOFALL:@SECLEVEL=0' |
        sed -n 's/^ *0x\([0-9A-F][0-9A-F]\),0x\([0-9A-F][0-9A-F]\) - \([^ ]*\) .*/0x\1\2\t\3/p'
} > openssl_stdnames.tsv
