#!/bin/bash
# The host interface: the functions that quon/core/quon.h (with the layer
# headers it includes) declares. The header must compile as C on its own,
# declare exactly the functions of host_interface.txt (so that the interface
# does not grow, or lose a function, by accident), and keep the dissectors'
# entry points out; the engine must not include a dissector's header.
set -eu
source_dir=${ZOLT_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
expected=$source_dir/tests/quon/core/host_interface.txt
command -v gcc > /dev/null || { echo "gcc missing; skipping"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# 1. Compiled as C, alone; -aux-info lists every function declared.
(cd "$source_dir" && gcc -x c -std=c11 -Wall -Werror -fsyntax-only -I. \
    -aux-info "$work/aux" quon/core/quon.h) || { echo "FAIL: quon/core/quon.h does not compile as C"; exit 1; }
sed -n 's|^/\* \(\./\)\{0,1\}\(quon/[^:]*\):[0-9]*:[A-Z]* \*/ .*[ *]\([A-Za-z_][A-Za-z0-9_]*\) (.*|\2 \3|p' \
    "$work/aux" | sort -u > "$work/actual"
[ -s "$work/actual" ] || fail "no declaration found in the public header"

# 2. The list, file by file.
if ! diff -u "$expected" "$work/actual" > "$work/diff"; then
    fail "the host interface differs from tests/quon/core/host_interface.txt (+ added, - removed):"
    grep '^[+-][^+-]' "$work/diff" | head -40
fi

# 3. No dissector entry point, registration or dispatch function.
if grep -E ' quon_(search_|register_|add_dissector$|run_(other_|subprotocol_)?dissectors$)' \
        "$work/actual"; then
    fail "the public header declares dissector entry points"
fi

# 4. The engine and the layers below it include no dissector header.
if grep -rln '#include "quon/protocols/' "$source_dir"/quon/{mem,lib,injection,analytics,core}; then
    fail "files below the dissectors include a dissector header"
fi

[ "$failed" -eq 0 ] && echo "host interface: $(wc -l < "$work/actual") functions, as listed"
exit "$failed"
