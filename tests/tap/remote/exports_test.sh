#!/bin/bash
# zolt_remote's dynamic symbols: exactly the crypto facade's names, at the
# program's private version, so that libraries loaded with it that use the
# real libgcrypt (libpcap -> libdbus -> libsystemd -> libgcrypt) keep binding
# to theirs, while an unversioned reference still finds the facade.
set -eu
remote=${ZOLT_REMOTE:?}
build_dir=${ZOLT_BUILD_DIR:?}
source_dir=${ZOLT_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
preload=$build_dir/tests/helpers/gcry_version_preload.so
for tool in nm; do
    command -v "$tool" > /dev/null || { echo "$tool missing; skipping"; exit 77; }
done
# Clang links its sanitizer runtime into the program, which then exports that
# runtime's interface too (see tap/CMakeLists.txt).
if nm -D --defined-only "$remote" | grep -q " __asan_init$"; then
    echo "zolt_remote carries a static sanitizer runtime that exports its own symbols; skipping"
    exit 77
fi
# A preloaded object comes before the sanitizer runtime in the load order.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# 1. The export list: the names of the version script, each at the private
#    version, and nothing else defined.
expected=$(sed -n 's/^ *\(g[a-z_]*\);$/\1@@ZOLT_QUON_PRIVATE/p' "$source_dir/tap/remote/exports.map" | sort)
[ "$(echo "$expected" | wc -l)" -eq 21 ] || fail "exports.map does not list 21 names"
actual=$(nm -D --defined-only "$remote" | awk '$2 != "A" { print $3 }' | sort)
if [ "$actual" != "$expected" ]; then
    fail "defined dynamic symbols differ from the facade's names"
    diff <(echo "$expected") <(echo "$actual") || true
fi

# 2. Bindings: no library's reference lands in zolt_remote.
bindings=$(mktemp)
trap 'rm -f "$bindings"' EXIT
LD_BIND_NOW=1 LD_DEBUG=bindings LD_DEBUG_OUTPUT="$bindings" "$remote" -h > /dev/null 2>&1 || true
cat "$bindings".* > "$bindings" 2>/dev/null && rm -f "$bindings".*
[ -s "$bindings" ] || fail "LD_DEBUG wrote no bindings"
remote_name=$(basename "$remote")
into_remote=$(grep -E "binding file .* to [^ ]*/$remote_name \[" "$bindings" \
              | grep -vE "binding file [^ ]*/$remote_name \[" || true)
if [ -n "$into_remote" ]; then
    fail "libraries bind to zolt_remote:"
    echo "$into_remote" | head -20
fi
# Where libsystemd is loaded, its libgcrypt references go to libgcrypt.
if grep -q "binding file [^ ]*libsystemd" "$bindings"; then
    grep -qE "binding file [^ ]*libsystemd[^ ]* \[0\] to [^ ]*libgcrypt[^ ]* \[0\]: normal symbol \`gcry_" \
        "$bindings" || fail "libsystemd's gcry_ references do not reach libgcrypt"
fi

# 3. An unversioned reference from a preloaded object gets the facade.
output=$(LD_PRELOAD="$preload" "$remote" -h 2>&1 || true)
if ! grep -qx "preloaded gcry_check_version: 1.8.6internal" <<< "$output"; then
    fail "the preloaded object did not get the facade's version"
    echo "$output" | head -5
fi

[ "$failed" -eq 0 ] && echo "21 names at ZOLT_QUON_PRIVATE; no binding into zolt_remote; preload gets 1.8.6internal"
exit "$failed"
