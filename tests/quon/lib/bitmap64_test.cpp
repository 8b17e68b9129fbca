#include "quon/core/quon.h"
#include "support/alloc_failure.h"

#include <roaring/roaring.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using zolt_test::AllocationFailure;

struct BitmapDeleter {
    void operator()(quon_bitmap64 *bitmap) const { quon_bitmap64_destroy(bitmap); }
};
using Bitmap = std::unique_ptr<quon_bitmap64, BitmapDeleter>;

std::vector<uint64_t> values_of(const quon_bitmap64 *bitmap) {
    std::vector<uint64_t> values;
    quon_bitmap64_iter *iter = quon_bitmap64_iter_create(bitmap);
    uint64_t value = 0;
    while (quon_bitmap64_iter_next(iter, &value) == 1)
        values.push_back(value);
    EXPECT_EQ(quon_bitmap64_iter_next(iter, &value), 0); // stays at the end
    quon_bitmap64_iter_destroy(iter);
    return values;
}

std::string serialize(const quon_bitmap64 *bitmap) {
    char *buffer = nullptr;
    const size_t size = quon_bitmap64_serialize(bitmap, &buffer);
    EXPECT_NE(buffer, nullptr);
    std::string bytes(buffer, size);
    quon_release_memory(buffer);
    return bytes;
}

// Reads from a heap block of exactly the given size, so that the sanitizer
// sees any read past its end.
Bitmap deserialize(const std::string &bytes) {
    std::unique_ptr<char[]> exact(new char[bytes.size()]);
    std::memcpy(exact.get(), bytes.data(), bytes.size());
    return Bitmap(quon_bitmap64_deserialize(exact.get(), bytes.size()));
}

Bitmap bitmap_of(const std::set<uint64_t> &values) {
    Bitmap bitmap(quon_bitmap64_create());
    for (uint64_t value : values)
        EXPECT_TRUE(quon_bitmap64_add(bitmap.get(), value));
    return bitmap;
}

// Values that reach every kind of 32-bit container: sparse arrays, dense
// bitsets and runs, in several high halves including the extremes.
uint64_t random_value(std::mt19937_64 &random) {
    static const uint64_t highs[] = {0, 1, 7, 0xFFFFFFFFull};
    const uint64_t high = highs[random() % 4] << 32;
    switch (random() % 4) {
    case 0:
        return high | (random() % 200);                 // small, dense
    case 1:
        return high | (0x30000 + random() % 9000);      // beyond 4096 in one container
    case 2:
        return high | (0xFFFF0000u + random() % 0x10000); // top container
    default:
        return random();
    }
}

void expect_matches(const quon_bitmap64 *bitmap, const std::set<uint64_t> &model) {
    ASSERT_EQ(quon_bitmap64_count(bitmap), model.size());
    EXPECT_EQ(quon_bitmap64_is_empty(bitmap), model.empty() ? 1 : 0);
    ASSERT_EQ(values_of(bitmap), std::vector<uint64_t>(model.begin(), model.end()));
}

