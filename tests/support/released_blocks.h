#pragma once

#include <string_view>

namespace zolt_test {

// Installs allocator hooks that forward to the system allocator and show
// every block the library releases, with its whole usable size, to
// `inspect` before it is freed: tests look there for secrets that should
// have been wiped. Hooks stay installed for the life of the process, so such
// tests belong in a program of their own (tests/quon/core_alloc).
void watch_released_blocks(void (*inspect)(std::string_view block));

} // namespace zolt_test
