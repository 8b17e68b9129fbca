// Top-N rankings over a ring of epochs (for example the hosts with the most
// traffic in each interval), with a binary state file.
//
// Epoch k starts at k x (16 x max items + 4) in the epoch memory: a u32
// epoch value (0 marks an unused epoch) and max items 16-byte items. Each
// epoch reserves 16 x max items + 12 bytes, so the memory ends in 8 bytes
// per epoch that stay zero. Every item after the first epoch value sits at
// an offset of 4 modulo 8: scores are read and written with memcpy.

#include "quon/analytics/analytics.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint8_t ranking_version = 1;
constexpr size_t item_size = 16;
constexpr size_t header_size = 12;
// The file keeps the epoch count in one byte.
constexpr uint16_t max_epochs = 255;

static_assert(sizeof(quon_ranking_item) == item_size, "items are 16 bytes everywhere");

size_t epoch_stride(uint16_t max_items) { return item_size * max_items + 4; }

uint64_t memory_length_for(uint16_t max_items, uint16_t epochs) {
    return uint64_t{epochs} * (item_size * max_items + 12);
}

uint8_t *epoch_at(const quon_ranking *ranking, unsigned epoch) {
    return ranking->epoch_memory + epoch * epoch_stride(ranking->max_items);
}

uint32_t epoch_value(const uint8_t *epoch) {
    uint32_t value;
    std::memcpy(&value, epoch, sizeof value);
    return value;
}

quon_ranking_item item_at(const uint8_t *epoch, unsigned slot) {
    const uint8_t *place = epoch + 4 + slot * item_size;
    quon_ranking_item item{};
    std::memcpy(&item.id, place, sizeof item.id);
    std::memcpy(&item.score, place + 8, sizeof item.score);
    return item;
}

// Clears the epoch and stores the value and the first `count` items.
void store_epoch(uint8_t *epoch, uint16_t max_items, uint32_t value,
                 const quon_ranking_item *items, uint16_t count) {
    std::memset(epoch, 0, epoch_stride(max_items));
    std::memcpy(epoch, &value, sizeof value);
    for (unsigned slot = 0; slot < count; ++slot) {
        uint8_t *place = epoch + 4 + slot * item_size;
        std::memcpy(place, &items[slot].id, sizeof items[slot].id);
        std::memcpy(place + 8, &items[slot].score, sizeof items[slot].score);
    }
}

void clear_items(quon_ranking_item *items, uint16_t count) {
    if (items != nullptr && count != 0)
        std::memset(items, 0, count * sizeof *items);
}

void drop_memory(quon_ranking *ranking) {
    quon_release_memory(ranking->epoch_memory);
    ranking->epoch_memory = nullptr;
    ranking->epochs = 0;
    ranking->memory_length = 0;
    ranking->next_epoch = 0;
}

struct file_closer {
    FILE *file;
    ~file_closer() {
        if (file != nullptr)
            std::fclose(file);
    }
};

} // namespace

