// category_list_helper FILE CATEGORY: loads FILE as a category list file
// into a fresh module and prints "added N bad M" as the last line (the
// loader's own messages come before it). Exit status 1 when it cannot load.

#include "quon/core/categories.h"
#include "quon/core/quon.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
    if (argc != 3)
        return 2;
    quon_module *module = quon_create_module(nullptr);
    if (!module)
        return 1;
    int added = 0;
    int bad = 0;
    const int result = quon_load_category_list_counts(
        module, argv[1], static_cast<uint32_t>(std::atoi(argv[2])), &added, &bad);
    const int folded =
        quon_load_category_list_file(module, argv[1], static_cast<uint32_t>(std::atoi(argv[2])));
    std::fflush(stdout);
    std::printf("added %d bad %d result %d\n", added, bad, folded);
    quon_destroy_module(module);
    return result == 0 ? 0 : 1;
}
