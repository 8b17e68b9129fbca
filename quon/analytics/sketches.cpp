// Compact counting structures: the bit counter the engine uses to tell
// random-looking payloads apart, a HyperLogLog cardinality estimator and a
// count-min style frequency sketch of 32-bit keys.

#include "quon/analytics/analytics.h"

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>

extern "C" {

int quon_bit_counter_init(quon_bit_counter *counter) {
    if (counter == nullptr)
        return -1;
    counter->set_bits = 0;
    counter->bytes_counted = 0;
    return 0;
}

void quon_bit_counter_add(quon_bit_counter *counter, const uint8_t *bytes, uint32_t length) {
    if (counter == nullptr || (bytes == nullptr && length != 0))
        return;
    // Whole words first (the count does not depend on their byte order),
    // then the tail bytes.
    uint64_t ones = 0;
    uint32_t i = 0;
    for (; length - i >= 8; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, sizeof word);
        ones += static_cast<uint64_t>(std::popcount(word));
    }
    for (; length - i >= 4; i += 4) {
        uint32_t word;
        std::memcpy(&word, bytes + i, sizeof word);
        ones += static_cast<uint64_t>(std::popcount(word));
    }
    for (; i < length; ++i)
        ones += static_cast<uint64_t>(std::popcount(bytes[i]));
    counter->set_bits += ones;
    counter->bytes_counted += length;
}

} // extern "C"

// ---- HyperLogLog ------------------------------------------------------------

namespace {

constexpr uint32_t hll_seed = 0x5f61767a;
constexpr uint8_t hll_min_bits = 4;
constexpr uint8_t hll_max_bits = 20;

} // namespace

extern "C" {

int quon_hll_init(quon_hll *hll, uint8_t register_bits) {
    if (hll == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (register_bits < hll_min_bits || register_bits > hll_max_bits) {
        errno = ERANGE;
        return -1;
    }
    hll->register_bits = register_bits;
    hll->register_count = uint64_t{1} << register_bits;
    // Without registers the record still works, as an estimator that stays
    // empty; callers need not treat a failed allocation specially.
    hll->registers = static_cast<uint8_t *>(quon_allocate_zeroed(hll->register_count, 1));
    return 0;
}

void quon_hll_destroy(quon_hll *hll) {
    if (hll == nullptr)
        return;
    quon_release_memory(hll->registers);
    hll->registers = nullptr;
}

void quon_hll_reset(quon_hll *hll) {
    if (hll != nullptr && hll->registers != nullptr)
        std::memset(hll->registers, 0, hll->register_count);
}

int quon_hll_add(quon_hll *hll, const void *item, int32_t length) {
    if (hll == nullptr || hll->registers == nullptr || length < 0)
        return 0;
    const uint32_t hash = quon_murmur3_32(item, length, hll_seed);
    const unsigned bits = hll->register_bits;
    const uint32_t index = hash >> (32 - bits);
    // The rank counts trailing zeros; the top bits chose the register, so the
    // rank is capped where the zeros would run into them.
    const unsigned cap = 33 - bits;
    unsigned rank = static_cast<unsigned>(std::countr_zero(hash)) + 1;
    if (rank > cap)
        rank = cap;
    if (rank <= hll->registers[index])
        return 0;
    hll->registers[index] = static_cast<uint8_t>(rank);
    return 1;
}

int quon_hll_add_u32(quon_hll *hll, uint32_t value) {
    return quon_hll_add(hll, &value, static_cast<int32_t>(sizeof value));
}

double quon_hll_count(const quon_hll *hll) {
    if (hll == nullptr || hll->registers == nullptr)
        return 0.0;
    const double m = static_cast<double>(hll->register_count);
    double alpha;
    switch (hll->register_bits) {
    case 4: alpha = 0.673; break;
    case 5: alpha = 0.697; break;
    case 6: alpha = 0.709; break;
    default: alpha = 0.7213 / (1.0 + 1.079 / m); break;
    }
    double sum = 0.0;
    uint64_t zero_registers = 0;
    for (uint64_t i = 0; i < hll->register_count; ++i) {
        sum += std::ldexp(1.0, -static_cast<int>(hll->registers[i]));
        if (hll->registers[i] == 0)
            ++zero_registers;
    }
    const double estimate = alpha * m * m / sum;
    if (estimate <= 2.5 * m) {
        // Small range: linear counting over the empty registers.
        if (zero_registers > 0)
            return m * std::log(m / static_cast<double>(zero_registers));
        return estimate;
    }
    // Large range: the 32-bit hash space starts to fill up. Once the raw
    // estimate reaches the size of that space the correction has no finite
    // value (the logarithm of zero or of a negative number); the raw
    // estimate is the best answer left.
    constexpr double two_32 = 4294967296.0;
    if (estimate > two_32 / 30.0 && estimate < two_32)
        return -two_32 * std::log(1.0 - estimate / two_32);
    return estimate;
}

} // extern "C"

// ---- Count-min sketch -------------------------------------------------------

namespace {

constexpr uint32_t cms_row_width = 1024;
constexpr uint32_t cms_max_rows = 32768;
constexpr uint32_t cms_count_cap = 0x7FFFFFFF;

} // namespace

extern "C" {

quon_cms *quon_cms_create(uint32_t rows) {
    // More than 32768 rows would not fit the 16-bit row count (and would
    // round up to a sketch without rows); larger requests get the most rows.
    if (rows > cms_max_rows)
        rows = cms_max_rows;
    uint32_t row_count = 2;
    while (row_count < rows)
        row_count <<= 1;

    auto *sketch = static_cast<quon_cms *>(quon_allocate_memory(sizeof(quon_cms)));
    if (sketch == nullptr)
        return nullptr;
    const uint32_t counter_count = row_count * cms_row_width;
    sketch->counters = static_cast<uint32_t *>(quon_allocate_zeroed(counter_count, sizeof(uint32_t)));
    if (sketch->counters == nullptr) {
        quon_release_memory(sketch);
        return nullptr;
    }
    sketch->rows = static_cast<uint16_t>(row_count);
    sketch->index_mask = counter_count - 1;
    return sketch;
}

void quon_cms_add(quon_cms *sketch, uint32_t key) {
    if (sketch == nullptr)
        return;
    for (uint32_t row = 1; row <= sketch->rows; ++row) {
        uint32_t &counter = sketch->counters[(row * key) & sketch->index_mask];
        // Saturate rather than wrap: a wrapped counter would undercount.
        if (counter != UINT32_MAX)
            ++counter;
    }
}

uint32_t quon_cms_count(const quon_cms *sketch, uint32_t key) {
    if (sketch == nullptr)
        return 0;
    uint32_t smallest = cms_count_cap;
    for (uint32_t row = 1; row <= sketch->rows; ++row) {
        const uint32_t counter = sketch->counters[(row * key) & sketch->index_mask];
        if (counter < smallest)
            smallest = counter;
    }
    return smallest;
}

void quon_cms_destroy(quon_cms *sketch) {
    if (sketch == nullptr)
        return;
    quon_release_memory(sketch->counters);
    quon_release_memory(sketch);
}

} // extern "C"
