#!/bin/bash
# The public header and the crypto facade's header are plain C: a C11
# program that includes them compiles without a single warning, with GCC and
# (when present) with Clang.
set -eu
source_dir=${ZOLT_SOURCE_DIR:-$(cd "$(dirname "$0")/../../.." && pwd)}
program=$(mktemp --suffix=.c)
trap 'rm -f "$program"' EXIT
cat > "$program" <<'C'
#include "quon/core/quon.h"
#include "quon/lib/crypto_facade.h"

int main(void) {
    quon_module *module = quon_create_module(NULL);
    quon_protocol_pair pair = {0, QUON_PROTO_DNS};
    quon_port_span spans[QUON_PORT_SPANS];
    quon_make_ports(spans, 53, 0, 0, 0, 0);
    (void)quon_normalize_protocol_pair(module, &pair);
    quon_destroy_module(module);
    gcry_md_hd_t digest = NULL;
    if (gcry_md_open(&digest, GCRY_MD_SHA256, GCRY_MD_FLAG_HMAC) == 0)
        gcry_md_close(digest);
    return 0;
}
C
compilers=(cc)
command -v clang > /dev/null && compilers+=(clang)
for compiler in "${compilers[@]}"; do
    echo "$compiler"
    "$compiler" -std=c11 -Wall -Wextra -pedantic -Werror -fsyntax-only -I"$source_dir" "$program"
done
