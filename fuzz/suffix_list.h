// A small public-suffix list for the fuzz targets that need registrable
// domains: the list text goes through a scratch file into the module, as a
// host would load Debian's.
#pragma once

#include "quon/core/quon.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace fuzz_support {

inline void check(bool condition) {
    if (!condition)
        std::abort();
}

inline void load_suffix_text(quon_module *module, const char *list) {
    char path[] = "/tmp/quon_fuzz_suffixes_XXXXXX";
    const int descriptor = mkstemp(path);
    check(descriptor >= 0);
    const size_t length = std::strlen(list);
    check(write(descriptor, list, length) == static_cast<ssize_t>(length));
    close(descriptor);
    check(quon_load_suffix_list(module, path) == 0);
    unlink(path);
}

} // namespace fuzz_support
