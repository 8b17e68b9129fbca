// Number parsing with error texts, powers of two, random bytes.

#include "quon/lib/foundations.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

extern "C" {

int64_t quon_parse_bounded_int(const char *text, int64_t minimum, int64_t maximum,
                               const char **error_text, int base) {
    const char *unused_error = nullptr;
    const char **error = error_text != nullptr ? error_text : &unused_error;
    *error = nullptr;

    if (maximum < minimum) {
        *error = "minval > maxval";
        return 0;
    }
    if (text == nullptr) {
        *error = "No digits were found";
        return 0;
    }

    errno = 0;
    char *end = nullptr;
    const long long parsed = std::strtoll(text, &end, base);
    const int parse_errno = errno;
    const auto value = static_cast<int64_t>(parsed);

    // strtoll clamps to the extremes on overflow; an extreme is only a real
    // value when no overflow was reported and the range reaches it.
    if (value == INT64_MIN) {
        if (parse_errno == ERANGE || minimum != INT64_MIN) {
            *error = "value too small";
            return 0;
        }
    } else if (value < minimum) {
        *error = "value too small";
        return 0;
    }
    if (value == INT64_MAX) {
        if (parse_errno == ERANGE || maximum != INT64_MAX) {
            *error = "value too large";
            return 0;
        }
    } else if (value > maximum) {
        *error = "value too large";
        return 0;
    } else if (value == 0 && parse_errno != 0) {
        *error = "generic error";
        return 0;
    }
    if (end == text) {
        *error = "No digits were found";
        return 0;
    }
    return value;
}

uint32_t quon_next_pow2(uint32_t value) {
    // Smearing the highest set bit of value - 1 downwards and adding one gives
    // the next power of two; 0 and values above 2^31 wrap to 0.
    uint32_t v = value - 1;
    v |= v >> 1;
    v |= v >> 2;
    v |= v >> 4;
    v |= v >> 8;
    v |= v >> 16;
    return v + 1;
}

void quon_random_bytes(void *buffer, size_t length) {
    auto *out = static_cast<uint8_t *>(buffer);
    for (size_t i = 0; i < length; ++i)
        out[i] = static_cast<uint8_t>(std::rand() & 0xFF); // NOLINT: seeded by the caller
}

} // extern "C"
