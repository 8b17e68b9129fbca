// The module's public-suffix list: loading, the longest known suffix of a
// host name, its registrable domain, and the compact domain keys built on
// the suffix ids.

#include "quon/core/domain_classes.h"
#include "quon/core/module.h"
#include "quon/core/public_suffix.h"
#include "quon/lib/line_reader.h"
#include "quon/lib/text_checks.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

using std::string_view;

// Lines of the list are rules of at most this many characters.
constexpr size_t max_rule_length = 255;
// Suffix ids go into keys as two bytes.
constexpr uint64_t max_suffix_id = 0xFFFF;
// Only the ICANN section is used; the private section follows this line.
constexpr string_view icann_end_marker = "// ===END ICANN DOMAINS===";

// Domain keys contain suffix ids, so a list loaded after keys were stored
// would leave those keys unmatchable.
bool suffix_map_in_use(const quon_module *module) {
    return (module->flags & QUON_MODULE_FINALIZED) || module->categories_loaded ||
           quon_domain_classes_has_entries(module->domain_classes) ||
           quon_domain_classes_has_entries(module->domain_classes_shadow);
}

void enter_rule(quon_strmap **map, string_view rule, uint64_t &next_id) {
    // A wildcard rule is entered as its base domain.
    if (rule.size() > 2 && rule.substr(0, 2) == "*.")
        rule.remove_prefix(2);
    const int result =
        next_id <= max_suffix_id
            ? quon_strmap_insert(map, rule.data(), static_cast<uint8_t>(rule.size()), next_id, nullptr)
            : 3;
    if (result == 0)
        next_id++;
    else
        std::printf("Error while processing domain %.*s\n", static_cast<int>(rule.size()), rule.data());
}

// ---- domain keys ------------------------------------------------------------

// Codes of the 6-bit packing: 'a'..'z' 1..26, '0'..'9' 27..36, '-' 37,
// '_' 38, '.' 39; 0 for every other byte, which packing leaves out.
constexpr auto six_bit_codes = [] {
    struct {
        uint8_t code[256];
    } table{};
    for (int c = 'a'; c <= 'z'; c++)
        table.code[c] = static_cast<uint8_t>(c - 'a' + 1);
    for (int c = '0'; c <= '9'; c++)
        table.code[c] = static_cast<uint8_t>(c - '0' + 27);
    table.code[static_cast<unsigned char>('-')] = 37;
    table.code[static_cast<unsigned char>('_')] = 38;
    table.code[static_cast<unsigned char>('.')] = 39;
    return table;
}();

// Packs the codes of the text 6 bits each into a 24-bit accumulator filled
// from bit 0; each full accumulator is written as 3 bytes, least significant
// first, and a rest of 6, 12 or 18 bits as 1, 2 or 3 bytes. Returns the byte
// count (at most the text's length).
size_t pack_six_bits(string_view text, uint8_t *output) {
    size_t written = 0;
    uint32_t accumulator = 0;
    int bits = 0;
    for (const char c : text) {
        const uint8_t code = six_bit_codes.code[static_cast<unsigned char>(c)];
        if (code == 0)
            continue;
        accumulator |= static_cast<uint32_t>(code) << bits;
        bits += 6;
        if (bits == 24) {
            for (int i = 0; i < 3; i++)
                output[written++] = static_cast<uint8_t>(accumulator >> (8 * i));
            accumulator = 0;
            bits = 0;
        }
    }
    for (int i = 0; i < bits / 6; i++)
        output[written++] = static_cast<uint8_t>(accumulator >> (8 * i));
    return written;
}

// Short names, and names that neither packing nor compression makes
// shorter, are their own key.
int copy_name(const char *name, size_t length, uint8_t *output) {
    std::memcpy(output, name, length);
    return static_cast<int>(length);
}

int append_suffix_id(uint8_t *output, size_t length, uint16_t id) {
    output[length] = static_cast<uint8_t>(id >> 8);
    output[length + 1] = static_cast<uint8_t>(id & 0xFF);
    return static_cast<int>(length + 2);
}

constexpr size_t compression_scratch = 128;

// IPv4 addresses end in a digit, bracketed IPv6 addresses in ']'.
bool is_address_literal(const char *name, size_t length) {
    const char last = name[length - 1];
    return quon::is_digit(last) || last == ']';
}

// Keys leave room for the two id bytes and more: a name of size - 3
// characters or more gets none.
bool key_length_fits(size_t length, size_t output_size) {
    return output_size >= 3 && length < output_size - 3;
}

