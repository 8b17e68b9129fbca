// The character class table of the engine's text heuristics (readable-text
// scan); the letter n-gram tests they share are declared in quon.h.
#ifndef QUON_CORE_NGRAMS_H
#define QUON_CORE_NGRAMS_H

#include "quon/core/quon.h"

#include <array>
#include <cstdint>

namespace quon {

// True exactly for space, '.', '/', '@', '0'-'9', 'A'-'Z' and 'a'-'z': the
// characters that may make up readable text in a binary payload.
inline constexpr std::array<bool, 256> char_class_table = [] {
    std::array<bool, 256> table{};
    for (int c = '0'; c <= '9'; ++c)
        table[static_cast<std::size_t>(c)] = true;
    for (int c = 'A'; c <= 'Z'; ++c)
        table[static_cast<std::size_t>(c)] = true;
    for (int c = 'a'; c <= 'z'; ++c)
        table[static_cast<std::size_t>(c)] = true;
    for (unsigned char c : {' ', '.', '/', '@'})
        table[c] = true;
    return table;
}();

constexpr bool is_readable_char(uint8_t c) { return char_class_table[c]; }

} // namespace quon

#endif
