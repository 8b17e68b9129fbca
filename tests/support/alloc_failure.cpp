#include "support/alloc_failure.h"

#include "quon/core/quon.h"

#include <atomic>
#include <cstdlib>

namespace zolt_test {

namespace {

std::atomic<bool> armed{false};
std::atomic<uint64_t> successes_left{0};
std::atomic<size_t> size_limit{0};
std::atomic<uint64_t> refused_count{0};

bool refuse(size_t size) {
    if (!armed.load())
        return false;
    const size_t limit = size_limit.load();
    if (limit != 0) {
        if (size < limit)
            return false;
    } else {
        uint64_t left = successes_left.load();
        while (left > 0) {
            if (successes_left.compare_exchange_weak(left, left - 1))
                return false;
        }
    }
    refused_count.fetch_add(1);
    return true;
}

void *hook_malloc(size_t size) { return refuse(size) ? nullptr : std::malloc(size); }
void hook_free(void *ptr) { std::free(ptr); }
void *hook_calloc(size_t count, size_t size) {
    return refuse(count * size) ? nullptr : std::calloc(count, size);
}
void *hook_realloc(void *ptr, size_t size) {
    return refuse(size) ? nullptr : std::realloc(ptr, size);
}

// Installed again each time a failure is armed: other tests may have put
// their own hooks in since.
void install() {
    quon_install_allocators(hook_malloc, hook_free, hook_calloc, hook_realloc, nullptr, nullptr,
                            nullptr, nullptr);
}

} // namespace

AllocationFailure AllocationFailure::after(uint64_t successes) {
    install();
    size_limit = 0;
    successes_left = successes;
    refused_count = 0;
    armed = true;
    return AllocationFailure();
}

AllocationFailure AllocationFailure::at_least(size_t size) {
    install();
    size_limit = size == 0 ? 1 : size;
    refused_count = 0;
    armed = true;
    return AllocationFailure();
}

AllocationFailure::AllocationFailure(AllocationFailure &&other) noexcept {
    other.active_ = false;
}

AllocationFailure::~AllocationFailure() {
    if (active_)
        armed = false;
}

uint64_t AllocationFailure::refused() const { return refused_count.load(); }

} // namespace zolt_test
