#!/bin/bash
# The committed fingerprint rows are what the generator makes of the
# installed corpora through this build's probe, byte for byte. The generator
# skips (77) when the Debian packages it reads are missing or are not the
# versions recorded in the committed file.
set -eu
source_dir=${ZOLT_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
build_dir=${ZOLT_BUILD_DIR:-$source_dir/build/asan}
python=${PYTHON:-/usr/bin/python3}
probe=$build_dir/tests/tools/quon_injection_probe
if [ ! -x "$probe" ]; then
    echo "skipped: no probe at $probe"
    exit 77
fi
exec "$python" "$source_dir/scripts/make_sqli_fingerprints.py" --check --probe "$probe" "$source_dir"
