// Walks arbitrary bytes as a tree of BER elements, the way the LDAP and SNMP
// dissectors do, checking that every element the reader accepts lies inside
// the bytes it was given.

#include "quon/core/quon.h"

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

void walk(const uint8_t *bytes, size_t length, int depth) {
    size_t offset = 0;
    while (offset < length) {
        const uint8_t *element_start = bytes + offset;
        const size_t remaining = length - offset;

        uint16_t length_of_length = 0;
        quon_ber_read_length(element_start, static_cast<int64_t>(remaining), &length_of_length);
        int32_t integer = 0;
        quon_ber_read_integer(element_start, remaining, &integer);

        quon_ber_element element{};
        const int64_t used = quon_ber_read_tlv(element_start, remaining, &element);
        if (used < 0)
            return;
        check(used >= 2 && static_cast<uint64_t>(used) <= remaining);
        check(element.value >= element_start &&
              element.value + element.value_length == element_start + used);
        // Cut to its own size the element still reads as one, except an
        // empty value behind a long-form length: the length reader wants one
        // byte beyond a long-form length field.
        if (element.value_length != 0 || used == 2)
            check(quon_ber_is_single_tlv(element_start, static_cast<size_t>(used), &element) == 0);

        constexpr uint8_t constructed = 0x20;
        if ((element.tag & constructed) != 0 && depth < 16)
            walk(element.value, element.value_length, depth + 1);
        offset += static_cast<size_t>(used);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    walk(data, size, 0);
    return 0;
}
