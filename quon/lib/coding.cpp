// Base64 (standard alphabet, '=' padding) and hex coding.

#include "quon/lib/foundations.h"
#include "quon/lib/hex_digit.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char base64_alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t base64_invalid = 0x80;

constexpr std::array<uint8_t, 256> make_base64_values() {
    std::array<uint8_t, 256> values{};
    for (auto &value : values)
        value = base64_invalid;
    for (uint8_t i = 0; i < 64; ++i)
        values[static_cast<uint8_t>(base64_alphabet[i])] = i;
    values['='] = 0;
    return values;
}

constexpr std::array<uint8_t, 256> base64_values = make_base64_values();

} // namespace

extern "C" {

char *quon_encode_base64(const void *bytes, size_t length) {
    if (bytes == nullptr && length != 0)
        return nullptr;
    if (length > (SIZE_MAX - 1) / 4 * 3 - 2)
        return nullptr;
    const size_t text_size = (length + 2) / 3 * 4 + 1;
    auto *text = static_cast<char *>(quon_allocate_memory(text_size));
    if (text == nullptr)
        return nullptr;

    const auto *in = static_cast<const uint8_t *>(bytes);
    char *out = text;
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const uint32_t group = static_cast<uint32_t>(in[i]) << 16 |
                               static_cast<uint32_t>(in[i + 1]) << 8 | in[i + 2];
        *out++ = base64_alphabet[(group >> 18) & 0x3F];
        *out++ = base64_alphabet[(group >> 12) & 0x3F];
        *out++ = base64_alphabet[(group >> 6) & 0x3F];
        *out++ = base64_alphabet[group & 0x3F];
    }
    const size_t rest = length - i;
    if (rest != 0) {
        // The missing bytes count as zeros; their characters become '='.
        uint32_t group = static_cast<uint32_t>(in[i]) << 16;
        if (rest == 2)
            group |= static_cast<uint32_t>(in[i + 1]) << 8;
        *out++ = base64_alphabet[(group >> 18) & 0x3F];
        *out++ = base64_alphabet[(group >> 12) & 0x3F];
        *out++ = rest == 2 ? base64_alphabet[(group >> 6) & 0x3F] : '=';
        *out++ = '=';
    }
    *out = '\0';
    return text;
}

uint8_t *quon_decode_base64(const char *text, size_t length, size_t *out_length) {
    if (text == nullptr || out_length == nullptr)
        return nullptr;
    const auto *in = reinterpret_cast<const uint8_t *>(text);

    // Everything outside the alphabet (line breaks, blanks, ...) is skipped;
    // '=' counts as a character of its group.
    size_t valid = 0;
    for (size_t i = 0; i < length; ++i)
        if (base64_values[in[i]] != base64_invalid)
            ++valid;
    if (valid == 0 || valid % 4 != 0)
        return nullptr;

    auto *data = static_cast<uint8_t *>(quon_allocate_zeroed(valid / 4 * 3 + 1, 1));
    if (data == nullptr)
        return nullptr;

    uint8_t group[4];
    size_t in_group = 0;
    size_t padding = 0;
    size_t produced = 0;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t value = base64_values[in[i]];
        if (value == base64_invalid)
            continue;
        if (in[i] == '=')
            ++padding;
        group[in_group++] = value;
        if (in_group < 4)
            continue;

        const uint8_t decoded[3] = {
            static_cast<uint8_t>(group[0] << 2 | group[1] >> 4),
            static_cast<uint8_t>(group[1] << 4 | group[2] >> 2),
            static_cast<uint8_t>(group[2] << 6 | group[3]),
        };
        if (padding >= 3) {
            quon_release_memory(data);
            return nullptr;
        }
        // Only the bytes the group really carries are stored, so the byte
        // after the data stays the terminating zero even when the last
        // character before the padding has stray low bits.
        const size_t kept = 3 - padding;
        std::memcpy(data + produced, decoded, kept);
        produced += kept;
        if (padding != 0)
            break; // whatever follows the first padded group is ignored
        in_group = 0;
    }
    *out_length = produced;
    return data;
}

char *quon_hex_lower(const void *bytes, size_t length) {
    if (bytes == nullptr && length != 0)
        return nullptr;
    if (length > (SIZE_MAX - 1) / 2)
        return nullptr;
    auto *text = static_cast<char *>(quon_allocate_memory(2 * length + 1));
    if (text == nullptr)
        return nullptr;
    static constexpr char digits[] = "0123456789abcdef";
    const auto *in = static_cast<const uint8_t *>(bytes);
    for (size_t i = 0; i < length; ++i) {
        text[2 * i] = digits[in[i] >> 4];
        text[2 * i + 1] = digits[in[i] & 0x0F];
    }
    text[2 * length] = '\0';
    return text;
}

size_t quon_bytes_to_hex_upper(char *buffer, size_t size, const void *bytes, size_t n) {
    if (buffer == nullptr || size == 0)
        return 0;
    buffer[0] = '\0';
    if (n == 0 || bytes == nullptr || n > (size - 1) / 2)
        return 0;
    static constexpr char digits[] = "0123456789ABCDEF";
    const auto *in = static_cast<const uint8_t *>(bytes);
    for (size_t i = 0; i < n; ++i) {
        buffer[2 * i] = digits[in[i] >> 4];
        buffer[2 * i + 1] = digits[in[i] & 0x0F];
    }
    buffer[2 * n] = '\0';
    return 2 * n;
}

uint8_t *quon_parse_hex(const char *text, size_t length, size_t *out_length) {
    if (out_length == nullptr)
        return nullptr;
    *out_length = 0;
    if ((text == nullptr && length != 0) || length % 2 != 0)
        return nullptr;
    auto *data = static_cast<uint8_t *>(quon_allocate_memory(length / 2 + 1));
    if (data == nullptr)
        return nullptr;
    for (size_t i = 0; i < length; i += 2) {
        const int high = quon::hex_digit_value(text[i]);
        const int low = quon::hex_digit_value(text[i + 1]);
        if (high < 0 || low < 0) {
            quon_release_memory(data);
            return nullptr;
        }
        data[i / 2] = static_cast<uint8_t>(high << 4 | low);
    }
    data[length / 2] = 0;
    *out_length = length / 2;
    return data;
}

size_t quon_hex_to_bytes(uint8_t *output, size_t output_size, const char *hex,
                         size_t text_length) {
    if (output == nullptr || hex == nullptr || output_size < text_length / 2 + text_length % 2)
        return 0;
    size_t written = 0;
    for (size_t i = 0; i < text_length; i += 2) {
        // strtol decides what a pair means: no validation of our own, as
        // the callers only feed it texts they have already recognised.
        char pair[3] = {hex[i], i + 1 < text_length ? hex[i + 1] : '\0', '\0'};
        output[written++] = static_cast<uint8_t>(std::strtol(pair, nullptr, 16) & 0xFF);
    }
    return written;
}

} // extern "C"
