// The built-in host lists, certificate-name fragments and host risk-mask
// names: their self-check and protocol registration at module creation,
// what finalization adds to the automata, and the listings of the patterns
// a finalized module knows. The rows are generated from the sources under
// data/host_lists/.

#include "quon/core/module.h"
#include "quon/lib/automaton.h"
#include "quon/lib/strmap.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr quon_host_list_row end_row = {nullptr, nullptr, 0, 0, 0, 0};

constexpr quon_host_list_row list_main[] = {
#include "quon/core/host_lists/01_main.inc"
    end_row};
constexpr quon_host_list_row list_teams[] = {
#include "quon/core/host_lists/02_teams.inc"
    end_row};
constexpr quon_host_list_row list_outlook[] = {
#include "quon/core/host_lists/03_outlook.inc"
    end_row};
constexpr quon_host_list_row list_onedrive[] = {
#include "quon/core/host_lists/04_ms_onedrive.inc"
    end_row};
constexpr quon_host_list_row list_microsoft365[] = {
#include "quon/core/host_lists/05_microsoft365.inc"
    end_row};
constexpr quon_host_list_row list_empty[] = {
#include "quon/core/host_lists/06_empty.inc"
    end_row};
constexpr quon_host_list_row list_microsoft[] = {
#include "quon/core/host_lists/07_microsoft.inc"
    end_row};
constexpr quon_host_list_row list_api_gateway[] = {
#include "quon/core/host_lists/08_aws_api_gateway.inc"
    end_row};
constexpr quon_host_list_row list_cloudfront[] = {
#include "quon/core/host_lists/09_aws_cloudfront.inc"
    end_row};
constexpr quon_host_list_row list_cognito[] = {
#include "quon/core/host_lists/10_aws_cognito.inc"
    end_row};
constexpr quon_host_list_row list_ec2[] = {
#include "quon/core/host_lists/11_aws_ec2.inc"
    end_row};
constexpr quon_host_list_row list_emr[] = {
#include "quon/core/host_lists/12_aws_emr.inc"
    end_row};
constexpr quon_host_list_row list_s3[] = {
#include "quon/core/host_lists/13_aws_s3.inc"
    end_row};
constexpr quon_host_list_row list_github[] = {
#include "quon/core/host_lists/14_github.inc"
    end_row};
constexpr quon_host_list_row list_copilot[] = {
#include "quon/core/host_lists/15_github_copilot.inc"
    end_row};
constexpr quon_host_list_row list_packages[] = {
#include "quon/core/host_lists/16_github_packages.inc"
    end_row};
constexpr quon_host_list_row list_actions[] = {
#include "quon/core/host_lists/17_github_actions.inc"
    end_row};

// The order is fixed: a pattern repeated in a later list keeps the
// protocol of the first, and the first row naming a protocol registers it.
constexpr const quon_host_list_row *builtin_host_lists[] = {
    list_main,      list_teams,      list_outlook, list_onedrive, list_microsoft365, list_empty,
    list_microsoft, list_api_gateway, list_cloudfront, list_cognito, list_ec2,      list_emr,
    list_s3,        list_github,     list_copilot, list_packages, list_actions,
};
static_assert(std::size(builtin_host_lists) == quon_builtin_host_list_count);

constexpr quon_cert_fragment_row cert_fragments[] = {
#include "quon/core/host_lists/cert_fragments.inc"
    {nullptr, 0}};
static_assert(std::size(cert_fragments) == 24);

constexpr const char *host_risk_mask_names[] = {
#include "quon/core/host_lists/risk_mask_names.inc"
};

// Names that infrastructure and the OS itself look up carry no risk worth
// reporting, except those that point at the name or the payload itself.
constexpr uint64_t builtin_host_risk_mask =
    ~((uint64_t{1} << QUON_SUSPICIOUS_DGA_DOMAIN) | (uint64_t{1} << QUON_BINARY_APPLICATION_TRANSFER) |
      (uint64_t{1} << QUON_NUMERIC_IP_HOST) | (uint64_t{1} << QUON_MALICIOUS_FINGERPRINT));

constexpr uint32_t category_conn_check = 30;
constexpr uint32_t category_cybersecurity = 33;

size_t row_count(const quon_host_list_row *list) {
    size_t count = 0;
    while (list[count].pattern != nullptr)
        ++count;
    return count;
}

// ---- pattern listings -------------------------------------------------------

struct listing {
    quon_strmap *map;
    bool categories;
};

int list_node_patterns(quon_automaton *, quon_automaton_node *node, int position, void *user) {
    if (position != 0 || node->matches == nullptr)
        return 0;
    auto *state = static_cast<listing *>(user);
    const quon::automaton::match_list &list = *node->matches;
    for (uint16_t i = 0; i < list.count; ++i) {
        const quon_automaton_match_entry &entry = list.entries[i];
        // Map keys hold at most 255 bytes: the longest patterns are left out.
        if (entry.length > UINT8_MAX)
            continue;
        const uint64_t value = state->categories ? static_cast<uint16_t>(entry.category)
                                                 : entry.payload.number;
        quon_strmap_insert(&state->map, entry.text, static_cast<uint8_t>(entry.length), value,
                           nullptr);
    }
    return 0;
}

