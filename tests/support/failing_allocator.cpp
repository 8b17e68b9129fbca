#include "failing_allocator.h"

#include "quon/core/quon.h"

#include <cstdlib>

namespace zolt_test {
namespace {

bool failing = false;
int successes_left = 0;
int refused_count = 0;

bool refuse() {
    if (!failing)
        return false;
    if (successes_left > 0) {
        --successes_left;
        return false;
    }
    ++refused_count;
    return true;
}

void *hook_malloc(size_t size) { return refuse() ? nullptr : std::malloc(size); }
void hook_free(void *ptr) { std::free(ptr); }
void *hook_calloc(size_t count, size_t size) { return refuse() ? nullptr : std::calloc(count, size); }
void *hook_realloc(void *ptr, size_t size) { return refuse() ? nullptr : std::realloc(ptr, size); }

} // namespace

failing_allocator::failing_allocator(int successes) {
    quon_install_allocators(hook_malloc, hook_free, hook_calloc, hook_realloc, nullptr, nullptr,
                            nullptr, nullptr);
    successes_left = successes;
    refused_count = 0;
    failing = true;
}

failing_allocator::~failing_allocator() { failing = false; }

int failing_allocator::refused() const { return refused_count; }

} // namespace zolt_test
