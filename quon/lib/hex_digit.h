#pragma once

// One hexadecimal digit, as the text decoders of the library read it.

namespace quon {

// The value of a hexadecimal digit of either case, or -1 for any other byte.
constexpr int hex_digit_value(int c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

constexpr bool is_hex_digit(int c) { return hex_digit_value(c) >= 0; }

} // namespace quon