// The key of a name of 5 characters or more whose known suffix is a
// pointer into it.
int encode_with_suffix(const char *name, size_t length, const char *suffix, uint16_t id,
                       uint8_t *output) {
    uint8_t compressed[compression_scratch];
    int compressed_length = 0;
    const size_t suffix_offset = static_cast<size_t>(suffix - name);
    // The prefix is what precedes the dot before the suffix.
    const size_t prefix_length = suffix_offset > 0 ? suffix_offset - 1 : 0;
    if (suffix_offset > 0 && prefix_length > 0) {
        const size_t packed = pack_six_bits(string_view(name, prefix_length), output);
        compressed_length = quon_pack_short_string(name, prefix_length, compressed, sizeof compressed);
        if (compressed_length == 0 || static_cast<size_t>(compressed_length) >= packed)
            return append_suffix_id(output, packed, id);
    } else if (suffix_offset > 0) {
        return append_suffix_id(output, 0, id);
    } else {
        compressed_length = quon_pack_short_string(name, length, compressed, sizeof compressed);
        // A name too long for the scratch is keyed by its own bytes, never
        // by the suffix id alone.
        if (compressed_length == 0)
            return copy_name(name, length, output);
    }
    if (static_cast<size_t>(compressed_length) >= length)
        return copy_name(name, length, output);
    std::memcpy(output, compressed, static_cast<size_t>(compressed_length));
    return append_suffix_id(output, static_cast<size_t>(compressed_length), id);
}

} // namespace

extern "C" {

int quon_load_suffix_list(quon_module *module, const char *path) {
    if (!module || !path)
        return -1;
    if (suffix_map_in_use(module)) {
        std::printf("[QUON] Public suffix list %s refused: load it before categories and "
                    "finalization\n",
                    path);
        return -1;
    }
    quon::line_reader<max_rule_length> reader(path);
    if (!reader.is_open())
        return -2;
    quon_strmap_destroy(&module->public_suffix_map);
    if (quon_strmap_create(&module->public_suffix_map) != 0)
        return -3;

    uint64_t next_id = 1;
    string_view line;
    while (reader.next(line)) {
        if (line.find(icann_end_marker) != string_view::npos)
            break;
        // Comments, and empty lines (a NUL first is an empty line too).
        if (line.empty() || line[0] == '\0' || line[0] == '/')
            continue;
        enter_rule(&module->public_suffix_map, line, next_id);
    }
    return 0;
}

const char *quon_known_suffix(quon_module *module, const char *name, uint16_t *id) {
    if (!module || !name || !id)
        return nullptr;
    *id = 0;
    quon_strmap *map = module->public_suffix_map;
    const size_t length = std::strlen(name);
    const char *last_label = nullptr;
    const char *longest = nullptr;
    uint64_t longest_id = 0;
    if (map) {
        // Every dot is tried: a listed suffix may have an unlisted parent
        // (co.za is listed, za is not), so the first miss does not end the
        // walk. A dot that starts the name is not a label boundary.
        for (size_t dot = length; dot-- > 1;) {
            if (name[dot] != '.')
                continue;
            const char *suffix = name + dot + 1;
            if (!last_label)
                last_label = suffix;
            uint64_t value = 0;
            if (quon_strmap_lookup(map, suffix, static_cast<uint32_t>(length - dot - 1), &value) == 0) {
                longest = suffix;
                longest_id = value;
            }
        }
    }
    if (longest) {
        *id = static_cast<uint16_t>(longest_id);
        return longest;
    }
    return last_label ? last_label : name;
}

const char *quon_registrable_domain(quon_module *module, const char *name) {
    if (!module || !name)
        return nullptr;
    const size_t length = std::strlen(name);
    if (!module->public_suffix_map || length == 0 || is_address_literal(name, length))
        return name;
    uint16_t id = 0;
    return quon_registrable_domain_with_suffix(name, quon_known_suffix(module, name, &id));
}

int quon_encode_domain_key(quon_module *module, const char *name, uint8_t *output,
                           size_t output_size) {
    if (!name || !output)
        return 0;
    const size_t length = std::strlen(name);
    if (!key_length_fits(length, output_size))
        return 0;
    if (length < 5)
        return copy_name(name, length, output);
    uint16_t id = 0;
    const char *suffix = quon_known_suffix(module, name, &id);
    if (!suffix)
        return copy_name(name, length, output);
    return encode_with_suffix(name, length, suffix, id, output);
}

} // extern "C"

const char *quon_registrable_domain_with_suffix(const char *name, const char *suffix) {
    const size_t length = std::strlen(name);
    if (length == 0 || is_address_literal(name, length))
        return name;
    if (!suffix || suffix == name || suffix - name < 2)
        return name;
    // Reverse-lookup names all share one registrable domain.
    if (std::strcmp(suffix, "in-addr.arpa") == 0)
        return suffix;
    // The suffix starts after a dot; the label before that dot is kept.
    const char *start = suffix - 1;
    while (start > name && start[-1] != '.')
        start--;
    return start;
}

int quon_encode_domain_key_with_suffix(const char *name, const char *suffix, uint16_t id,
                                       uint8_t *output, size_t output_size) {
    const size_t length = std::strlen(name);
    if (!key_length_fits(length, output_size))
        return 0;
    if (length < 5)
        return copy_name(name, length, output);
    return encode_with_suffix(name, length, suffix, id, output);
}
