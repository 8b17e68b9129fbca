// Walks arbitrary bytes as a TLV buffer with every getter, then copies the
// whole buffer into a TLV, a JSON and a CSV serializer. The input is copied
// into an exactly sized block, so a read past its end stops the run.

#include "quon/core/quon.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

volatile uint64_t sink;

void walk(const uint8_t *data, uint32_t size) {
    quon_deserializer d{};
    if (quon_deserializer_init(&d, data, size) != 0)
        return;
    for (uint32_t steps = 0;; steps++) {
        check(steps <= size);
        quon_tlv_type key_type{};
        sink = quon_deserializer_item_type(&d, &key_type);
        uint32_t key = 0;
        uint64_t u64 = 0;
        int64_t i64 = 0;
        float real = 0;
        const char *text = nullptr;
        uint16_t length = 0;
        quon_deserializer_key_u32(&d, &key);
        quon_deserializer_get_u64(&d, &u64);
        quon_deserializer_get_i64(&d, &i64);
        quon_deserializer_get_float(&d, &real);
        sink = key + u64 + static_cast<uint64_t>(i64);
        if (quon_deserializer_key_str(&d, &text, &length) == 0 && length > 0)
            sink = static_cast<uint8_t>(text[length - 1]);
        if (quon_deserializer_get_str(&d, &text, &length) == 0 && length > 0)
            sink = static_cast<uint8_t>(text[length - 1]);
        quon_serializer copy{};
        if (quon_serializer_init(&copy, QUON_FORMAT_TLV) == 0) {
            quon_deserializer_copy_item(&d, &copy);
            quon_serializer_destroy(&copy);
        }
        const uint32_t before = d.position;
        if (quon_deserializer_next(&d) != 0)
            break;
        check(d.position > before && d.position <= size);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1u << 16)
        return 0;
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size + (size == 0)]);
    if (size != 0)
        std::memcpy(copy.get(), data, size);
    // Most inputs should get past the version byte.
    if (size != 0)
        copy[0] = 1;
    const auto length = static_cast<uint32_t>(size);
    walk(copy.get(), length);
    for (quon_serializer_format format : {QUON_FORMAT_TLV, QUON_FORMAT_JSON, QUON_FORMAT_CSV}) {
        quon_deserializer d{};
        if (quon_deserializer_init(&d, copy.get(), length) != 0)
            break;
        quon_serializer out{};
        if (quon_serializer_init(&out, format) != 0)
            continue;
        const int result = quon_deserializer_copy_all(&d, &out);
        check(result == 0 || result == -1 || result == -2);
        uint32_t used = 0;
        quon_serializer_buffer(&out, &used);
        quon_serializer_destroy(&out);
    }
    return 0;
}
