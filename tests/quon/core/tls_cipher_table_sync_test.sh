#!/bin/bash
# The committed cipher-suite name table is what its generator makes of the
# committed sources.
set -eu
/usr/bin/python3 "$ZOLT_SOURCE_DIR/data/tls_cipher_suites/generate.py" --check
