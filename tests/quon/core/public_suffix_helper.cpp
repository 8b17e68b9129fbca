// public_suffix_helper LIST: loads LIST as the module's suffix list, then
// prints "<known suffix> <registrable domain>" for each host name read from
// standard input, one per line. Used to compare the library with libpsl.

#include "quon/core/quon.h"

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: public_suffix_helper LIST < names\n");
        return 2;
    }
    quon_module *module = quon_create_module(nullptr);
    if (!module || quon_load_suffix_list(module, argv[1]) != 0) {
        std::fprintf(stderr, "cannot load %s\n", argv[1]);
        quon_destroy_module(module);
        return 1;
    }
    std::string name;
    while (std::getline(std::cin, name)) {
        uint16_t id = 0;
        const char *suffix = quon_known_suffix(module, name.c_str(), &id);
        const char *registrable = quon_registrable_domain(module, name.c_str());
        std::printf("%s %s\n", suffix, registrable);
    }
    quon_destroy_module(module);
    return 0;
}
