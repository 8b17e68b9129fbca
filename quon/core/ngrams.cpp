// The common-bigram set: every pair of letters except those that hardly ever
// occur in words or host names. A pair's index is the two letters read as a
// base-26 number, 'a' = 0, the first letter most significant.

#include "quon/core/ngrams.h"

#include <string_view>

namespace {

constexpr std::size_t letter_count = 26;
constexpr std::size_t bigram_count = letter_count * letter_count;

// The 125 letter pairs that are not common.
constexpr std::string_view uncommon_bigrams =
    "bk bq bx cb cf cg cj cp cv cw cx dx fk fq fv fx fz gq gv gx hk hv hx hz iy "
    "jb jc jd jf jg jh jk jl jm jn jp jq jr js jt jv jw jx jy jz kq kv kx kz lq "
    "lx mg mj mq mx mz pq pv px qb qc qd qe qf qg qh qj qk ql qm qn qo qp qr qs "
    "qt qv qw qx qy qz sx sz tq tx vb vc vd vf vg vh vj vk vm vn vp vq vt vw vx "
    "vz wq wv wx wz xb xg xj xk xv xx xz yq yv yz zb zc zg zh zj zn zq zr zs zx";

struct bigram_set {
    bool bits[bigram_count];
};

constexpr bigram_set build_common_bigrams() {
    bigram_set set{};
    for (bool &bit : set.bits)
        bit = true;
    for (std::size_t i = 0; i + 1 < uncommon_bigrams.size(); i += 3) {
        const auto first = static_cast<std::size_t>(uncommon_bigrams[i] - 'a');
        const auto second = static_cast<std::size_t>(uncommon_bigrams[i + 1] - 'a');
        set.bits[first * letter_count + second] = false;
    }
    return set;
}

constexpr bigram_set common_bigrams = build_common_bigrams();

constexpr std::size_t count_common() {
    std::size_t count = 0;
    for (bool bit : common_bigrams.bits)
        count += bit ? 1 : 0;
    return count;
}
static_assert(uncommon_bigrams.size() == 125 * 3 - 1);
static_assert(count_common() == 551);

} // namespace

extern "C" int quon_has_common_bigram(const char *text) {
    if (text == nullptr)
        return 0;
    std::size_t index = 0;
    for (int i = 0; i < 2 && text[i] != '\0'; ++i) {
        if (text[i] < 'a' || text[i] > 'z')
            return 0;
        index = index * letter_count + static_cast<std::size_t>(text[i] - 'a');
    }
    return common_bigrams.bits[index] ? 1 : 0;
}
