// Printable-text and host-name checks, byte entropy.

#include "quon/lib/foundations.h"
#include "quon/lib/text_checks.h"

#include <cmath>
#include <cstdint>

namespace {

using quon::is_ascii_alnum;
using quon::is_printable;

// Length of the UTF-8 sequence of a non-ASCII character starting at `at`
// (RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF),
// 0 when the bytes there are none.
size_t utf8_sequence(const uint8_t *in, size_t at, size_t length) {
    const uint8_t lead = in[at];
    size_t size = 0;
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        size = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        size = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        size = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (length - at < size)
        return 0;
    for (size_t i = 1; i < size; i++) {
        const uint8_t c = in[at + i];
        if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF))
            return 0;
    }
    return size;
}

} // namespace

namespace quon {

bool is_plain_text(const uint8_t *bytes, size_t length) {
    if (bytes == nullptr || length == 0)
        return false;
    for (size_t i = 0; i < length;) {
        const uint8_t c = bytes[i];
        if (is_printable(c) || c == '\t' || c == '\n' || c == '\r') {
            i++;
            continue;
        }
        const size_t size = c >= 0x80 ? utf8_sequence(bytes, i, length) : 0;
        if (size == 0)
            return false;
        i += size;
    }
    return true;
}

} // namespace quon

extern "C" {

int quon_all_printable(const void *bytes, size_t length) {
    const auto *in = static_cast<const uint8_t *>(bytes);
    for (size_t i = 0; i < length; ++i)
        if (!is_printable(in[i]))
            return 0;
    return 1;
}

int quon_mask_unprintable(char *bytes, size_t length, char *first_bad) {
    int clean = 1;
    for (size_t i = 0; i < length; ++i) {
        if (is_printable(static_cast<uint8_t>(bytes[i])))
            continue;
        if (clean && first_bad != nullptr)
            *first_bad = bytes[i];
        clean = 0;
        bytes[i] = '?';
    }
    return clean;
}

int quon_valid_hostname(const char *text, size_t length) {
    constexpr size_t longest_name = 253;
    constexpr size_t longest_label = 63;
    if (text == nullptr || length == 0 || text[0] == '\0' || length > longest_name)
        return 0;

    size_t label_length = 0;
    char last = '\0';
    for (size_t i = 0; i < length && text[i] != '\0'; ++i) {
        const char c = text[i];
        last = c;
        if (c == '.') {
            if (label_length == 0 || label_length > longest_label)
                return 0;
            label_length = 0;
            continue;
        }
        const bool allowed = is_ascii_alnum(c) || (c == '-' && label_length != 0);
        if (!allowed || label_length == longest_label)
            return 0;
        ++label_length;
    }
    return label_length != 0 && is_ascii_alnum(last) ? 1 : 0;
}

float quon_shannon_entropy(const void *bytes, size_t length) {
    if (bytes == nullptr || length == 0)
        return 0.0f;
    uint32_t counts[256] = {};
    const auto *in = static_cast<const uint8_t *>(bytes);
    for (size_t i = 0; i < length; ++i)
        ++counts[in[i]];
    // Each term depends only on its count, and most bytes share a few small
    // counts: a term is worked out once per count below `known` and reused,
    // the same value in the same order of addition.
    constexpr uint32_t remembered = 64;
    float terms[remembered];
    uint64_t known = 0;
    const auto term_of = [length](uint32_t count) {
        const float p = static_cast<float>(count) / static_cast<float>(length);
        return log2f(1.0f / p) * p;
    };
    float sum = 0.0f;
    for (const uint32_t count : counts) {
        if (count == 0)
            continue;
        if (count >= remembered) {
            sum += term_of(count);
            continue;
        }
        if (((known >> count) & 1u) == 0) {
            terms[count] = term_of(count);
            known |= uint64_t{1} << count;
        }
        sum += terms[count];
    }
    return sum;
}

} // extern "C"
