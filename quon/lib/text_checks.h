#pragma once

// ASCII byte and text tests shared by the library's text readers. Only the
// ASCII letters fold; every other byte compares as it is, whatever the
// locale.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quon {

constexpr bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

constexpr bool is_ascii_letter(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

constexpr bool is_ascii_alnum(uint8_t c) { return is_ascii_letter(c) || is_digit(c); }

// Printable ASCII: blank to tilde.
constexpr bool is_printable(uint8_t c) { return c >= 0x20 && c <= 0x7e; }

// A-Z to a-z; any other byte unchanged.
constexpr uint8_t ascii_lower(uint8_t c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + ('a' - 'A')) : c;
}
constexpr char ascii_lower(char c) {
    return static_cast<char>(ascii_lower(static_cast<uint8_t>(c)));
}

// Text as people write it: printable ASCII, TAB, LF, CR and well-formed
// UTF-8 sequences of other characters; an empty buffer is no text.
bool is_plain_text(const uint8_t *bytes, size_t length);

// a-z to A-Z; any other byte unchanged.
constexpr uint8_t ascii_upper(uint8_t c) {
    return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - ('a' - 'A')) : c;
}
constexpr char ascii_upper(char c) {
    return static_cast<char>(ascii_upper(static_cast<uint8_t>(c)));
}

// `text` begins with `prefix`, ASCII letters compared without case; a text
// shorter than the prefix never does.
constexpr bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); i++)
        if (ascii_lower(text[i]) != ascii_lower(prefix[i]))
            return false;
    return true;
}

constexpr bool ends_with_nocase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           starts_with_nocase(text.substr(text.size() - suffix.size()), suffix);
}

// An empty needle is found in any text.
constexpr bool contains_nocase(std::string_view text, std::string_view needle) {
    for (size_t at = 0; at + needle.size() <= text.size(); at++)
        if (starts_with_nocase(text.substr(at), needle))
            return true;
    return false;
}

} // namespace quon
