// Bit masks: the per-knob on/off lists indexed by protocol id or risk number.
// A bit the mask does not cover tests as set, so that ids no mask knows about
// keep their default-on behaviour.

#include "quon/lib/foundations.h"

namespace {

constexpr uint32_t bits_per_word = 32;

bool covers(const quon_bitmask *mask, uint16_t bit) {
    return mask && mask->words && bit < mask->bit_count;
}

} // namespace

extern "C" {

int quon_bitmask_create(quon_bitmask *mask, uint16_t bit_count) {
    if (!mask)
        return -1;
    // At least one word, so that an empty mask still owns storage and does
    // not depend on what the allocator returns for zero bytes.
    uint32_t word_count = (static_cast<uint32_t>(bit_count) + bits_per_word - 1) / bits_per_word;
    if (word_count == 0)
        word_count = 1;
    auto *words = static_cast<uint32_t *>(quon_allocate_zeroed(word_count, sizeof(uint32_t)));
    if (!words)
        return -1;
    mask->words = words;
    mask->bit_count = bit_count;
    mask->word_count = static_cast<uint16_t>(word_count);
    return 0;
}

void quon_bitmask_destroy(quon_bitmask *mask) {
    if (!mask)
        return;
    quon_release_memory(mask->words);
    // Emptied completely, so that a later test reads "not covered" instead of
    // going through a released pointer.
    mask->words = nullptr;
    mask->word_count = 0;
    mask->bit_count = 0;
}

void quon_bitmask_set_bit(quon_bitmask *mask, uint16_t bit) {
    if (covers(mask, bit))
        mask->words[bit / bits_per_word] |= 1u << (bit % bits_per_word);
}

void quon_bitmask_clear_bit(quon_bitmask *mask, uint16_t bit) {
    if (covers(mask, bit))
        mask->words[bit / bits_per_word] &= ~(1u << (bit % bits_per_word));
}

int32_t quon_bitmask_test_bit(const quon_bitmask *mask, uint16_t bit) {
    if (!covers(mask, bit))
        return -1;
    const uint32_t masked = mask->words[bit / bits_per_word] & (1u << (bit % bits_per_word));
    return static_cast<int32_t>(masked);
}

void quon_bitmask_fill(quon_bitmask *mask) {
    if (!mask || !mask->words)
        return;
    for (uint32_t i = 0; i < mask->word_count; i++)
        mask->words[i] = 0xFFFFFFFFu;
}

void quon_bitmask_zero(quon_bitmask *mask) {
    if (!mask || !mask->words)
        return;
    for (uint32_t i = 0; i < mask->word_count; i++)
        mask->words[i] = 0;
}

} // extern "C"
