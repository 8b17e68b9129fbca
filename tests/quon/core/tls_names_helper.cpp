// Prints the library's name of every 16-bit code for the tables that tshark
// also names, one "table<TAB>code<TAB>name" line each; codes the library shows
// as numbers are left out. Read by tls_names_test.py. With --all it also
// prints the key-share group and supported-version tables, which the flow
// export's hello lists use (read by tls_json_probe_test.py).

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

int main(int argc, char **argv) {
    print_table("cipher", [](uint16_t c, char *b) { return quon_tls_cipher_name(c, b); });
    print_table("extension", quon_tls_extension_name);
    print_table("group", quon_tls_group_name);
    print_table("signature", quon_tls_signature_algorithm_name);
    if (argc > 1 && std::strcmp(argv[1], "--all") == 0) {
        print_table("key_share", quon_tls_key_share_group_name);
        print_table("supported_version",
                    [](uint16_t v, char *b) { return quon_tls_supported_version_name(v, b); });
    }
    return 0;
}
