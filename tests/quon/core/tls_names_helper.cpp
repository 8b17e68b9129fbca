// Prints the library's name of every 16-bit code for the tables that tshark
// also names, one "table<TAB>code<TAB>name" line each; codes the library shows
// as numbers are left out. Read by tls_names_test.py.

#include "quon/core/quon.h"

#include <cstdio>
#include <cstring>

namespace {

using name_fn = const char *(*)(uint16_t, char *);

void print_table(const char *table, name_fn fn) {
    for (uint32_t code = 0; code <= 0xFFFF; ++code) {
        char buf[8];
        const char *name = fn(static_cast<uint16_t>(code), buf);
        if (name != buf)
            std::printf("%s\t%u\t%s\n", table, code, name);
    }
}

} // namespace

int main() {
    print_table("cipher", [](uint16_t c, char *b) { return quon_tls_cipher_name(c, b); });
    print_table("extension", quon_tls_extension_name);
    print_table("group", quon_tls_group_name);
    print_table("signature", quon_tls_signature_algorithm_name);
    return 0;
}
