// Approximate sets: a 64-bit bitmap that holds 32-bit values. Texts enter as
// their one-at-a-time hash, so membership of texts is approximate.

#include "quon/lib/foundations.h"

extern "C" {

quon_filter *quon_filter_create(void) { return quon_bitmap64_create(); }

void quon_filter_destroy(quon_filter *set) { quon_bitmap64_destroy(set); }

int quon_filter_add_u32(quon_filter *set, uint32_t value) {
    return set != nullptr && quon_bitmap64_add(set, value) ? 1 : 0;
}

int quon_filter_add_text(quon_filter *set, const char *text) {
    return text != nullptr ? quon_filter_add_u32(set, quon_oaat_hash_string(text)) : 0;
}

int quon_filter_has_text(const quon_filter *set, const char *text) {
    return text != nullptr ? quon_filter_has_u32(set, quon_oaat_hash_string(text)) : 0;
}

int quon_filter_has_u32(const quon_filter *set, uint32_t value) {
    return set != nullptr ? quon_bitmap64_contains(set, value) : 0;
}

size_t quon_filter_serialized_size(const quon_filter *set) {
    if (set == nullptr)
        return 0;
    char *buffer = nullptr;
    const size_t size = quon_bitmap64_serialize(set, &buffer);
    quon_release_memory(buffer);
    return size;
}

uint64_t quon_filter_count(const quon_filter *set) {
    return set != nullptr ? quon_bitmap64_count(set) : 0;
}

} // extern "C"