// The bitmap against std::set<uint64_t>: single values, set operations,
// clones and serialisation round trips.
TEST(Bitmap64, RandomOperationsMatchAModel) {
    std::mt19937_64 random(109);
    for (int round = 0; round < 12; ++round) {
        Bitmap bitmap(quon_bitmap64_create());
        std::set<uint64_t> model;
        for (int step = 0; step < 3000; ++step) {
            const uint64_t value = random_value(random);
            switch (random() % 8) {
            case 0:
            case 1:
            case 2:
                ASSERT_TRUE(quon_bitmap64_add(bitmap.get(), value));
                model.insert(value);
                break;
            case 3: { // remove something present more often than not
                const uint64_t victim =
                    model.empty() || random() % 4 == 0 ? value : *model.lower_bound(value % 2 ? 0 : value);
                quon_bitmap64_remove(bitmap.get(), victim);
                model.erase(victim);
                break;
            }
            default:
                ASSERT_EQ(quon_bitmap64_contains(bitmap.get(), value), model.count(value) ? 1 : 0);
            }
        }
        if (round % 2 == 1)
            quon_bitmap64_optimize(bitmap.get());
        expect_matches(bitmap.get(), model);

        const std::string bytes = serialize(bitmap.get());
        Bitmap back = deserialize(bytes);
        ASSERT_NE(back, nullptr);
        expect_matches(back.get(), model);
        EXPECT_EQ(serialize(back.get()), bytes);
        // Trailing bytes after a valid bitmap are not read.
        Bitmap with_tail = deserialize(bytes + "tail");
        ASSERT_NE(with_tail, nullptr);
        expect_matches(with_tail.get(), model);

        // A second set for the operations, overlapping the first.
        std::set<uint64_t> other_model;
        for (uint64_t value : model)
            if (random() % 2)
                other_model.insert(value);
        for (int i = 0; i < 1500; ++i)
            other_model.insert(random_value(random));
        Bitmap other = bitmap_of(other_model);

        auto model_of = [&](auto op) {
            std::set<uint64_t> out;
            op(model.begin(), model.end(), other_model.begin(), other_model.end(),
               std::inserter(out, out.end()));
            return out;
        };
        const auto want_and = model_of([](auto... args) { return std::set_intersection(args...); });
        const auto want_or = model_of([](auto... args) { return std::set_union(args...); });
        const auto want_xor = model_of([](auto... args) { return std::set_symmetric_difference(args...); });
        const auto want_andnot = model_of([](auto... args) { return std::set_difference(args...); });

        Bitmap made_and(quon_bitmap64_and(bitmap.get(), other.get()));
        expect_matches(made_and.get(), want_and);
        Bitmap made_or(quon_bitmap64_or(bitmap.get(), other.get()));
        expect_matches(made_or.get(), want_or);

        struct Case {
            bool (*op)(quon_bitmap64 *, const quon_bitmap64 *);
            const std::set<uint64_t> *want;
        };
        for (const Case &c : {Case{quon_bitmap64_and_inplace, &want_and},
                              Case{quon_bitmap64_or_inplace, &want_or},
                              Case{quon_bitmap64_xor_inplace, &want_xor},
                              Case{quon_bitmap64_andnot_inplace, &want_andnot}}) {
            Bitmap target(quon_bitmap64_clone(bitmap.get()));
            ASSERT_TRUE(c.op(target.get(), other.get()));
            expect_matches(target.get(), *c.want);
            expect_matches(bitmap.get(), model); // the clone was independent
        }
    }
}

TEST(Bitmap64, OperationsWithItself) {
    const std::set<uint64_t> values = {3, 1ull << 33, 0xFFFFFFFFFFFFFFFFull};
    struct Case {
        bool (*op)(quon_bitmap64 *, const quon_bitmap64 *);
        bool keeps;
    };
    for (const Case &c : {Case{quon_bitmap64_and_inplace, true}, Case{quon_bitmap64_or_inplace, true},
                          Case{quon_bitmap64_xor_inplace, false},
                          Case{quon_bitmap64_andnot_inplace, false}}) {
        Bitmap bitmap = bitmap_of(values);
        ASSERT_TRUE(c.op(bitmap.get(), bitmap.get()));
        expect_matches(bitmap.get(), c.keeps ? values : std::set<uint64_t>{});
    }
}

TEST(Bitmap64, IteratorWalksInIncreasingOrder) {
    Bitmap bitmap(quon_bitmap64_create());
    for (uint64_t value : {1ull << 40, 5ull, 1ull})
        quon_bitmap64_add(bitmap.get(), value);
    EXPECT_EQ(values_of(bitmap.get()), (std::vector<uint64_t>{1, 5, 1ull << 40}));

    Bitmap empty(quon_bitmap64_create());
    EXPECT_TRUE(values_of(empty.get()).empty());
}

