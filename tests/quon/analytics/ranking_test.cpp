#include "quon/core/quon.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using item = quon_ranking_item;

// A ranking that releases its memory at the end of the test.
struct owned_ranking {
    quon_ranking ranking{};
    owned_ranking(uint16_t max_items, uint16_t epochs) {
        quon_ranking_init(&ranking, max_items, epochs);
    }
    ~owned_ranking() { quon_ranking_free(&ranking); }
    owned_ranking(const owned_ranking &) = delete;
    owned_ranking &operator=(const owned_ranking &) = delete;
};

// A temporary file name in the build's temporary folder, removed at the end.
struct temporary_path {
    std::string path;
    explicit temporary_path(const char *name)
        : path(std::string(::testing::TempDir()) + name + "_" + std::to_string(getpid())) {}
    ~temporary_path() { std::remove(path.c_str()); }
};

std::string printed(const quon_ranking &ranking) {
    ::testing::internal::CaptureStdout();
    quon_ranking_print(&ranking);
    return ::testing::internal::GetCapturedStdout();
}

uint16_t update(quon_ranking &ranking, uint32_t value, std::vector<item> items,
                std::vector<item> *current = nullptr, std::vector<item> *previous = nullptr,
                uint32_t *previous_value = nullptr) {
    std::vector<item> current_out(items.size(), item{7, 7, 7});
    std::vector<item> previous_out(items.size(), item{7, 7, 7});
    uint32_t value_out = 77;
    const uint16_t changes =
        quon_ranking_update(&ranking, value, items.data(), static_cast<uint16_t>(items.size()),
                            current_out.data(), previous_out.data(), &value_out);
    if (current != nullptr)
        *current = current_out;
    if (previous != nullptr)
        *previous = previous_out;
    if (previous_value != nullptr)
        *previous_value = value_out;
    return changes;
}

bool same_items(const std::vector<item> &a, const std::vector<std::pair<uint32_t, uint64_t>> &b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].id != b[i].first || a[i].score != b[i].second)
            return false;
    return true;
}

TEST(Ranking, InitLaysOutTheEpochMemory) {
    struct row {
        uint16_t max_items, epochs;
        bool memory;
        uint32_t length;
        uint8_t kept_epochs;
    };
    const row rows[] = {
        {3, 4, true, 4 * (16 * 3 + 12), 4},
        {0, 1, true, 12, 1},
        {10, 255, true, 255 * (16 * 10 + 12), 255},
        {3, 0, false, 0, 0},
        {3, 256, false, 0, 0}, // the file keeps the count in 8 bits
        {3, 1025, false, 0, 0},
    };
    for (const row &r : rows) {
        owned_ranking owned(r.max_items, r.epochs);
        EXPECT_EQ(owned.ranking.epoch_memory != nullptr, r.memory) << r.epochs;
        EXPECT_EQ(owned.ranking.memory_length, r.length) << r.epochs;
        EXPECT_EQ(owned.ranking.epochs, r.kept_epochs) << r.epochs;
        EXPECT_EQ(owned.ranking.version, 1);
    }
}

