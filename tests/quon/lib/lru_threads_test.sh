#!/bin/bash
# A shared cache used from several threads, under ThreadSanitizer. The
# sanitized test build uses AddressSanitizer, which cannot be combined with
# it, so the cache and what it needs are built here on their own.
set -u
src="${ZOLT_SOURCE_DIR:?}"
cxx="${CXX:-c++}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# A compiler or kernel without ThreadSanitizer support skips the test.
echo 'int main() { return 0; }' > "$work/probe.cpp"
if ! "$cxx" -fsanitize=thread "$work/probe.cpp" -o "$work/probe" 2>/dev/null ||
   ! "$work/probe" 2>/dev/null; then
    echo "ThreadSanitizer is not available here"
    exit 77
fi

"$cxx" -std=c++20 -g -O1 -fsanitize=thread -I"$src" \
    "$src/quon/mem/alloc.cpp" "$src/quon/lib/hash.cpp" "$src/quon/lib/lru.cpp" \
    "$src/tests/quon/lib/lru_threads.cpp" -o "$work/lru_threads" -pthread || exit 1
TSAN_OPTIONS="halt_on_error=1 exitcode=66" "$work/lru_threads"
