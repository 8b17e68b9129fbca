// Histogram bins of one counter width (8, 16, 32 or 64 bits), as used for a
// flow's packet-length or timing distribution: filling, normalising to
// percentages, printing, Euclidean distance and k-means clustering.

#include "quon/analytics/analytics.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

__extension__ typedef unsigned __int128 wide_unsigned;

constexpr size_t counter_width(uint32_t kind) {
    switch (kind) {
    case QUON_BIN_U8: return 1;
    case QUON_BIN_U16: return 2;
    case QUON_BIN_U32: return 4;
    case QUON_BIN_U64: return 8;
    default: return 0;
    }
}

bool has_counters(const quon_bin *bin) {
    return bin != nullptr && bin->counters.any != nullptr && bin->count != 0;
}

// Counters past the last one address the last one.
uint16_t clamp_index(const quon_bin *bin, uint16_t index) {
    return index < bin->count ? index : static_cast<uint16_t>(bin->count - 1);
}

uint64_t read_counter(const quon_bin *bin, uint16_t index) {
    switch (bin->kind) {
    case QUON_BIN_U8: return bin->counters.u8[index];
    case QUON_BIN_U16: return bin->counters.u16[index];
    case QUON_BIN_U32: return bin->counters.u32[index];
    default: return bin->counters.u64[index];
    }
}

// Stores the value cut to the counter's width.
void write_counter(quon_bin *bin, uint16_t index, uint64_t value) {
    switch (bin->kind) {
    case QUON_BIN_U8: bin->counters.u8[index] = static_cast<uint8_t>(value); break;
    case QUON_BIN_U16: bin->counters.u16[index] = static_cast<uint16_t>(value); break;
    case QUON_BIN_U32: bin->counters.u32[index] = static_cast<uint32_t>(value); break;
    default: bin->counters.u64[index] = value; break;
    }
}

constexpr int cluster_rounds = 25;
constexpr unsigned max_clusters = 128;

// Releases the centroids the clustering made for itself.
void free_centroids(quon_bin *centroids, unsigned count) {
    if (centroids == nullptr)
        return;
    for (unsigned i = 0; i < count; ++i)
        quon_bin_free(&centroids[i]);
    quon_release_memory(centroids);
}

} // namespace