// Below 2^32 the 64-bit form is one part with high half 0 around the 32-bit
// library's own portable bytes.
TEST(Bitmap64, MatchesThe32BitPortableFormBelow2To32) {
    std::mt19937_64 random(32);
    for (int round = 0; round < 6; ++round) {
        Bitmap bitmap(quon_bitmap64_create());
        roaring_bitmap_t *reference = roaring_bitmap_create();
        for (int i = 0; i < 20000; ++i) {
            const uint32_t value = static_cast<uint32_t>(random_value(random));
            quon_bitmap64_add(bitmap.get(), value);
            roaring_bitmap_add(reference, value);
        }
        for (uint32_t value = 500000; value < 600000 + 1000 * static_cast<uint32_t>(round); ++value) {
            quon_bitmap64_add(bitmap.get(), value);
            roaring_bitmap_add(reference, value);
        }
        if (round % 2 == 1) {
            EXPECT_TRUE(quon_bitmap64_optimize(bitmap.get()));
            EXPECT_TRUE(roaring_bitmap_run_optimize(reference));
        }
        std::string expected(12, '\0');
        expected[0] = 1; // one part, high half 0
        std::string body(roaring_bitmap_portable_size_in_bytes(reference), '\0');
        roaring_bitmap_portable_serialize(reference, body.data());
        roaring_bitmap_free(reference);
        EXPECT_EQ(serialize(bitmap.get()), expected + body);
    }
    Bitmap empty(quon_bitmap64_create());
    EXPECT_EQ(serialize(empty.get()), std::string(8, '\0'));
}

std::string sample_serialisation() {
    // Four containers in the first part (so the run form carries offsets),
    // an array, a bitset and runs; a second and a third part.
    Bitmap bitmap(quon_bitmap64_create());
    for (uint64_t v = 0; v < 100; v += 3)
        quon_bitmap64_add(bitmap.get(), v);
    for (uint64_t v = 0x10000; v < 0x10000 + 9000; v += 2)
        quon_bitmap64_add(bitmap.get(), v);
    for (uint64_t v = 0x20000; v < 0x20000 + 5000; ++v)
        quon_bitmap64_add(bitmap.get(), v);
    quon_bitmap64_add(bitmap.get(), 0x3FFFF);
    quon_bitmap64_add(bitmap.get(), 1ull << 32);
    quon_bitmap64_add(bitmap.get(), 0xFFFFFFFF00000009ull);
    quon_bitmap64_optimize(bitmap.get());
    return serialize(bitmap.get());
}

TEST(Bitmap64, TruncatedSerialisationIsRefused) {
    const std::string bytes = sample_serialisation();
    ASSERT_NE(deserialize(bytes), nullptr);
    for (size_t size = 0; size < bytes.size(); ++size)
        ASSERT_EQ(deserialize(bytes.substr(0, size)), nullptr) << size << " of " << bytes.size();
}

// Whatever the reader accepts after a mutation must be a sound bitmap: its
// count, its walk and its own serialisation agree.
TEST(Bitmap64, MutatedSerialisationIsRefusedOrSound) {
    const std::string bytes = sample_serialisation();
    std::mt19937_64 random(4109);
    int accepted = 0;
    for (size_t at = 0; at < bytes.size(); at += (at < 200 ? 1 : 1 + random() % 64)) {
        for (unsigned char flip : {0x01, 0x80, 0xFF}) {
            std::string mutated = bytes;
            mutated[at] = static_cast<char>(mutated[at] ^ flip);
            Bitmap bitmap = deserialize(mutated);
            if (bitmap == nullptr)
                continue;
            ++accepted;
            const std::vector<uint64_t> values = values_of(bitmap.get());
            ASSERT_EQ(quon_bitmap64_count(bitmap.get()), values.size()) << at;
            ASSERT_TRUE(std::is_sorted(values.begin(), values.end()));
            ASSERT_TRUE(std::adjacent_find(values.begin(), values.end()) == values.end());
            Bitmap again = deserialize(serialize(bitmap.get()));
            ASSERT_NE(again, nullptr);
            ASSERT_EQ(values_of(again.get()), values);
        }
    }
    EXPECT_GT(accepted, 0); // flips inside array values and bitsets stay valid
}

// ---- Hand-made serialisations of faults the reader must refuse ----

