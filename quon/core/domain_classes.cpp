// The domain classifier: domain names (or, with a module, their compact
// keys) mapped to class ids, and the lookup that classifies a host name by
// itself, its parent domains and its registrable domain's first label.

#include "quon/core/domain_classes.h"
#include "quon/core/module.h"
#include "quon/core/public_suffix.h"
#include "quon/lib/line_reader.h"
#include "quon/lib/text_checks.h"

#include <cstring>
#include <string_view>

struct quon_domain_classes {
    quon_strmap *map;
};

namespace {

using std::string_view;

// Map keys are at most 255 bytes long.
constexpr size_t max_domain_length = 255;
constexpr size_t key_buffer_size = 256;

// Host names are case-insensitive: keys are built from the lower-case form.
void fold_case(string_view text, char *output) {
    for (size_t i = 0; i < text.size(); i++) {
        output[i] = quon::ascii_lower(text[i]);
    }
    output[text.size()] = '\0';
}

// The key of a NUL-terminated text: encoded with the module, else the text.
size_t make_key(quon_module *module, const char *text, size_t length, uint8_t *key) {
    if (module) {
        const int encoded = quon_encode_domain_key(module, text, key, key_buffer_size);
        return encoded > 0 ? static_cast<size_t>(encoded) : 0;
    }
    if (length > max_domain_length)
        return 0;
    std::memcpy(key, text, length);
    return length;
}

bool find_key(quon_domain_classes *classes, const uint8_t *key, size_t key_length,
              uint64_t *class_id) {
    return key_length > 0 && quon_strmap_lookup(classes->map, reinterpret_cast<const char *>(key),
                                                static_cast<uint32_t>(key_length), class_id) == 0;
}

bool find_text(quon_domain_classes *classes, quon_module *module, const char *text,
               size_t length, uint64_t *class_id) {
    uint8_t key[key_buffer_size];
    return find_key(classes, key, make_key(module, text, length, key), class_id);
}

bool ends_with(string_view text, string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

} // namespace

bool quon_domain_classes_has_entries(const quon_domain_classes *classes) {
    if (!classes || !classes->map)
        return false;
    bool found = false;
    quon_strmap *map = classes->map;
    quon_strmap_for_each(
        &map, [](const char *, uint64_t, void *user) { *static_cast<bool *>(user) = true; }, &found);
    return found;
}

extern "C" {

quon_domain_classes *quon_domain_classes_create(void) {
    auto *classes =
        static_cast<quon_domain_classes *>(quon_allocate_zeroed(1, sizeof(quon_domain_classes)));
    if (!classes)
        return nullptr;
    if (quon_strmap_create(&classes->map) != 0) {
        quon_release_memory(classes);
        return nullptr;
    }
    return classes;
}

void quon_domain_classes_destroy(quon_domain_classes *classes) {
    if (!classes)
        return;
    quon_strmap_destroy(&classes->map);
    quon_release_memory(classes);
}

uint32_t quon_domain_classes_footprint(const quon_domain_classes *classes) {
    return classes ? 8 : 0;
}

int quon_domain_classes_add(quon_module *module, quon_domain_classes *classes, uint32_t class_id,
                            const char *domain) {
    if (!classes || !domain)
        return 0;
    while (*domain == '.')
        domain++;
    const size_t length = std::strlen(domain);
    // Longer names cannot be keys, and the map stores key lengths in a byte.
    if (length == 0 || length > max_domain_length)
        return 0;
    char folded[max_domain_length + 1];
    fold_case(string_view(domain, length), folded);
    uint8_t key[key_buffer_size];
    const size_t key_length = make_key(module, folded, length, key);
    if (key_length == 0)
        return 0;
    // 0: a new entry; 1: an existing entry that now has the new class id.
    const int result = quon_strmap_insert(&classes->map, reinterpret_cast<const char *>(key),
                                          static_cast<uint8_t>(key_length), class_id, nullptr);
    return result == 0 || result == 1 ? 1 : 0;
}

int quon_domain_classes_load(quon_module *module, quon_domain_classes *classes, uint32_t class_id,
                             const char *path) {
    if (!classes || !path)
        return 0;
    quon::line_reader<max_domain_length> reader(path);
    int added = 0;
    string_view line;
    while (reader.next(line)) {
        if (line.empty() || line[0] == '#')
            continue;
        added += quon_domain_classes_add(module, classes, class_id, line.data());
    }
    return added;
}

int quon_domain_classes_lookup(quon_module *module, quon_domain_classes *classes,
                               uint64_t *class_id, const char *name) {
    if (class_id)
        *class_id = 0;
    if (!classes || !class_id || !name)
        return 0;
    string_view text(name);
    // Only texts of up to 255 characters can have keys: a longer name is
    // looked at from its first parent domain that is short enough.
    while (text.size() > max_domain_length) {
        const size_t dot = text.find('.');
        if (dot == string_view::npos)
            return 0;
        text.remove_prefix(dot + 1);
    }
    char folded[max_domain_length + 1];
    fold_case(text, folded);
    const string_view host(folded, text.size());
    if (host.empty() || host.find('.') == string_view::npos || ends_with(host, ".arpa") ||
        ends_with(host, ".local"))
        return 0;

    // The name's known suffix is found once: every text tried below that
    // still holds it after one of its own dots has the same suffix.
    uint16_t suffix_id = 0;
    const char *suffix = nullptr;
    if (module && module->public_suffix_map) {
        suffix = quon_known_suffix(module, folded, &suffix_id);
        if (suffix == folded)
            suffix = nullptr;
    }

    // The name itself, then each parent domain; never the last label alone.
    for (size_t start = 0; start < host.size();) {
        const string_view candidate = host.substr(start);
        const size_t dot = candidate.find('.');
        if (dot == string_view::npos)
            break;
        const char *tried = folded + start;
        if (suffix && suffix - 1 > tried) {
            uint8_t key[key_buffer_size];
            const int length =
                quon_encode_domain_key_with_suffix(tried, suffix, suffix_id, key, sizeof key);
            if (find_key(classes, key, length > 0 ? static_cast<size_t>(length) : 0, class_id))
                return 1;
        } else if (find_text(classes, module, tried, candidate.size(), class_id)) {
            return 1;
        }
        start += dot + 1;
    }
    if (!module)
        return 0;

    // "label." entries match that label under every public suffix.
    const char *registrable = suffix ? quon_registrable_domain_with_suffix(folded, suffix)
                                     : quon_registrable_domain(module, folded);
    const char *dot = registrable ? std::strchr(registrable, '.') : nullptr;
    if (!dot)
        return 0;
    char label[max_domain_length + 1];
    const size_t label_length = static_cast<size_t>(dot - registrable) + 1;
    std::memcpy(label, registrable, label_length);
    label[label_length] = '\0';
    return find_text(classes, module, label, label_length, class_id) ? 1 : 0;
}

} // extern "C"
