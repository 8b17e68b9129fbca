#!/bin/bash
# The committed fingerprint rows (and the keyword table made from them) are
# what the generator makes of the committed corpora (quon/injection/
# sqli_corpora) and its own grammar through this build's probe, byte for
# byte; no installed package is read. Skips (77) only when the probe is not
# built.
set -eu
source_dir=${ZOLT_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
build_dir=${ZOLT_BUILD_DIR:-$source_dir/build/asan}
python=${PYTHON:-/usr/bin/python3}
probe=$build_dir/tests/tools/quon_injection_probe
if [ ! -x "$probe" ]; then
    echo "skipped: no probe at $probe (build the quon_injection_probe target)"
    exit 77
fi
exec "$python" "$source_dir/scripts/make_sqli_fingerprints.py" --check --probe "$probe" "$source_dir"