void dump_host_patterns(quon_module *module, quon_host_pattern_visit_fn visit, void *user,
                        bool categories) {
    if (!module || !module->host_automaton || !visit)
        return;
    listing state{nullptr, categories};
    if (quon_strmap_create(&state.map) != 0)
        return;
    quon_automaton_traverse(module->host_automaton, list_node_patterns, nullptr, &state);
    quon_strmap_for_each(&state.map, visit, user);
    quon_strmap_destroy(&state.map);
}

} // namespace

const quon_host_list_row *quon_builtin_host_list(uint32_t index) {
    return index < std::size(builtin_host_lists) ? builtin_host_lists[index] : nullptr;
}

const quon_cert_fragment_row *quon_builtin_cert_fragments() { return cert_fragments; }

const char *const *quon_builtin_host_risk_mask_names(size_t *count) {
    if (count)
        *count = std::size(host_risk_mask_names);
    return host_risk_mask_names;
}

int quon_register_host_list_protocols(quon_module *module) {
    for (const quon_host_list_row *list : builtin_host_lists)
        quon_check_host_list(list);
    // The protocols that only these lists name are registered from their
    // own table before: a row registers nothing new, it only confirms.
    for (const quon_host_list_row *list : builtin_host_lists)
        for (const quon_host_list_row *row = list; row->pattern != nullptr; ++row)
            if (quon_register_host_list_entry(module, row->protocol_id, row->protocol_name,
                                              row->category, row->breed) != 0)
                return -1;
    return 0;
}

void quon_load_builtin_host_lists(quon_module *module) {
    if (!module->host_automaton)
        return;
    for (const quon_host_list_row *list : builtin_host_lists)
        for (const quon_host_list_row *row = list; row->pattern != nullptr; ++row)
            if (quon_protocol_enabled(module, row->protocol_id))
                quon_add_host_pattern(module->host_automaton, row->pattern, row->protocol_id,
                                      row->category, row->breed, row->preset);
}

void quon_load_builtin_cert_fragments(quon_module *module) {
    if (!module->tls_cert_automaton)
        return;
    for (const quon_cert_fragment_row *row = cert_fragments; row->text != nullptr; ++row) {
        if (!quon_protocol_enabled(module, row->protocol_id))
            continue;
        // The texts are static (the automaton is released without them) and
        // match anywhere in a certificate's distinguished name.
        quon_automaton_pattern pattern{};
        pattern.text = const_cast<char *>(row->text);
        pattern.length = static_cast<uint16_t>(std::strlen(row->text));
        pattern.payload.number = row->protocol_id;
        quon_automaton_add_pattern(module->tls_cert_automaton, &pattern);
    }
}

void quon_register_builtin_host_risk_masks(quon_module *module) {
    for (const char *name : host_risk_mask_names)
        quon_add_host_risk_mask(module, name, builtin_host_risk_mask);
    for (const quon_host_list_row *row = list_main; row->pattern != nullptr; ++row)
        if (row->category == category_conn_check || row->category == category_cybersecurity)
            quon_add_host_risk_mask(module, row->pattern, builtin_host_risk_mask);
}

extern "C" {

void quon_check_host_list(const quon_host_list_row *list) {
    if (!list)
        return;
    const size_t count = row_count(list);
    for (size_t i = 0; i < count; ++i)
        if (list[i].pattern[0] == '.')
            std::printf("[QUON] INTERNAL ERROR Invalid string detected '%s'. It can not start "
                        "with '.'\n",
                        list[i].pattern);
    if (count < 2)
        return;
    // Sorted positions find the repeats without comparing every pair; each
    // position then knows the run of equal patterns it belongs to.
    auto *order = static_cast<uint32_t *>(quon_allocate_memory(3 * count * sizeof(uint32_t)));
    if (!order)
        return;
    uint32_t *run_first = order + count;
    uint32_t *run_last = run_first + count;
    for (size_t i = 0; i < count; ++i)
        order[i] = static_cast<uint32_t>(i);
    auto pattern_of = [list](uint32_t i) { return std::string_view(list[i].pattern); };
    std::stable_sort(order, order + count,
                     [&](uint32_t a, uint32_t b) { return pattern_of(a) < pattern_of(b); });
    for (size_t first = 0; first < count;) {
        size_t last = first + 1;
        while (last < count && pattern_of(order[last]) == pattern_of(order[first]))
            ++last;
        for (size_t k = first; k < last; ++k) {
            run_first[order[k]] = static_cast<uint32_t>(first);
            run_last[order[k]] = static_cast<uint32_t>(last);
        }
        first = last;
    }
    // Every ordered pair, first position first; a run keeps list order.
    for (uint32_t i = 0; i < count; ++i)
        for (uint32_t k = run_first[i]; k < run_last[i]; ++k)
            if (order[k] != i)
                std::printf("[QUON] INTERNAL ERROR duplicate string detected '%s' [id: %u, "
                            "id %u]\n",
                            list[i].pattern, i, order[k]);
    quon_release_memory(order);
}

int quon_has_punycode_label(const char *text, size_t length) {
    if (!text || length <= 3)
        return 0;
    const std::string_view view(text, strnlen(text, length));
    return view.find("xn--") != std::string_view::npos ? 1 : 0;
}

void quon_dump_host_protocols(quon_module *module, quon_host_pattern_visit_fn visit, void *user) {
    dump_host_patterns(module, visit, user, false);
}

void quon_dump_host_categories(quon_module *module, quon_host_pattern_visit_fn visit, void *user) {
    dump_host_patterns(module, visit, user, true);
}

} // extern "C"