extern "C" {

int quon_bin_init(quon_bin *bin, uint32_t kind, uint16_t count) {
    if (bin == nullptr)
        return -1;
    std::memset(bin, 0, sizeof *bin);
    bin->count = count;
    bin->kind = kind;
    bin->empty = 1;
    const size_t width = counter_width(kind);
    if (width == 0 || count == 0)
        return 0;
    bin->counters.any = quon_allocate_zeroed(count, width);
    return bin->counters.any != nullptr ? 0 : -1;
}

void quon_bin_free(quon_bin *bin) {
    if (bin == nullptr)
        return;
    quon_release_memory(bin->counters.any);
    bin->counters.any = nullptr;
}

quon_bin *quon_bin_clone(const quon_bin *bin) {
    if (!has_counters(bin) || counter_width(bin->kind) == 0)
        return nullptr;
    auto *copy = static_cast<quon_bin *>(quon_allocate_memory(sizeof(quon_bin)));
    if (copy == nullptr)
        return nullptr;
    *copy = *bin;
    copy->counters.any = quon_duplicate_bytes(bin->counters.any, bin->count * counter_width(bin->kind));
    if (copy->counters.any == nullptr) {
        quon_release_memory(copy);
        return nullptr;
    }
    return copy;
}

void quon_bin_set(quon_bin *bin, uint16_t index, uint64_t value) {
    if (!has_counters(bin))
        return;
    write_counter(bin, clamp_index(bin, index), value);
}

void quon_bin_inc(quon_bin *bin, uint16_t index, uint64_t value) {
    if (!has_counters(bin))
        return;
    bin->empty = 0;
    const uint16_t slot = clamp_index(bin, index);
    write_counter(bin, slot, read_counter(bin, slot) + value);
}

uint64_t quon_bin_get(const quon_bin *bin, uint16_t index) {
    if (!has_counters(bin))
        return 0;
    return read_counter(bin, clamp_index(bin, index));
}

void quon_bin_reset(quon_bin *bin) {
    if (bin == nullptr)
        return;
    bin->empty = 1;
    if (bin->counters.any != nullptr)
        std::memset(bin->counters.any, 0, bin->count * counter_width(bin->kind));
}

void quon_bin_normalize(quon_bin *bin) {
    if (!has_counters(bin) || bin->empty)
        return;
    // In 128 bits: neither the sum of 64-bit counters nor counter x 100 may
    // wrap.
    wide_unsigned sum = 0;
    for (uint16_t i = 0; i < bin->count; ++i)
        sum += read_counter(bin, i);
    if (sum == 0)
        return;
    for (uint16_t i = 0; i < bin->count; ++i)
        write_counter(bin, i, static_cast<uint64_t>(wide_unsigned{read_counter(bin, i)} * 100 / sum));
}

char *quon_bin_to_text(quon_bin *bin, int normalize, char *buffer, size_t size) {
    if (buffer == nullptr || size == 0)
        return buffer;
    buffer[0] = '\0';
    if (!has_counters(bin))
        return buffer;
    if (normalize)
        quon_bin_normalize(bin);
    size_t used = 0;
    for (uint16_t i = 0; i < bin->count && used + 1 < size; ++i) {
        const char *separator = i == 0 ? "" : ",";
        const uint64_t value = read_counter(bin, i);
        if (bin->kind == QUON_BIN_U64)
            used += static_cast<size_t>(quon_bounded_format(buffer + used, size - used, "%s%llu",
                                                            separator,
                                                            static_cast<unsigned long long>(value)));
        else
            used += static_cast<size_t>(quon_bounded_format(buffer + used, size - used, "%s%u",
                                                            separator,
                                                            static_cast<unsigned>(value)));
    }
    return buffer;
}

float quon_bin_distance(quon_bin *a, quon_bin *b, int normalize, float limit) {
    if (a == nullptr || b == nullptr || a->count != b->count)
        return -1.0f;
    if (normalize) {
        quon_bin_normalize(a);
        quon_bin_normalize(b);
    }
    if (a->count == 0 || !has_counters(a) || !has_counters(b))
        return 0.0f;
    const float limit_squared = limit * limit;
    double sum = 0.0;
    for (uint16_t i = 0; i < a->count; ++i) {
        const uint32_t x = static_cast<uint32_t>(read_counter(a, i));
        const uint32_t y = static_cast<uint32_t>(read_counter(b, i));
        const double difference = x > y ? x - y : y - x;
        sum += difference * difference;
        // Farther apart than the caller cares about: stop early.
        if (limit != 0.0f && sum > limit_squared)
            return -2.0f;
    }
    return static_cast<float>(std::sqrt(sum));
}

int quon_bin_cluster(quon_bin *bins, uint16_t n, uint8_t k, uint16_t *cluster_ids,
                     quon_bin *centroids) {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    if (bins == nullptr || cluster_ids == nullptr || n == 0 || k == 0)
        return -1;
    const uint16_t count = bins[0].count;
    for (uint16_t i = 0; i < n; ++i)
        if (!has_counters(&bins[i]) || bins[i].count != count)
            return -1;
    unsigned clusters = k < n ? k : n;
    if (clusters > max_clusters)
        clusters = max_clusters;
    if (centroids != nullptr) {
        for (unsigned c = 0; c < clusters; ++c)
            if (!has_counters(&centroids[c]) || centroids[c].count != count)
                return -1;
    }

    quon_bin *own_centroids = nullptr;
    quon_bin *centre = centroids;
    if (centre == nullptr) {
        own_centroids = static_cast<quon_bin *>(quon_allocate_zeroed(clusters, sizeof(quon_bin)));
        if (own_centroids == nullptr)
            return -2;
        for (unsigned c = 0; c < clusters; ++c) {
            if (quon_bin_init(&own_centroids[c], QUON_BIN_U32, count) != 0) {
                free_centroids(own_centroids, clusters);
                return -2;
            }
        }
        centre = own_centroids;
    }
    auto *distances = static_cast<float *>(quon_allocate_zeroed(clusters, sizeof(float)));
    if (distances == nullptr) {
        free_centroids(own_centroids, clusters);
        return -2;
    }

    uint16_t members[max_clusters] = {};
    for (uint16_t i = 0; i < n; ++i) {
        cluster_ids[i] = static_cast<uint16_t>(std::rand() % static_cast<int>(clusters));
        ++members[cluster_ids[i]];
    }

    for (int round = 0; round < cluster_rounds; ++round) {
        for (unsigned c = 0; c < clusters; ++c)
            quon_bin_reset(&centre[c]);
        for (uint16_t i = 0; i < n; ++i)
            for (uint16_t slot = 0; slot < count; ++slot)
                quon_bin_inc(&centre[cluster_ids[i]], slot, quon_bin_get(&bins[i], slot));
        for (unsigned c = 0; c < clusters; ++c)
            quon_bin_normalize(&centre[c]);

        bool moved = false;
        for (uint16_t i = 0; i < n; ++i) {
            // The first of the nearest centroids that have members.
            unsigned nearest = clusters;
            for (unsigned c = 0; c < clusters; ++c) {
                if (members[c] == 0)
                    continue;
                distances[c] = quon_bin_distance(&bins[i], &centre[c], 0, 0.0f);
                if (nearest == clusters || distances[c] < distances[nearest])
                    nearest = c;
            }
            // The bin's own cluster has a member (the bin), so its distance
            // is among those just measured.
            const uint16_t current = cluster_ids[i];
            // A bin tied with its own centroid stays, unless it is that
            // cluster's only member.
            if (members[current] > 1 && distances[nearest] == distances[current])
                continue;
            if (nearest != clusters && nearest != current) {
                --members[current];
                ++members[nearest];
                cluster_ids[i] = static_cast<uint16_t>(nearest);
                moved = true;
            }
        }
        if (!moved)
            break;
    }

    quon_release_memory(distances);
    free_centroids(own_centroids, clusters);
    return 0;
}

} // extern "C"
