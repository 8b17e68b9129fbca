// host_checks_helper MODE [SUFFIX_LIST]: runs one of the library's name and
// text helpers over the lines of standard input, one answer a line.
//   host [LIST]   1 or 0: quon_check_host_dga on the name (the suffix list,
//                 when given, is loaded first; the module is finalized)
//   url           1 or 0: quon_check_url_dga on the URL
//   patterns [LIST]  no input: the built-in host-list patterns, one a line
//   md5, sha256   the digest of the line's bytes given as hex, in hex

#include "quon/core/quon.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> from_hex(const std::string &text) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

void print_hex(const uint8_t *bytes, size_t length) {
    for (size_t i = 0; i < length; ++i)
        std::printf("%02x", bytes[i]);
    std::printf("\n");
}

void print_pattern(const char *pattern, uint64_t, void *) { std::printf("%s\n", pattern); }

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: host_checks_helper host|url|patterns|md5|sha256 [LIST]\n");
        return 2;
    }
    const std::string mode = argv[1];
    std::string line;
    if (mode == "md5" || mode == "sha256") {
        while (std::getline(std::cin, line)) {
            const std::vector<uint8_t> bytes = from_hex(line);
            uint8_t digest[32];
            if (mode == "md5") {
                quon_md5_text(bytes.data(), bytes.size(), digest);
                print_hex(digest, 16);
            } else {
                quon_sha256_text(bytes.data(), bytes.size(), digest);
                print_hex(digest, 32);
            }
        }
        return 0;
    }

    quon_module *module = quon_create_module(nullptr);
    if (!module || (argc > 2 && quon_load_suffix_list(module, argv[2]) != 0) ||
        quon_finalize_initialization(module) != 0) {
        std::fprintf(stderr, "cannot set up the module\n");
        quon_destroy_module(module);
        return 1;
    }
    if (mode == "patterns") {
        quon_dump_host_protocols(module, print_pattern, nullptr);
    } else {
        while (std::getline(std::cin, line)) {
            const bool generated =
                mode == "url" ? quon_check_url_dga(module, nullptr, line.c_str())
                              : quon_check_host_dga(module, nullptr, line.c_str(), true, false,
                                                    false);
            std::printf("%d\n", generated ? 1 : 0);
        }
    }
    quon_destroy_module(module);
    return 0;
}
