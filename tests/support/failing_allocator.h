#pragma once

namespace zolt_test {

// While an object of this class lives, the library's allocator hooks fail
// every request after the first `successes` ones (malloc, calloc and
// realloc alike). On destruction the hooks keep forwarding to the C library,
// which behaves like the defaults.
class failing_allocator {
public:
    explicit failing_allocator(int successes = 0);
    ~failing_allocator();
    failing_allocator(const failing_allocator &) = delete;
    failing_allocator &operator=(const failing_allocator &) = delete;

    // Requests refused so far.
    int refused() const;
};

} // namespace zolt_test