TEST(Ranking, UpdatesFoldOrOpenEpochs) {
    owned_ranking owned(3, 4);
    quon_ranking &ranking = owned.ranking;
    std::vector<item> current, previous;
    uint32_t previous_value = 0;

    // The first update: nothing before it, outputs cleared, epoch 0 filled.
    EXPECT_EQ(update(ranking, 100, {{1, 0, 10}, {2, 0, 30}, {3, 0, 20}}, &current, &previous,
                     &previous_value),
              0);
    EXPECT_TRUE(same_items(current, {{0, 0}, {0, 0}, {0, 0}}));
    EXPECT_TRUE(same_items(previous, {{0, 0}, {0, 0}, {0, 0}}));
    EXPECT_EQ(previous_value, 0u);
    EXPECT_EQ(ranking.next_epoch, 1);

    // Same ids in the same order: folded into epoch 0.
    EXPECT_EQ(update(ranking, 200, {{3, 0, 21}, {1, 0, 11}, {2, 0, 31}}, &current, &previous,
                     &previous_value),
              0);
    EXPECT_EQ(previous_value, 100u);
    EXPECT_TRUE(same_items(previous, {{2, 30}, {3, 20}, {1, 10}}));
    EXPECT_TRUE(same_items(current, {{2, 31}, {3, 21}, {1, 11}}));
    EXPECT_EQ(ranking.next_epoch, 1);
    EXPECT_EQ(ranking.unchanged_updates, 1u);

    // The top two swap: a new epoch, two changes.
    EXPECT_EQ(update(ranking, 300, {{2, 0, 5}, {3, 0, 40}, {1, 0, 1}}, &current, &previous,
                     &previous_value),
              2);
    EXPECT_EQ(previous_value, 200u);
    EXPECT_TRUE(same_items(previous, {{2, 31}, {3, 21}, {1, 11}}));
    EXPECT_EQ(ranking.next_epoch, 2);
    EXPECT_EQ(ranking.unchanged_updates, 0u);

    // Fewer items than slots: the emptied slot counts as a change.
    EXPECT_EQ(update(ranking, 400, {{3, 0, 9}, {2, 0, 8}}, &current, &previous), 1);
    // More items than slots: only the best three are kept, and the caller's
    // arrays get all four, the previous epoch's three and a zero item.
    EXPECT_EQ(update(ranking, 500, {{9, 0, 1}, {3, 0, 50}, {2, 0, 40}, {4, 0, 45}}, &current,
                     &previous),
              2);
    EXPECT_TRUE(same_items(current, {{3, 50}, {4, 45}, {2, 40}, {9, 1}}));
    EXPECT_TRUE(same_items(previous, {{3, 9}, {2, 8}, {0, 0}, {0, 0}}));
    const std::string text = printed(ranking);
    EXPECT_NE(text.find("\t[epoch 3 @ 500]\n\t\t[ 0] 3 - 50\n\t\t[ 1] 4 - 45\n\t\t[ 2] 2 - 40\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(ranking.next_epoch, 0); // the ring wrapped
}

TEST(Ranking, PrintFormat) {
    owned_ranking owned(2, 2);
    update(owned.ranking, 1700000000, {{5, 0, 123456789012345ull}, {6, 0, 3}});
    EXPECT_EQ(printed(owned.ranking),
              "[version: 1][max_num_item: 2][num_epochs: 2][epochs_memory_len: 88]"
              "[next_epoch_id: 1][# updates_without_ranking_changes: 0]\n"
              "\t[epoch 0 @ 1700000000]\n"
              "\t\t[ 0] 5 - 123456789012345\n"
              "\t\t[ 1] 6 - 3\n"
              "\t[epoch 1 @ 0]\n"
              "\t\t[ 0] 0 - 0\n"
              "\t\t[ 1] 0 - 0\n");
    // Without epochs the header line is all there is, and updates do nothing.
    owned_ranking none(2, 300);
    std::vector<item> items = {{1, 0, 1}};
    item out = {7, 7, 7};
    EXPECT_EQ(quon_ranking_update(&none.ranking, 5, items.data(), 1, &out, &out, nullptr), 0);
    EXPECT_EQ(out.id, 7u);
    EXPECT_EQ(printed(none.ranking),
              "[version: 1][max_num_item: 2][num_epochs: 0][epochs_memory_len: 0]"
              "[next_epoch_id: 0][# updates_without_ranking_changes: 0]\n");
}

TEST(Ranking, SaveLoadPrintAlike) {
    owned_ranking owned(4, 3);
    update(owned.ranking, 10, {{1, 0, 5}, {2, 0, 6}});
    update(owned.ranking, 20, {{1, 0, 9}, {2, 0, 6}, {3, 0, 1}});
    update(owned.ranking, 30, {{4, 0, 1}});
    update(owned.ranking, 40, {{5, 0, 2}, {4, 0, 1}});
    temporary_path file("ranking_state");
    ASSERT_EQ(quon_ranking_save(&owned.ranking, file.path.c_str()), 1);

    quon_ranking loaded{};
    ASSERT_EQ(quon_ranking_load(&loaded, file.path.c_str()), 1);
    EXPECT_EQ(printed(loaded), printed(owned.ranking));
    // Loading again into the same record releases the memory it held.
    ASSERT_EQ(quon_ranking_load(&loaded, file.path.c_str()), 1);
    EXPECT_EQ(printed(loaded), printed(owned.ranking));
    quon_ranking_free(&loaded);

    EXPECT_EQ(quon_ranking_save(&owned.ranking, "/nonexistent-dir/x"), 0);
    EXPECT_EQ(quon_ranking_load(&loaded, "/nonexistent-dir/x"), 0);
    // A full device fails on write or on close.
    EXPECT_EQ(quon_ranking_save(&owned.ranking, "/dev/full"), 0);
}

TEST(Ranking, LoadRefusesBadHeaders) {
    owned_ranking owned(2, 3);
    update(owned.ranking, 10, {{1, 0, 5}, {2, 0, 6}});
    temporary_path good("ranking_good");
    ASSERT_EQ(quon_ranking_save(&owned.ranking, good.path.c_str()), 1);
    std::ifstream in(good.path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 12u + 3 * (16 * 2 + 12));

    auto with = [&](size_t offset, std::vector<uint8_t> patch) {
        std::vector<char> copy = bytes;
        // at(): a patch past the end is a fault of the table below.
        for (size_t i = 0; i < patch.size(); i++)
            copy.at(offset + i) = static_cast<char>(patch[i]);
        return copy;
    };
    auto length_bytes = [](uint32_t length) {
        std::vector<uint8_t> b(4);
        std::memcpy(b.data(), &length, 4);
        return b;
    };
    struct row {
        const char *name;
        std::vector<char> content;
    };
    std::vector<char> longer = bytes;
    longer.push_back(0);
    const row rows[] = {
        {"empty", {}},
        {"cut header", std::vector<char>(bytes.begin(), bytes.begin() + 11)},
        {"cut memory", std::vector<char>(bytes.begin(), bytes.end() - 1)},
        {"one byte too many", longer},
        {"version 2", with(0, {2})},
        {"no epochs", with(10, {0})},
        {"next epoch past the ring", with(11, {3})},
        {"length of another layout", with(4, length_bytes(3 * (16 * 2 + 4)))},
        {"more items than the length", with(8, {3, 0})},
    };
    for (const row &r : rows) {
        temporary_path bad("ranking_bad");
        std::ofstream(bad.path, std::ios::binary).write(r.content.data(),
                                                        static_cast<std::streamsize>(r.content.size()));
        quon_ranking loaded{};
        ASSERT_EQ(quon_ranking_load(&loaded, good.path.c_str()), 1);
        EXPECT_EQ(quon_ranking_load(&loaded, bad.path.c_str()), 0) << r.name;
        EXPECT_EQ(loaded.epoch_memory, nullptr) << r.name;
        // What is left prints and updates without touching memory.
        EXPECT_EQ(update(loaded, 5, {{1, 0, 1}}), 0) << r.name;
        quon_ranking_free(&loaded);
    }
}

} // namespace
