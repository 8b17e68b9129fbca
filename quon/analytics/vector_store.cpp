// A store of training vectors normalised to sum 1. It remembers the highest
// similarity (dot product) between a new training vector and the ones before
// it; a test vector more similar than that to some stored vector is unusual.

#include "quon/analytics/analytics.h"

#include <cstdint>
#include <cstring>

namespace {

void normalise(double *vector, uint16_t dims) {
    // A vector summing to 0 cannot be normalised; its components become
    // infinite or not a number, and compare as no similarity.
    double sum = 0.0;
    for (uint16_t d = 0; d < dims; ++d)
        sum += vector[d];
    for (uint16_t d = 0; d < dims; ++d)
        vector[d] /= sum;
}

double dot(const double *a, const double *b, uint16_t dims) {
    double sum = 0.0;
    for (uint16_t d = 0; d < dims; ++d)
        sum += a[d] * b[d];
    return sum;
}

} // namespace

extern "C" {

quon_vector_store *quon_vector_store_create(uint16_t dims) {
    auto *store = static_cast<quon_vector_store *>(quon_allocate_zeroed(1, sizeof(quon_vector_store)));
    if (store != nullptr)
        store->dims = dims;
    return store;
}

void quon_vector_store_free(quon_vector_store *store) {
    if (store == nullptr)
        return;
    quon_release_memory(store->vectors);
    quon_release_memory(store);
}

int quon_vector_store_add(quon_vector_store *store, double *vector) {
    if (store == nullptr || vector == nullptr || store->dims == 0 || store->count == UINT32_MAX)
        return 0;
    const size_t row = sizeof(double) * store->dims;
    const size_t rows = static_cast<size_t>(store->count) + 1;
    if (rows > SIZE_MAX / row)
        return 0;
    auto *grown = static_cast<double *>(quon_resize_memory(store->vectors, rows * row));
    if (grown == nullptr)
        return 0;
    store->vectors = grown;
    store->bytes_held = rows * row;
    normalise(vector, store->dims);
    double *slot = grown + static_cast<size_t>(store->count) * store->dims;
    std::memcpy(slot, vector, row);
    for (uint32_t i = 0; i < store->count; ++i) {
        const double similarity = dot(grown + static_cast<size_t>(i) * store->dims, slot, store->dims);
        if (similarity > store->max_similarity)
            store->max_similarity = similarity;
    }
    store->count += 1;
    return 1;
}

int quon_vector_store_check(const quon_vector_store *store, double *vector) {
    if (store == nullptr || vector == nullptr)
        return 0;
    normalise(vector, store->dims);
    for (uint32_t i = 0; i < store->count; ++i)
        if (dot(store->vectors + static_cast<size_t>(i) * store->dims, vector, store->dims) >
            store->max_similarity)
            return 1;
    return 0;
}

} // extern "C"
