// Host-name matching. The module keeps the host-name patterns of every
// protocol in one automaton whose matches pass a label-boundary filter: a
// pattern b.c names a.b.c and b.c but not ab.c. A name is searched whole
// and, failing that, by its registrable domain, with the category lists
// consulted on the way. Also the small interface for stand-alone automata.

#include "quon/core/flow.h"
#include "quon/core/module.h"
#include "quon/core/protocol_layer.h"
#include "quon/lib/automaton.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

using std::string_view;

// Pattern match flags beyond the automaton's two anchors.
constexpr uint8_t flag_has_dot = 0x04;

// Names are searched in a buffer of this size, so at most 255 characters.
constexpr size_t host_buffer_size = 256;

// Masters whose flows keep their own category whatever name they carry:
// the mail protocols and DNS, which name other services' hosts all the time.
constexpr uint16_t category_keeping_masters[] = {
    QUON_PROTO_POP3, QUON_PROTO_SMTP, QUON_PROTO_IMAP, QUON_PROTO_DNS,
    QUON_PROTO_POPS, QUON_PROTO_SMTPS, QUON_PROTO_IMAPS,
};

// The number of labels of a well-formed name, else 0. A leading dot is
// allowed and a trailing dot adds no label; an empty label inside, or a
// label after a dot that starts with '-', makes the name malformed.
uint16_t label_count(string_view name) {
    size_t at = 0;
    bool after_dot = false;
    if (!name.empty() && name.front() == '.') {
        at = 1;
        after_dot = true;
    }
    uint16_t labels = 0;
    while (at < name.size()) {
        const size_t dot = name.find('.', at);
        const string_view label = name.substr(at, dot == string_view::npos ? string_view::npos : dot - at);
        if (label.empty() || (after_dot && label.front() == '-'))
            return 0;
        ++labels;
        if (dot == string_view::npos)
            break;
        at = dot + 1;
        after_dot = true;
    }
    return labels;
}

uint8_t host_match_flags(string_view text) {
    uint8_t flags = 0;
    // A pattern that ends in '-' or '.' is a name prefix: it may be
    // followed by more of the name.
    if (text.back() != '-' && text.back() != '.')
        flags |= QUON_AUTOMATON_END_ANCHORED;
    if (text.find('.') != string_view::npos)
        flags |= flag_has_dot;
    return flags;
}

// Adds a copy of the first length bytes of text as a host pattern. The
// automaton's code, or -1 when the copy cannot be made; the copy is kept
// only when the pattern was added.
int add_host_pattern_copy(quon_automaton *automaton, const char *text, size_t length,
                          uint32_t number, uint64_t value, uint32_t category, uint32_t breed,
                          uint16_t level) {
    auto *copy = static_cast<char *>(quon_allocate_memory(length + 1));
    if (!copy)
        return -1;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    const string_view view(copy, length);
    quon_automaton_pattern pattern{};
    pattern.text = copy;
    pattern.length = static_cast<uint16_t>(std::min<size_t>(length, UINT16_MAX));
    pattern.payload.number = number;
    pattern.payload.value = value;
    pattern.category = static_cast<int16_t>(category);
    pattern.breed = static_cast<int16_t>(breed);
    pattern.level = level != 0 ? level : label_count(view);
    pattern.match_flags = host_match_flags(view);
    const int result = length > UINT16_MAX ? 2 : quon_automaton_add_pattern(automaton, &pattern);
    if (result != 0)
        quon_release_memory(copy);
    return result;
}

void copy_entry(const quon_automaton_match_entry &entry, quon_automaton_result *result) {
    if (!result)
        return;
    result->payload = entry.payload;
    result->category = entry.category;
    result->breed = entry.breed;
    result->level = entry.level;
    result->match_flags = entry.match_flags;
}

