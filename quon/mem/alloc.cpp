// Allocator hooks: every allocation of the library comes through here, so a
// host can replace the allocator as a set and read the bytes requested.

#include "quon/mem/mem.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

struct allocator_slots {
    quon_malloc_fn malloc_fn = nullptr;
    quon_free_fn free_fn = nullptr;
    quon_calloc_fn calloc_fn = nullptr;
    quon_realloc_fn realloc_fn = nullptr;
    quon_aligned_malloc_fn aligned_malloc_fn = nullptr;
    quon_aligned_free_fn aligned_free_fn = nullptr;
    quon_malloc_fn flow_malloc_fn = nullptr;
    quon_free_fn flow_free_fn = nullptr;
};

// Plain pointers without a lock: hooks are installed before other threads use
// the library.
allocator_slots slots;
std::atomic<uint64_t> allocated_total{0};

void count(uint64_t size) { allocated_total.fetch_add(size, std::memory_order_relaxed); }

} // namespace

extern "C" {

void quon_install_allocators(quon_malloc_fn malloc_fn, quon_free_fn free_fn,
                             quon_calloc_fn calloc_fn, quon_realloc_fn realloc_fn,
                             quon_aligned_malloc_fn aligned_malloc_fn,
                             quon_aligned_free_fn aligned_free_fn,
                             quon_malloc_fn flow_malloc_fn, quon_free_fn flow_free_fn) {
    if (malloc_fn && free_fn && calloc_fn && realloc_fn) {
        slots.malloc_fn = malloc_fn;
        slots.free_fn = free_fn;
        slots.calloc_fn = calloc_fn;
        slots.realloc_fn = realloc_fn;
    }
    if (aligned_malloc_fn && aligned_free_fn) {
        slots.aligned_malloc_fn = aligned_malloc_fn;
        slots.aligned_free_fn = aligned_free_fn;
    }
    if (flow_malloc_fn && flow_free_fn) {
        slots.flow_malloc_fn = flow_malloc_fn;
        slots.flow_free_fn = flow_free_fn;
    }
}

uint64_t quon_get_allocated_bytes(void) { return allocated_total.load(std::memory_order_relaxed); }

void *quon_allocate_memory(size_t size) {
    count(size);
    return slots.malloc_fn ? slots.malloc_fn(size) : std::malloc(size);
}

void *quon_allocate_zeroed(size_t count_of, size_t size) {
    count(static_cast<uint64_t>(count_of) * static_cast<uint64_t>(size));
    return slots.calloc_fn ? slots.calloc_fn(count_of, size) : std::calloc(count_of, size);
}

void quon_release_memory(void *ptr) {
    if (slots.free_fn)
        slots.free_fn(ptr);
    else
        std::free(ptr);
}

void *quon_resize_memory(void *ptr, size_t size) {
    count(size);
    return slots.realloc_fn ? slots.realloc_fn(ptr, size) : std::realloc(ptr, size);
}

void *quon_allocate_aligned(size_t alignment, size_t size) {
    count(size);
    if (slots.aligned_malloc_fn)
        return slots.aligned_malloc_fn(alignment, size);
    void *block = nullptr;
    if (posix_memalign(&block, alignment, size) != 0)
        return nullptr;
    return block;
}

void quon_release_aligned(void *ptr) {
    if (slots.aligned_free_fn)
        slots.aligned_free_fn(ptr);
    else
        std::free(ptr);
}

void *quon_allocate_flow(size_t size) {
    if (slots.flow_malloc_fn)
        return slots.flow_malloc_fn(size);
    return quon_allocate_memory(size);
}

void quon_release_flow_memory(void *ptr) {
    if (slots.flow_free_fn)
        slots.flow_free_fn(ptr);
    else
        quon_release_memory(ptr);
}

char *quon_duplicate_string(const char *text) {
    if (text == nullptr)
        return nullptr;
    const int length = static_cast<int>(std::strlen(text));
    auto *copy = static_cast<char *>(quon_allocate_memory(static_cast<size_t>(length) + 1));
    if (copy != nullptr)
        std::memcpy(copy, text, static_cast<size_t>(length) + 1);
    return copy;
}

void *quon_duplicate_bytes(const void *source, size_t length) {
    if (source == nullptr && length > 0)
        return nullptr;
    void *copy = quon_allocate_memory(length);
    if (copy != nullptr && length > 0)
        std::memcpy(copy, source, length);
    return copy;
}

} // extern "C"
