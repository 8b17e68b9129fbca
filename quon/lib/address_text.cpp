// Address texts: dotted quads, IPv6 texts and their compaction.

#include "quon/lib/foundations.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

extern "C" {

char *quon_ip_address_to_text(const quon_ip_address *address, char *buffer, size_t size) {
    if (buffer == nullptr || size == 0)
        return buffer;
    buffer[0] = '\0';
    if (address == nullptr)
        return buffer;
    if (quon_ip_address_is_ipv6(address)) {
        const auto length = static_cast<uint16_t>(size < 65535 ? size : 65535);
        quon_ipv6_to_text(address->bytes, buffer, length);
    } else {
        quon_bounded_format(buffer, size, "%u.%u.%u.%u", address->bytes[0], address->bytes[1],
                            address->bytes[2], address->bytes[3]);
    }
    return buffer;
}

const char *quon_ipv4_to_text(uint32_t address, char *buffer, uint16_t size) {
    // "255.255.255.255" and its NUL need 16 bytes; below that nothing fits
    // for certain, so the caller gets an empty text rather than a partial one.
    constexpr uint16_t longest_text = 16;
    if (buffer == nullptr || size == 0)
        return "";
    if (size < longest_text) {
        buffer[0] = '\0';
        return buffer;
    }
    // Built from the end backwards, lowest value byte (the last of the quad)
    // first, so no length has to be known in advance.
    char *cursor = buffer + size - 1;
    *cursor = '\0';
    for (int byte_index = 0; byte_index < 4; ++byte_index) {
        unsigned value = (address >> (8 * byte_index)) & 0xFFu;
        do {
            *--cursor = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        if (byte_index != 3)
            *--cursor = '.';
    }
    return cursor;
}

char *quon_ipv6_to_text(const uint8_t address[16], char *buffer, uint16_t size) {
    if (buffer == nullptr || size == 0)
        return buffer;
    buffer[0] = '\0';
    if (address == nullptr)
        return buffer;
    // The one text other tools print and compare (RFC 5952): lower-case hex
    // without leading zeros, the longest run of two or more zero groups as
    // "::" (the first of equally long runs), a lone zero group kept as "0",
    // and the dotted quad only after the IPv4-mapped prefix ::ffff:0:0/96.
    uint16_t groups[8];
    for (int i = 0; i < 8; ++i)
        groups[i] = static_cast<uint16_t>(address[2 * i] << 8 | address[2 * i + 1]);
    int run_start = -1;
    int run_length = 0;
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int end = i;
        while (end < 8 && groups[end] == 0)
            ++end;
        if (end - i > run_length) {
            run_start = i;
            run_length = end - i;
        }
        i = end;
    }
    if (run_length < 2)
        run_start = -1;
    const bool ipv4_mapped = run_start == 0 && run_length == 5 && groups[5] == 0xFFFFu;
    const int hex_groups = ipv4_mapped ? 6 : 8;
    char text[48];
    size_t used = 0;
    for (int i = 0; i < hex_groups;) {
        if (i == run_start) {
            text[used++] = ':';
            if (i == 0)
                text[used++] = ':';
            i += run_length;
            continue;
        }
        used += static_cast<size_t>(
            std::snprintf(text + used, sizeof text - used, "%x", static_cast<unsigned>(groups[i])));
        if (++i < hex_groups || ipv4_mapped)
            text[used++] = ':';
    }
    if (ipv4_mapped)
        used += static_cast<size_t>(std::snprintf(text + used, sizeof text - used,
                                                  "%u.%u.%u.%u", address[12], address[13],
                                                  address[14], address[15]));
    text[used] = '\0';
    if (used < size)
        std::memcpy(buffer, text, used + 1);
    return buffer;
}

void quon_compact_ipv6_text(char *text) {
    if (text == nullptr || std::strstr(text, "::") != nullptr)
        return;
    char *zero_group = std::strstr(text, ":0:");
    if (zero_group == nullptr)
        return;
    // Drop the '0': ":0:" becomes "::".
    std::memmove(zero_group + 1, zero_group + 2, std::strlen(zero_group + 2) + 1);
}

int quon_is_ip_literal(const char *text) {
    if (text == nullptr)
        return 0;
    unsigned char address[16];
    if (inet_pton(AF_INET, text, address) == 1)
        return 1;
    return inet_pton(AF_INET6, text, address) == 1 ? 1 : 0;
}

} // extern "C"