void put16(std::string &out, uint32_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8 & 0xFF));
}
void put32(std::string &out, uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// One 32-bit bitmap with a single run container under key 0.
std::string runs32(const std::vector<std::pair<uint16_t, uint16_t>> &runs, uint32_t cardinality) {
    std::string out;
    put32(out, 12347); // cookie with runs, one container
    out.push_back(1);  // the container holds runs
    put16(out, 0);
    put16(out, cardinality - 1);
    put16(out, static_cast<uint32_t>(runs.size()));
    for (const auto &[start, length] : runs) {
        put16(out, start);
        put16(out, length);
    }
    return out;
}

// One 32-bit bitmap without runs: array containers under the given keys.
std::string arrays32(const std::vector<std::pair<uint16_t, std::vector<uint16_t>>> &containers,
                     int offset_error = 0) {
    std::string out;
    put32(out, 12346);
    put32(out, static_cast<uint32_t>(containers.size()));
    for (const auto &[key, values] : containers) {
        put16(out, key);
        put16(out, static_cast<uint32_t>(values.size()) - 1);
    }
    uint32_t offset = 8 + 8 * static_cast<uint32_t>(containers.size());
    for (const auto &[key, values] : containers) {
        put32(out, offset + static_cast<uint32_t>(offset_error));
        offset += 2 * static_cast<uint32_t>(values.size());
    }
    for (const auto &[key, values] : containers)
        for (uint16_t v : values)
            put16(out, v);
    return out;
}

std::string bitset32(uint32_t stored_cardinality, uint32_t set_bits) {
    std::string out;
    put32(out, 12346);
    put32(out, 1);
    put16(out, 0);
    put16(out, stored_cardinality - 1);
    put32(out, 16);
    std::string words(8192, '\0');
    for (uint32_t bit = 0; bit < set_bits; ++bit)
        words[bit / 8] = static_cast<char>(words[bit / 8] | 1 << (bit % 8));
    return out + words;
}

std::string parts64(const std::vector<std::pair<uint32_t, std::string>> &parts, uint64_t count) {
    std::string out;
    put32(out, static_cast<uint32_t>(count));
    put32(out, static_cast<uint32_t>(count >> 32));
    for (const auto &[high, body] : parts) {
        put32(out, high);
        out += body;
    }
    return out;
}
std::string parts64(const std::vector<std::pair<uint32_t, std::string>> &parts) {
    return parts64(parts, parts.size());
}

TEST(Bitmap64, HandMadeSerialisations) {
    struct Case {
        const char *name;
        std::string bytes;
        uint64_t count; // of the bitmap read, or ~0 when it must be refused
    };
    constexpr uint64_t refused = ~0ull;
    const Case cases[] = {
        {"runs", parts64({{0, runs32({{10, 4}, {100, 0}}, 6)}}), 6},
        {"arrays in two parts", parts64({{2, arrays32({{0, {1, 2}}, {9, {7}}})}, {5, arrays32({{1, {0}}})}}), 4},
        {"empty part is dropped", parts64({{0, arrays32({})}}), 0},
        {"bitset", parts64({{0, bitset32(5000, 5000)}}), 5000},
        {"no parts", parts64({}), 0},
        {"run past 16 bits", parts64({{0, runs32({{65000, 1000}}, 1001)}}), refused},
        {"overlapping runs", parts64({{0, runs32({{10, 10}, {15, 2}}, 14)}}), refused},
        {"runs out of order", parts64({{0, runs32({{100, 0}, {10, 0}}, 2)}}), refused},
        {"run cardinality wrong", parts64({{0, runs32({{10, 4}}, 9)}}), refused},
        {"no runs in a run container", parts64({{0, runs32({}, 1)}}), refused},
        {"array values unsorted", parts64({{0, arrays32({{0, {5, 3}}})}}), refused},
        {"array values repeated", parts64({{0, arrays32({{0, {5, 5}}})}}), refused},
        {"container keys repeated", parts64({{0, arrays32({{4, {1}}, {4, {2}}})}}), refused},
        {"offset points elsewhere", parts64({{0, arrays32({{0, {1}}}, 2)}}), refused},
        {"bitset cardinality wrong", parts64({{0, bitset32(5000, 4999)}}), refused},
        {"high halves repeated", parts64({{3, arrays32({{0, {1}}})}, {3, arrays32({{0, {2}}})}}), refused},
        {"high halves falling", parts64({{3, arrays32({{0, {1}}})}, {2, arrays32({{0, {2}}})}}), refused},
        {"unknown cookie", parts64({{0, std::string("\x39\x30\0\0\0\0\0\0", 8)}}), refused},
        {"part count beyond the data", parts64({{0, arrays32({{0, {1}}})}}, 1ull << 62), refused},
        {"one part more than present", parts64({{0, arrays32({{0, {1}}})}}, 2), refused},
        {"too many containers", parts64({{0, [] { std::string s; put32(s, 12346); put32(s, 70000); return s; }()}}), refused},
    };
    for (const Case &c : cases) {
        Bitmap bitmap = deserialize(c.bytes);
        if (c.count == refused) {
            EXPECT_EQ(bitmap, nullptr) << c.name;
        } else {
            ASSERT_NE(bitmap, nullptr) << c.name;
            EXPECT_EQ(quon_bitmap64_count(bitmap.get()), c.count) << c.name;
        }
    }
    EXPECT_EQ(quon_bitmap64_deserialize(nullptr, 8), nullptr);
}

TEST(Bitmap64, OutOfMemoryIsReported) {
    Bitmap bitmap(quon_bitmap64_create());
    quon_bitmap64_add(bitmap.get(), 1);
    {
        auto guard = AllocationFailure::after(0);
        // A new high half needs room in the part array.
        for (uint64_t high = 1; high < 10; ++high)
            quon_bitmap64_add(bitmap.get(), high << 32);
        EXPECT_FALSE(quon_bitmap64_add(bitmap.get(), 99ull << 32));
        EXPECT_TRUE(quon_bitmap64_add(bitmap.get(), 2)); // an existing part needs nothing
        char *buffer = reinterpret_cast<char *>(1);
        EXPECT_EQ(quon_bitmap64_serialize(bitmap.get(), &buffer), 0u);
        EXPECT_EQ(buffer, nullptr);
        EXPECT_EQ(quon_bitmap64_create(), nullptr);
    }
    EXPECT_EQ(quon_bitmap64_contains(bitmap.get(), 99ull << 32), 0);
    EXPECT_EQ(quon_bitmap64_contains(bitmap.get(), 2), 1);
}

// ---- Approximate sets ----

TEST(Filter, MembersAndNullSets) {
    quon_filter *set = quon_filter_create();
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(quon_filter_add_u32(set, 7), 1);
    EXPECT_EQ(quon_filter_add_u32(set, 7), 1);
    EXPECT_EQ(quon_filter_add_u32(set, 0xFFFFFFFF), 1);
    EXPECT_EQ(quon_filter_count(set), 2u);
    EXPECT_EQ(quon_filter_has_u32(set, 7), 1);
    EXPECT_EQ(quon_filter_has_u32(set, 8), 0);
    EXPECT_EQ(quon_filter_serialized_size(set), serialize(set).size());

    // A text is the member its hash is.
    EXPECT_EQ(quon_filter_add_text(set, "example.org"), 1);
    EXPECT_EQ(quon_filter_has_u32(set, quon_oaat_hash_string("example.org")), 1);
    EXPECT_EQ(quon_filter_add_u32(set, quon_oaat_hash_string("\xe9t\xe9")), 1);
    EXPECT_EQ(quon_filter_has_text(set, "\xe9t\xe9"), 1);
    EXPECT_EQ(quon_filter_has_text(set, "example.com"), 0);
    EXPECT_EQ(quon_filter_count(set), 4u);

    EXPECT_EQ(quon_filter_add_text(nullptr, "a"), 0);
    EXPECT_EQ(quon_filter_has_text(nullptr, "a"), 0);
    EXPECT_EQ(quon_filter_add_text(set, nullptr), 0);
    EXPECT_EQ(quon_filter_has_text(set, nullptr), 0);
    EXPECT_EQ(quon_filter_add_u32(nullptr, 1), 0);
    EXPECT_EQ(quon_filter_has_u32(nullptr, 1), 0);
    EXPECT_EQ(quon_filter_count(nullptr), 0u);
    EXPECT_EQ(quon_filter_serialized_size(nullptr), 0u);
    quon_filter_destroy(nullptr);
    quon_filter_destroy(set);
}

} // namespace
