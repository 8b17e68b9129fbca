// Bins, rankings, forests and vector stores when memory runs out at every
// possible allocation: nothing crashes, nothing leaks (LeakSanitizer
// watches), and the operations report the failure as their interfaces say.

#include "quon/core/quon.h"
#include "support/alloc_failure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using zolt_test::AllocationFailure;

TEST(AnomalyAllocation, BinInitAndClone) {
    bool completed = false;
    for (uint64_t allowed = 0; !completed; ++allowed) {
        AllocationFailure failure = AllocationFailure::after(allowed);
        quon_bin bin;
        if (quon_bin_init(&bin, QUON_BIN_U16, 4) != 0) {
            EXPECT_EQ(bin.counters.any, nullptr);
            continue;
        }
        quon_bin_inc(&bin, 2, 9);
        quon_bin *copy = quon_bin_clone(&bin);
        if (copy != nullptr) {
            EXPECT_EQ(quon_bin_get(copy, 2), 9u);
            quon_bin_free(copy);
            quon_release_memory(copy);
            completed = true;
        }
        quon_bin_free(&bin);
    }
}

TEST(AnomalyAllocation, Clustering) {
    std::vector<quon_bin> bins(6);
    for (size_t i = 0; i < bins.size(); ++i) {
        ASSERT_EQ(quon_bin_init(&bins[i], QUON_BIN_U8, 3), 0);
        quon_bin_inc(&bins[i], static_cast<uint16_t>(i % 2), 100);
    }
    bool completed = false;
    for (uint64_t allowed = 0; !completed; ++allowed) {
        AllocationFailure failure = AllocationFailure::after(allowed);
        uint16_t ids[6];
        const int result = quon_bin_cluster(bins.data(), 6, 3, ids, nullptr);
        if (result == 0) {
            for (uint16_t id : ids)
                EXPECT_LT(id, 3);
            completed = true;
        } else {
            EXPECT_EQ(result, -2);
        }
    }
    for (quon_bin &bin : bins)
        quon_bin_free(&bin);
}

TEST(AnomalyAllocation, RankingInitAndLoad) {
    quon_ranking saved;
    ASSERT_NE(quon_ranking_init(&saved, 3, 4), nullptr);
    quon_ranking_item items[] = {{1, 0, 5}, {2, 0, 9}};
    quon_ranking_update(&saved, 10, items, 2, nullptr, nullptr, nullptr);
    const std::string path =
        std::string(::testing::TempDir()) + "ranking_alloc_" + std::to_string(getpid());
    ASSERT_EQ(quon_ranking_save(&saved, path.c_str()), 1);

    bool completed = false;
    for (uint64_t allowed = 0; !completed; ++allowed) {
        AllocationFailure failure = AllocationFailure::after(allowed);
        quon_ranking ranking;
        if (quon_ranking_init(&ranking, 3, 4) == nullptr) {
            EXPECT_EQ(ranking.epochs, 0);
            EXPECT_EQ(ranking.memory_length, 0u);
            EXPECT_EQ(quon_ranking_update(&ranking, 5, items, 2, nullptr, nullptr, nullptr), 0);
            continue;
        }
        // The load releases the memory from init before it allocates its own.
        if (quon_ranking_load(&ranking, path.c_str()) == 1) {
            EXPECT_EQ(ranking.memory_length, saved.memory_length);
            completed = true;
        } else {
            EXPECT_EQ(ranking.epoch_memory, nullptr);
        }
        quon_ranking_free(&ranking);
    }
    quon_ranking_free(&saved);
    std::remove(path.c_str());
}

TEST(AnomalyAllocation, ForestConstruction) {
    std::vector<std::vector<double>> points;
    std::vector<const double *> pointers;
    for (int i = 0; i < 40; ++i)
        points.push_back({std::sin(i * 1.7) * 10, std::cos(i * 0.3) * 5});
    for (const auto &point : points)
        pointers.push_back(point.data());
    // Failing at every allocation of the first trees, then at every
    // hundredth one later on.
    uint64_t allowed = 0;
    for (bool completed = false; !completed; allowed += allowed < 400 ? 1 : 97) {
        std::srand(5);
        AllocationFailure failure = AllocationFailure::after(allowed);
        quon_iforest *forest = quon_iforest_create(pointers.data(), 40, 2);
        if (forest == nullptr)
            continue;
        const double score = quon_iforest_score(forest, points[3].data());
        completed = failure.refused() == 0;
        // Every tree that exists has only whole inner nodes, so the score
        // is a number between 0 and 1 whenever any tree exists.
        if (forest->trees[0] != nullptr) {
            EXPECT_GT(score, 0.0);
            EXPECT_LE(score, 1.0);
        }
        quon_iforest_free(forest);
    }
}

TEST(AnomalyAllocation, VectorStoreAdd) {
    bool completed = false;
    for (uint64_t allowed = 0; !completed; ++allowed) {
        AllocationFailure failure = AllocationFailure::after(allowed);
        quon_vector_store *store = quon_vector_store_create(2);
        if (store == nullptr)
            continue;
        int added = 0;
        for (int i = 1; i <= 5; ++i) {
            double vector[] = {static_cast<double>(i), 1.0};
            added += quon_vector_store_add(store, vector);
        }
        EXPECT_EQ(store->count, static_cast<uint32_t>(added));
        EXPECT_EQ(store->bytes_held, static_cast<size_t>(added) * 2 * sizeof(double));
        completed = added == 5;
        quon_vector_store_free(store);
    }
}

} // namespace
