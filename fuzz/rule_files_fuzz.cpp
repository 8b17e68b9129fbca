// Feeds arbitrary text to the rule, configuration and list loaders through
// a memory stream: the first byte picks the loader (0x80: protocol rules,
// then finalization, which compiles what they added), the rest is the file.

#include "quon/core/quon.h"

#include <netdb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

// Host names in address rules are not resolved while fuzzing: a lookup
// would wait on the network, and what is tested is the loaders' own text
// handling. The program's definition takes the place of the C library's.
extern "C" int getaddrinfo(const char *, const char *, const struct addrinfo *,
                           struct addrinfo **result) {
    if (result)
        *result = nullptr;
    return EAI_NONAME;
}

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

int load(quon_module *module, uint8_t selector, std::FILE *stream) {
    switch (selector % 6) {
    case 0:
        return quon_read_protocol_rules_stream(module, stream);
    case 1:
        return quon_load_config_file(module, stream);
    case 2:
        return quon_load_protocol_address_stream(module, stream, 7);
    case 3:
        return quon_load_risky_domains_stream(module, stream);
    case 4:
        return quon_load_ja4c_list_stream(module, stream);
    default:
        return quon_load_cert_sha1_list_stream(module, stream);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The loaders report every bad line on standard output.
    static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    if (size < 2)
        return 0;
    const uint8_t selector = data[0];
    const std::string_view text(reinterpret_cast<const char *>(data + 1), size - 1);
    // The file-name knob would read whatever file of the machine the input
    // names.
    if (selector % 6 == 1 && text.find("filename") != std::string_view::npos)
        return 0;

    quon_module *module = quon_create_module(nullptr);
    check(module != nullptr);
    check(quon_set_config(module, "tls", "max_num_blocks_to_analyze", "2") == 0);
    std::FILE *stream = fmemopen(const_cast<uint8_t *>(data + 1), size - 1, "r");
    check(stream != nullptr);
    const int result = load(module, selector, stream);
    std::fclose(stream);
    check(result >= -4096);
    // Finalizing is slow; it runs only after protocol rules, which give it
    // patterns, fingerprints and ports to compile.
    if (selector == 0x80)
        quon_finalize_initialization(module);
    quon_destroy_module(module);
    return 0;
}
