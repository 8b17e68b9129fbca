// A minimal BER reader: one element at a time, definite lengths of up to four
// bytes, low tag numbers only. It serves the LDAP and SNMP dissectors, which
// hand it packet bytes, so every read is checked against the length given.

#include "quon/lib/foundations.h"

#include <cstdint>

extern "C" {

int64_t quon_ber_read_length(const uint8_t *bytes, int64_t available, uint16_t *length_of_length) {
    if (bytes == nullptr || length_of_length == nullptr || available <= 0 || bytes[0] == 0xFF)
        return -1;
    const uint8_t first = bytes[0];
    if (first < 0x80) {
        *length_of_length = 1;
        return first;
    }
    if (first == 0x80) // indefinite form
        return -1;

    const uint8_t count = first & 0x7F;
    *length_of_length = count;
    // One byte beyond the length field must be present as well.
    if (count > 4 || available < static_cast<int64_t>(count) + 2)
        return -1;
    uint32_t length = 0;
    for (uint8_t i = 1; i <= count; ++i)
        length = length << 8 | bytes[i];
    *length_of_length = static_cast<uint16_t>(count + 1);
    return length;
}

int quon_ber_read_header(const uint8_t *bytes, size_t length, uint8_t *tag,
                         uint32_t *value_length) {
    if (bytes == nullptr || length <= 1 || (bytes[0] & 0x1F) == 0x1F)
        return -1;
    uint16_t length_of_length = 0;
    const int64_t value_size =
        quon_ber_read_length(bytes + 1, static_cast<int64_t>(length - 1), &length_of_length);
    if (value_size < 0)
        return -1;
    if (tag != nullptr)
        *tag = bytes[0];
    if (value_length != nullptr)
        *value_length = static_cast<uint32_t>(value_size);
    return 1 + length_of_length;
}

int64_t quon_ber_read_tlv(const uint8_t *bytes, size_t length, quon_ber_element *element) {
    if (element == nullptr)
        return -1;
    uint8_t tag = 0;
    uint32_t value_length = 0;
    const int header = quon_ber_read_header(bytes, length, &tag, &value_length);
    if (header < 0)
        return -1;
    // The header fits in length (the length reader checked it), so the
    // subtraction cannot wrap.
    if (length - static_cast<size_t>(header) < value_length)
        return -1;
    element->tag = tag;
    element->value = bytes + header;
    element->value_length = value_length;
    return header + static_cast<int64_t>(value_length);
}

int quon_ber_is_single_tlv(const uint8_t *bytes, size_t length, quon_ber_element *element) {
    const int64_t used = quon_ber_read_tlv(bytes, length, element);
    return used >= 0 && static_cast<uint64_t>(used) == length ? 0 : -1;
}

int quon_ber_read_integer(const uint8_t *bytes, size_t length, int32_t *value) {
    constexpr uint8_t integer_tag = 0x02;
    quon_ber_element element{};
    if (value == nullptr || quon_ber_is_single_tlv(bytes, length, &element) != 0)
        return -1;
    if (element.tag != integer_tag || element.value_length < 1 || element.value_length > 4)
        return -1;
    // Two's complement, big-endian: the first byte carries the sign.
    int64_t result = static_cast<int8_t>(element.value[0]);
    for (uint32_t i = 1; i < element.value_length; ++i)
        result = result * 256 + element.value[i];
    *value = static_cast<int32_t>(result);
    return 0;
}

} // extern "C"