extern "C" {

void *quon_ranking_init(quon_ranking *ranking, uint16_t max_items, uint16_t epochs) {
    if (ranking == nullptr)
        return nullptr;
    std::memset(ranking, 0, sizeof *ranking);
    ranking->version = ranking_version;
    ranking->max_items = max_items;
    if (epochs == 0 || epochs > max_epochs)
        return nullptr;
    const uint64_t length = memory_length_for(max_items, epochs);
    ranking->epoch_memory = static_cast<uint8_t *>(quon_allocate_zeroed(length, 1));
    if (ranking->epoch_memory == nullptr)
        return nullptr;
    ranking->epochs = static_cast<uint8_t>(epochs);
    ranking->memory_length = static_cast<uint32_t>(length);
    return ranking->epoch_memory;
}

void quon_ranking_free(quon_ranking *ranking) {
    if (ranking != nullptr)
        drop_memory(ranking);
}

int quon_ranking_save(const quon_ranking *ranking, const char *path) {
    if (ranking == nullptr || path == nullptr)
        return 0;
    FILE *file = std::fopen(path, "wb");
    if (file == nullptr)
        return 0;
    uint8_t header[header_size] = {};
    header[0] = ranking->version;
    std::memcpy(header + 4, &ranking->memory_length, 4);
    std::memcpy(header + 8, &ranking->max_items, 2);
    header[10] = ranking->epochs;
    header[11] = ranking->next_epoch;
    bool written = std::fwrite(header, 1, sizeof header, file) == sizeof header;
    if (written && ranking->epoch_memory != nullptr && ranking->memory_length != 0)
        written = std::fwrite(ranking->epoch_memory, 1, ranking->memory_length, file) ==
                  ranking->memory_length;
    // A full disk often shows only when the buffer is flushed at close.
    const bool closed = std::fclose(file) == 0;
    return written && closed ? 1 : 0;
}

int quon_ranking_load(quon_ranking *ranking, const char *path) {
    if (ranking == nullptr)
        return 0;
    drop_memory(ranking);
    ranking->unchanged_updates = 0;
    if (path == nullptr)
        return 0;
    file_closer input{std::fopen(path, "rb")};
    if (input.file == nullptr)
        return 0;
    uint8_t header[header_size];
    if (std::fread(header, 1, sizeof header, input.file) != sizeof header)
        return 0;
    uint32_t length;
    uint16_t max_items;
    std::memcpy(&length, header + 4, 4);
    std::memcpy(&max_items, header + 8, 2);
    const uint8_t epochs = header[10];
    const uint8_t next_epoch = header[11];
    // Only a header that describes exactly the memory that follows is
    // taken: update and print walk the memory by these numbers.
    if (header[0] != ranking_version || epochs == 0 || next_epoch >= epochs ||
        length != memory_length_for(max_items, epochs))
        return 0;
    auto *memory = static_cast<uint8_t *>(quon_allocate_memory(length));
    if (memory == nullptr)
        return 0;
    if (std::fread(memory, 1, length, input.file) != length || std::fgetc(input.file) != EOF) {
        quon_release_memory(memory);
        return 0;
    }
    ranking->version = header[0];
    ranking->memory_length = length;
    ranking->max_items = max_items;
    ranking->epochs = epochs;
    ranking->next_epoch = next_epoch;
    ranking->epoch_memory = memory;
    return 1;
}

void quon_ranking_print(const quon_ranking *ranking) {
    if (ranking == nullptr)
        return;
    std::printf("[version: %u][max_num_item: %u][num_epochs: %u][epochs_memory_len: %u]"
                "[next_epoch_id: %u][# updates_without_ranking_changes: %u]\n",
                ranking->version, ranking->max_items, ranking->epochs, ranking->memory_length,
                ranking->next_epoch, ranking->unchanged_updates);
    if (ranking->epoch_memory == nullptr)
        return;
    for (unsigned epoch = 0; epoch < ranking->epochs; ++epoch) {
        const uint8_t *start = epoch_at(ranking, epoch);
        std::printf("\t[epoch %u @ %u]\n", epoch, epoch_value(start));
        for (unsigned slot = 0; slot < ranking->max_items; ++slot) {
            const quon_ranking_item item = item_at(start, slot);
            std::printf("\t\t[%2d] %u - %llu\n", static_cast<int>(slot), item.id,
                        static_cast<unsigned long long>(item.score));
        }
    }
}

uint16_t quon_ranking_update(quon_ranking *ranking, uint32_t epoch_value_in,
                             quon_ranking_item *items, uint16_t item_count,
                             quon_ranking_item *current, quon_ranking_item *previous,
                             uint32_t *previous_value) {
    if (ranking == nullptr || ranking->epoch_memory == nullptr || ranking->epochs == 0)
        return 0;
    if (items == nullptr)
        item_count = 0;
    const uint16_t kept = std::min(item_count, ranking->max_items);
    // All items are ordered (in place: std::sort allocates nothing), so that
    // the epoch keeps the best ones.
    std::sort(items, items + item_count,
                     [](const quon_ranking_item &a, const quon_ranking_item &b) {
                         return a.score > b.score;
                     });

    const unsigned previous_index =
        ranking->next_epoch == 0 ? ranking->epochs - 1u : ranking->next_epoch - 1u;
    uint8_t *previous_epoch = epoch_at(ranking, previous_index);
    uint16_t changes = 0;
    if (epoch_value(previous_epoch) != 0) {
        if (previous_value != nullptr)
            *previous_value = epoch_value(previous_epoch);
        clear_items(previous, item_count);
        if (previous != nullptr)
            for (unsigned slot = 0; slot < kept; ++slot)
                previous[slot] = item_at(previous_epoch, slot);
        if (current != nullptr && item_count != 0)
            std::memcpy(current, items, item_count * sizeof *items);
        for (unsigned slot = 0; slot < ranking->max_items; ++slot) {
            const uint32_t before = item_at(previous_epoch, slot).id;
            if (slot < kept ? before != items[slot].id : before != 0)
                ++changes;
        }
        if (changes == 0) {
            store_epoch(previous_epoch, ranking->max_items, epoch_value_in, items, kept);
            ++ranking->unchanged_updates;
            return 0;
        }
    } else {
        if (previous_value != nullptr)
            *previous_value = 0;
        clear_items(previous, item_count);
        clear_items(current, item_count);
    }
    store_epoch(epoch_at(ranking, ranking->next_epoch), ranking->max_items, epoch_value_in,
                items, kept);
    ranking->unchanged_updates = 0;
    ranking->next_epoch =
        static_cast<uint8_t>(ranking->next_epoch + 1u == ranking->epochs ? 0 : ranking->next_epoch + 1u);
    return changes;
}

} // extern "C"
