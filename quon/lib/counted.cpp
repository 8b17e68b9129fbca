// Searches, copies and comparisons on counted buffers and texts.

#include "quon/lib/foundations.h"
#include "quon/lib/text_checks.h"

#include <cctype>
#include <cstdint>
#include <cstring>

extern "C" {

void *quon_find_bytes(const void *haystack, size_t haystack_length, const void *needle,
                      size_t needle_length) {
    if (haystack == nullptr || needle == nullptr || needle_length > haystack_length)
        return nullptr;
    auto *hay = static_cast<uint8_t *>(const_cast<void *>(haystack));
    if (needle_length == 0)
        return hay;
    const auto *pattern = static_cast<const uint8_t *>(needle);
    if (needle_length == 1)
        return std::memchr(hay, pattern[0], haystack_length);

    // Only the positions where a whole match still fits are candidates.
    uint8_t *cursor = hay;
    size_t candidates = haystack_length - needle_length + 1;
    while (candidates != 0) {
        auto *first = static_cast<uint8_t *>(std::memchr(cursor, pattern[0], candidates));
        if (first == nullptr)
            return nullptr;
        if (std::memcmp(first + 1, pattern + 1, needle_length - 1) == 0)
            return first;
        candidates -= static_cast<size_t>(first - cursor) + 1;
        cursor = first + 1;
    }
    return nullptr;
}

void *quon_find_last_byte(const void *buffer, int byte, size_t length) {
    if (buffer == nullptr)
        return nullptr;
    return memrchr(const_cast<void *>(buffer), byte, length);
}

char *quon_find_last_substring(const char *text, const char *pattern) {
    if (text == nullptr || pattern == nullptr)
        return nullptr;
    char *last = nullptr;
    if (pattern[0] == '\0')
        return const_cast<char *>(text) + std::strlen(text);
    // Restarting one byte after each hit lets matches overlap.
    for (const char *hit = std::strstr(text, pattern); hit != nullptr;
         hit = std::strstr(hit + 1, pattern))
        last = const_cast<char *>(hit);
    return last;
}

int quon_has_suffix(const char *text, const char *suffix) {
    if (text == nullptr || suffix == nullptr)
        return 0;
    const size_t text_length = std::strlen(text);
    const size_t suffix_length = std::strlen(suffix);
    if (suffix_length > text_length)
        return 0;
    return std::memcmp(text + text_length - suffix_length, suffix, suffix_length) == 0 ? 1 : 0;
}

bool quon_has_ending(quon_module *, const char *text, const char *suffix) {
    return quon_has_suffix(text ? text : "", suffix) == 1;
}

bool quon_has_prefix(const void *buffer, size_t length, const void *prefix, size_t prefix_length) {
    if (length < prefix_length || (prefix_length != 0 && (buffer == nullptr || prefix == nullptr)))
        return false;
    return prefix_length == 0 || std::memcmp(buffer, prefix, prefix_length) == 0;
}

char *quon_find_bounded(const char *text, const char *needle, size_t max) {
    if (text == nullptr || needle == nullptr)
        return nullptr;
    return static_cast<char *>(
        quon_find_bytes(text, strnlen(text, max), needle, std::strlen(needle)));
}

char *quon_find_bounded_nocase(const char *text, const char *needle, size_t max) {
    if (text == nullptr || needle == nullptr)
        return nullptr;
    const size_t length = strnlen(text, max);
    const size_t needle_length = std::strlen(needle);
    if (needle_length > length)
        return nullptr;
    // ASCII only, whatever the host's locale says about other bytes.
    for (size_t at = 0; at + needle_length <= length; ++at) {
        size_t i = 0;
        while (i < needle_length &&
               quon::ascii_lower(text[at + i]) == quon::ascii_lower(needle[i]))
            ++i;
        if (i == needle_length)
            return const_cast<char *>(text + at);
    }
    return nullptr;
}

int quon_compare_nocase(const char *a, const char *b, size_t n) {
    if (n == 0)
        return 0;
    if (a == nullptr)
        return b == nullptr ? 0 : -1;
    if (b == nullptr)
        return 1;
    const auto lower = [](const char *text, size_t i) {
        return std::tolower(static_cast<unsigned char>(text[i]));
    };
    // The first and last bytes settle most mismatches between keywords of
    // equal length, so they are looked at before the middle.
    int difference = lower(a, 0) - lower(b, 0);
    if (difference != 0)
        return difference;
    difference = lower(a, n - 1) - lower(b, n - 1);
    if (difference != 0)
        return difference;
    for (size_t i = 1; i + 1 < n; ++i) {
        difference = lower(a, i) - lower(b, i);
        if (difference != 0)
            return difference;
    }
    return 0;
}

size_t quon_copy_bounded(char *destination, const void *source, size_t destination_size,
                         size_t source_length) {
    if (destination == nullptr || source == nullptr || destination_size == 0)
        return 0;
    const size_t copied = source_length < destination_size - 1 ? source_length : destination_size - 1;
    std::memmove(destination, source, copied);
    destination[copied] = '\0';
    return source_length;
}

size_t quon_copy_until_control(char *buffer, size_t size, size_t offset, const void *payload,
                               size_t payload_length) {
    if (buffer == nullptr || size == 0)
        return 0;
    size_t copied = 0;
    if (payload != nullptr) {
        const auto *in = static_cast<const uint8_t *>(payload);
        for (size_t i = offset; i < payload_length && copied < size - 1 && in[i] >= 0x20; ++i)
            buffer[copied++] = static_cast<char>(in[i]);
    }
    buffer[copied] = '\0';
    return copied;
}

char *quon_dup_counted(const void *bytes, size_t length) {
    if ((bytes == nullptr && length != 0) || length == SIZE_MAX)
        return nullptr;
    auto *copy = static_cast<char *>(quon_allocate_memory(length + 1));
    if (copy == nullptr)
        return nullptr;
    if (length != 0)
        std::memcpy(copy, bytes, length);
    copy[length] = '\0';
    return copy;
}

char *quon_trim_counted(const char *text, int *length) {
    if (length == nullptr)
        return nullptr;
    if (text == nullptr || *length <= 0) {
        *length = 0;
        return nullptr;
    }
    int start = 0;
    int end = *length;
    while (start < end && text[start] == ' ')
        ++start;
    while (end > start && text[end - 1] == ' ')
        --end;
    *length = end - start;
    return *length == 0 ? nullptr : const_cast<char *>(text) + start;
}

char *quon_latin1_to_utf8(const void *source, size_t source_length, char *destination,
                          size_t destination_size) {
    if (destination == nullptr || destination_size == 0)
        return destination;
    destination[0] = '\0';
    // Every Latin-1 byte takes at most two UTF-8 bytes.
    if (source == nullptr || source_length > (destination_size - 1) / 2)
        return destination;
    const auto *in = static_cast<const uint8_t *>(source);
    size_t out = 0;
    for (size_t i = 0; i < source_length && in[i] != 0; ++i) {
        if (in[i] < 0x80) {
            destination[out++] = static_cast<char>(in[i]);
        } else {
            destination[out++] = static_cast<char>(0xC0 | (in[i] >> 6));
            destination[out++] = static_cast<char>(0x80 | (in[i] & 0x3F));
        }
    }
    destination[out] = '\0';
    return destination;
}

} // extern "C"
