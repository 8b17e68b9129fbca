// Letter n-gram sets and the character class table that the engine's text
// heuristics share (readable-text scan, domain-generation checks).
#ifndef QUON_CORE_NGRAMS_H
#define QUON_CORE_NGRAMS_H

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

extern "C" {

// 1 when the text's leading two letters (a..z) form a bigram common in
// English host names and words, else 0. A text that ends after one letter
// tests that letter as if preceded by 'a'; an empty text tests "aa"; any
// other character among the first two gives 0.
int quon_has_common_bigram(const char *text);

} // extern "C"

#endif
