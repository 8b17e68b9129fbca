#include "support/released_blocks.h"

#include "quon/core/quon.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>

namespace zolt_test {

namespace {

std::atomic<void (*)(std::string_view)> inspector{nullptr};

void *watch_malloc(size_t size) { return std::malloc(size); }
void *watch_calloc(size_t count, size_t size) { return std::calloc(count, size); }
void *watch_realloc(void *ptr, size_t size) { return std::realloc(ptr, size); }
void watch_free(void *ptr) {
    auto *inspect = inspector.load();
    if (ptr && inspect)
        inspect(std::string_view(static_cast<const char *>(ptr), malloc_usable_size(ptr)));
    std::free(ptr);
}

} // namespace

void watch_released_blocks(void (*inspect)(std::string_view block)) {
    inspector = inspect;
    quon_install_allocators(watch_malloc, watch_free, watch_calloc, watch_realloc, nullptr,
                            nullptr, nullptr, nullptr);
}

} // namespace zolt_test