// One search. With the match filter a pattern was found only when the
// filter kept a candidate; the automaton alone reports any accepted entry.
int search_automaton(quon_automaton *automaton, const char *text, uint16_t length,
                     quon_automaton_result *found) {
    quon_automaton_text search{};
    search.text = text;
    search.text_length = length;
    *found = {};
    const int result = quon_automaton_match(automaton, &search, found);
    if (result < 0)
        return result;
    const bool hit = result == 1 && (automaton->match_callback == nullptr ||
                                     search.callback_scratch != nullptr);
    if (!hit)
        *found = {};
    return hit ? 1 : 0;
}

uint32_t field_value(int16_t field) { return static_cast<uint16_t>(field); }

void raise_name_risk(quon_module *module, quon_flow *flow, uint32_t risk, const char *name,
                     uint16_t length) {
    // The name as the caller gave it; a note is at most 1,023 characters.
    char text[1024];
    const size_t kept = strnlen(name, std::min<size_t>(length, sizeof(text) - 1));
    std::memcpy(text, name, kept);
    text[kept] = '\0';
    quon_raise_risk(module, flow, risk, text);
}

} // namespace

bool quon_automaton_search(quon_automaton *automaton, const char *text, size_t length,
                           quon_automaton_result *result) {
    if (!automaton || !text || length == 0 || length > UINT16_MAX || automaton->open)
        return false;
    quon_automaton_result found{};
    const bool hit = search_automaton(automaton, text, static_cast<uint16_t>(length), &found) == 1;
    if (result)
        *result = found;
    return hit;
}

