// Printable-text and host-name checks, byte entropy.

#include "quon/lib/foundations.h"
#include "quon/lib/text_checks.h"

#include <cmath>
#include <cstdint>

namespace {

using quon::is_ascii_alnum;
using quon::is_printable;

} // namespace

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
    float sum = 0.0f;
    for (const uint32_t count : counts) {
        if (count == 0)
            continue;
        const float p = static_cast<float>(count) / static_cast<float>(length);
        sum += log2f(1.0f / p) * p;
    }
    return sum;
}

} // extern "C"
