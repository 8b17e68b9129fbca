// The letter n-gram sets of the text heuristics. An n-gram's index is its
// letters read as a base-26 number, 'a' = 0, the first letter most
// significant. The sets are built at compile time: no module creation
// fills a process-wide table, so modules may be created on several threads.

#include "quon/core/ngrams.h"

#include <cstdio>
#include <string_view>

namespace {

constexpr std::size_t letter_count = 26;
constexpr std::size_t bigram_count = letter_count * letter_count;
constexpr std::size_t trigram_count = bigram_count * letter_count;

// The 125 letter pairs that are not common.
constexpr std::string_view uncommon_bigrams =
    "bk bq bx cb cf cg cj cp cv cw cx dx fk fq fv fx fz gq gv gx hk hv hx hz iy "
    "jb jc jd jf jg jh jk jl jm jn jp jq jr js jt jv jw jx jy jz kq kv kx kz lq "
    "lx mg mj mq mx mz pq pv px qb qc qd qe qf qg qh qj qk ql qm qn qo qp qr qs "
    "qt qv qw qx qy qz sx sz tq tx vb vc vd vf vg vh vj vk vm vn vp vq vt vw vx "
    "vz wq wv wx wz xb xg xj xk xv xx xz yq yv yz zb zc zg zh zj zn zq zr zs zx";

// Pairs that generated names use far more often than words do: mostly the
// uncommon ones, plus doubled vowels and a few pairs of keyboard runs. "zk"
// is listed twice, so the 126 entries make 125 pairs.
constexpr std::string_view rare_bigrams =
    "bk bq bx cb cf cg cj cp cw cx dx fk fq fv fx fz gq gv gx hh hk hv hx hz iy "
    "jb jd jf jg jh jk jl jm jn jp jq jt jv jw jx jy jz kq kv kx kz lq lx mj mx "
    "mz pq pv px qb qc qd qe qf ii qg qh qj qk ql qm qn qo qp qr qs qt qv qw qx "
    "qy uu qz sx sz tq tx vb vc vd vf vg vh vj vn bw vq vw vx vz wq wv wx wz xg "
    "xj xk xv xz xw yj yq yv yz yw zb zc zg zh zj zn zq zs zx wk wb zk kp zk xy xx";

constexpr char common_trigram_list[][4] = {
#include "quon/core/common_trigrams.inc"
};

template <std::size_t Bits>
struct ngram_set {
    uint8_t bytes[(Bits + 7) / 8];

    constexpr void set(std::size_t index) {
        bytes[index / 8] = static_cast<uint8_t>(bytes[index / 8] | (1u << (index % 8)));
    }
    constexpr bool test(std::size_t index) const { return (bytes[index / 8] >> (index % 8)) & 1; }
    constexpr std::size_t population() const {
        std::size_t count = 0;
        for (std::size_t i = 0; i < Bits; ++i)
            count += test(i) ? 1 : 0;
        return count;
    }
};

constexpr std::size_t pair_index(std::string_view list, std::size_t at) {
    return static_cast<std::size_t>(list[at] - 'a') * letter_count +
           static_cast<std::size_t>(list[at + 1] - 'a');
}

constexpr ngram_set<bigram_count> build_common_bigrams() {
    ngram_set<bigram_count> set{};
    for (std::size_t i = 0; i < bigram_count; ++i)
        set.set(i);
    for (std::size_t i = 0; i + 1 < uncommon_bigrams.size(); i += 3) {
        const std::size_t index = pair_index(uncommon_bigrams, i);
        set.bytes[index / 8] = static_cast<uint8_t>(set.bytes[index / 8] & ~(1u << (index % 8)));
    }
    return set;
}

constexpr ngram_set<bigram_count> build_rare_bigrams() {
    ngram_set<bigram_count> set{};
    for (std::size_t i = 0; i + 1 < rare_bigrams.size(); i += 3)
        set.set(pair_index(rare_bigrams, i));
    return set;
}

constexpr ngram_set<trigram_count> build_common_trigrams() {
    ngram_set<trigram_count> set{};
    for (const auto &trigram : common_trigram_list)
        set.set((static_cast<std::size_t>(trigram[0] - 'a') * letter_count +
                 static_cast<std::size_t>(trigram[1] - 'a')) *
                    letter_count +
                static_cast<std::size_t>(trigram[2] - 'a'));
    return set;
}

constexpr ngram_set<bigram_count> common_bigrams = build_common_bigrams();
constexpr ngram_set<bigram_count> rare_bigram_set = build_rare_bigrams();
constexpr ngram_set<trigram_count> common_trigrams = build_common_trigrams();

static_assert(uncommon_bigrams.size() == 125 * 3 - 1);
static_assert(rare_bigrams.size() == 126 * 3 - 1);
static_assert(std::size(common_trigram_list) == 10048);
static_assert(common_bigrams.population() == 551);
static_assert(rare_bigram_set.population() == 125);
static_assert(common_trigrams.population() == 10048);

// Reads up to n letters from the start of the text. The index reached when
// the text ends early (an empty text gives 0); any other character before
// n letters makes the text no n-gram at all.
template <std::size_t Bits>
int leading_ngram_in(const ngram_set<Bits> &set, const char *text, int n) {
    if (text == nullptr)
        return 0;
    std::size_t index = 0;
    for (int i = 0; i < n && text[i] != '\0'; ++i) {
        if (text[i] < 'a' || text[i] > 'z')
            return 0;
        index = index * letter_count + static_cast<std::size_t>(text[i] - 'a');
    }
    return set.test(index) ? 1 : 0;
}

} // namespace

extern "C" {

int quon_has_common_bigram(const char *text) { return leading_ngram_in(common_bigrams, text, 2); }

int quon_has_rare_bigram(const char *text) { return leading_ngram_in(rare_bigram_set, text, 2); }

int quon_has_common_trigram(const char *text) { return leading_ngram_in(common_trigrams, text, 3); }

int quon_xgrams_init(uint8_t *set, size_t size, const char *const *list, size_t count, unsigned n) {
    if (set == nullptr || list == nullptr)
        return -1;
    for (size_t i = 0; i < count && list[i] != nullptr; ++i) {
        const char *text = list[i];
        size_t index = 0;
        for (unsigned c = 0; c < n; ++c) {
            if (text[c] < 'a' || text[c] > 'z') {
                std::printf("[QUON] INTERNAL ERROR quon_xgrams_init %u: c%u %c\n",
                            static_cast<unsigned>(i), c, text[c]);
                return -1;
            }
            index = index * letter_count + static_cast<size_t>(text[c] - 'a');
        }
        if (text[n] != '\0') {
            std::printf("[QUON] INTERNAL ERROR quon_xgrams_init %u: c[%d] != 0\n",
                        static_cast<unsigned>(i), static_cast<int>(n));
            return -1;
        }
        if (index / 8 >= size)
            return -1;
        set[index / 8] = static_cast<uint8_t>(set[index / 8] | (1u << (index % 8)));
    }
    return 0;
}

} // extern "C"