extern "C" {

int quon_add_host_pattern(quon_automaton *automaton, const char *text, uint16_t protocol,
                          uint32_t category, uint32_t breed, uint16_t level) {
    if (!automaton || !text || text[0] == '\0')
        return -2;
    const int result = add_host_pattern_copy(automaton, text, std::strlen(text), protocol, 0,
                                             category, breed, level);
    if (result == 0 || result == 1)
        return 0;
    return result == -1 ? -1 : -2;
}

int quon_domain_match_filter(quon_automaton_text *search, quon_automaton_text *,
                             quon_automaton_result *result) {
    const quon_automaton_match_entry *list = search->current_list;
    const unsigned count = std::min<unsigned>(search->list_count, 32);
    const uint32_t end = search->position;
    auto *best = static_cast<const quon_automaton_match_entry *>(search->callback_scratch);
    for (unsigned k = 0; k < count; ++k) {
        if (((search->accepted_mask >> k) & 1) == 0)
            continue;
        const quon_automaton_match_entry &entry = list[k];
        if (entry.length == 0 || entry.length > end)
            continue;
        const uint32_t start = end - entry.length;
        if (start == 0 && end == search->text_length) {
            // The whole name: nothing can be better.
            copy_entry(entry, result);
            search->callback_scratch = const_cast<quon_automaton_match_entry *>(&entry);
            return 1;
        }
        bool candidate;
        if (start == 0) {
            const char last = entry.text[entry.length - 1];
            candidate = last == '-' || last == '.';
        } else if (entry.text[0] == '-') {
            candidate = true;
        } else if (entry.text[0] == '.') {
            candidate = false;
        } else {
            candidate = search->text[start - 1] == '.';
        }
        if (!candidate || (best && best->level >= entry.level))
            continue;
        best = &entry;
        search->callback_scratch = const_cast<quon_automaton_match_entry *>(best);
        copy_entry(entry, result);
    }
    return 0;
}

int quon_match_string(quon_automaton *automaton, const char *text, uint16_t length,
                      quon_automaton_result *result, uint32_t *category, uint32_t *breed) {
    if (result)
        *result = {};
    if (category)
        *category = 0;
    if (breed)
        *breed = 0;
    if (!automaton || !text || length == 0)
        return -2;
    if (automaton->open) {
        const char *file = std::strrchr(__FILE__, '/');
        std::printf("[%s:%d] [QUON] Internal error: please call quon_finalize_initialization()\n",
                    file ? file + 1 : __FILE__, __LINE__);
        return -1;
    }
    quon_automaton_result found{};
    const int status = search_automaton(automaton, text, length, &found);
    if (status < 0)
        return status;
    if (result)
        *result = found;
    if (category)
        *category = field_value(found.category);
    if (breed)
        *breed = field_value(found.breed);
    return status;
}

int quon_host_automaton_match(quon_module *module, const char *text, uint16_t length,
                              quon_host_match *out) {
    quon_host_match match{};
    int status = -2;
    if (module) {
        quon_automaton_result result{};
        status = quon_match_string(module->host_automaton, text, length, &result, &match.category,
                                   &match.breed);
        match.protocol = status == 1 ? result.payload.number : 0;
    }
    if (out)
        *out = status == 1 ? match : quon_host_match{};
    if (status < 0)
        return status;
    return static_cast<int>(match.protocol);
}

uint16_t quon_match_host_name(quon_module *module, quon_flow *flow, const char *name,
                              uint16_t length, quon_host_match *out, uint16_t master,
                              bool classify) {
    quon_host_match local{};
    quon_host_match &match = out ? *out : local;
    match = {};
    if (!module || !name)
        return 0;

    char host[host_buffer_size];
    const auto host_length =
        static_cast<uint16_t>(strnlen(name, std::min<size_t>(length, host_buffer_size - 1)));
    std::memcpy(host, name, host_length);
    host[host_length] = '\0';

    uint16_t found = 0;
    const char *used = host;
    uint32_t category = 0;
    uint32_t breed = 0;
    if (quon_host_automaton_match(module, host, host_length, &match) > 0) {
        found = static_cast<uint16_t>(match.protocol);
        // A category list entry for the name outranks the pattern's.
        if (quon_category_by_text(module, host, host_length, &category, &breed) == 0) {
            match.category = category;
            match.breed = breed;
        }
    } else {
        match = {};
        const char *domain = quon_registrable_domain(module, host);
        if (!domain)
            domain = host;
        const auto domain_length = static_cast<uint16_t>(std::strlen(domain));
        // The domain is a suffix of the name: searching the name itself again
        // would find nothing new.
        if (domain != host && quon_host_automaton_match(module, domain, domain_length, &match) > 0)
            found = static_cast<uint16_t>(match.protocol);
        else
            match = {};
        bool listed = quon_category_by_text(module, domain, domain_length, &category, &breed) == 0;
        if (!listed && module->public_suffix_map && domain_length < host_length)
            listed = quon_category_by_text(module, host, host_length, &category, &breed) == 0;
        if (listed) {
            match.category = category;
            match.breed = breed;
            if (found == 0)
                found = master;
        }
        used = domain;
    }

    if (classify && flow && match.protocol != 0) {
        quon_set_flow_protocol(module, flow, static_cast<uint16_t>(match.protocol), master,
                               QUON_CONFIDENCE_DPI);
        if (match.protocol == QUON_PROTO_OOKLA)
            quon_protocols().add_ookla_cache_entry(module, flow);
    }
    if (flow) {
        const bool keeps_category = std::find(std::begin(category_keeping_masters),
                                              std::end(category_keeping_masters),
                                              master) != std::end(category_keeping_masters);
        if (!keeps_category && match.category != 0)
            flow->category = match.category;
        if (match.breed != 0)
            flow->breed = match.breed;
    }

    const size_t used_length = std::strlen(used);
    if (flow && module->risky_domain_automaton &&
        quon_automaton_search(module->risky_domain_automaton, used, used_length, nullptr))
        raise_name_risk(module, flow, QUON_RISKY_DOMAIN, name, length);
    if (flow && quon_has_punycode_label(used, used_length))
        raise_name_risk(module, flow, QUON_PUNYCODE_IDN, name, length);
    return found;
}

bool quon_match_host_subprotocol(quon_module *module, quon_flow *flow, uint16_t master,
                                 const char *name, uint16_t length) {
    // A wildcard certificate name "*.example.com" stands for any label
    // before ".example.com".
    if (name && length > 2 && name[0] == '*' && name[1] == '.') {
        ++name;
        --length;
    }
    quon_host_match match{};
    return quon_match_host_name(module, flow, name, length, &match, master, true) != 0;
}

int quon_add_host_risk_mask(quon_module *module, const char *host, uint64_t mask) {
    if (!module || !module->host_risk_mask_automaton || !host)
        return -2;
    size_t length = std::strlen(host);
    // A quoted host loses its quotes, which must then close it.
    if (length > 0 && (host[0] == '"' || host[0] == '\'')) {
        if (length < 2 || host[length - 1] != host[0])
            return -2;
        ++host;
        length -= 2;
    }
    if (length == 0)
        return -2;
    const int result =
        add_host_pattern_copy(module->host_risk_mask_automaton, host, length, 0, mask, 0, 0, 0);
    if (result == 0 || result == 1)
        return 0;
    return result == -1 ? -1 : -2;
}

// ---- stand-alone automata ---------------------------------------------------

quon_automaton *quon_automaton_new(void) { return quon_automaton_create(nullptr); }

quon_automaton *quon_automaton_new_for_domains(void) {
    return quon_automaton_create(quon_domain_match_filter);
}

int quon_automaton_add_string_number(quon_automaton *automaton, const char *text,
                                     uint32_t number) {
    if (!automaton || !text || text[0] == '\0')
        return -1;
    const int result =
        add_host_pattern_copy(automaton, text, std::strlen(text), number, 0, 0, 0, 0);
    if (result == 0)
        return 0;
    return result == 1 ? -2 : -1;
}

int quon_automaton_add_string(quon_automaton *automaton, const char *text) {
    return quon_automaton_add_string_number(automaton, text, 1);
}

int quon_automaton_finalize(quon_automaton *automaton) { return quon_automaton_compile(automaton); }

void quon_automaton_free(quon_automaton *automaton) {
    quon_automaton_release(automaton, QUON_AUTOMATON_RELEASE_WITH_TEXTS);
}

void quon_automaton_stats(const quon_automaton *automaton, quon_automaton_counters *out) {
    quon_automaton_get_counters(automaton, out);
}

int quon_module_automaton_stats(quon_module *module, uint32_t selector,
                                quon_automaton_counters *out) {
    if (!module || !out)
        return -1;
    quon_automaton *automata[] = {module->host_automaton, module->risky_domain_automaton,
                                  module->tls_cert_automaton, module->host_risk_mask_automaton,
                                  module->alpn_automaton};
    if (selector >= std::size(automata))
        return -1;
    quon_automaton_get_counters(automata[selector], out);
    return 0;
}

int quon_automaton_match_number(quon_automaton *automaton, const char *text) {
    if (!automaton || !text || text[0] == '\0')
        return -2;
    const auto length = static_cast<uint16_t>(strnlen(text, UINT16_MAX));
    quon_automaton_result result{};
    const int status = quon_match_string(automaton, text, length, &result, nullptr, nullptr);
    if (status < 0)
        return status;
    return status == 1 ? static_cast<int>(result.payload.number) : 0;
}

int quon_match_string_protocol(quon_automaton *automaton, const char *text, uint16_t length,
                               uint16_t *number, uint32_t *category, uint32_t *breed) {
    quon_automaton_result result{};
    const int status = quon_match_string(automaton, text, length, &result, category, breed);
    if (number)
        *number = static_cast<uint16_t>(result.payload.number);
    if (status < 0)
        return status;
    return status == 1 ? 0 : -1;
}

int quon_automaton_match_value(quon_automaton *automaton, const char *text, uint16_t length,
                               uint32_t *number) {
    quon_automaton_result result{};
    const int status = quon_match_string(automaton, text, length, &result, nullptr, nullptr);
    if (number)
        *number = status == 1 ? result.payload.number : 0;
    if (status < 0)
        return status;
    return status == 1 ? 0 : -1;
}

} // extern "C"
