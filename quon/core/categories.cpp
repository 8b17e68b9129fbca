// Categories by address and host name. Loads go into shadow structures (an
// IPv4 and an IPv6 trie whose nodes carry a category and the loader's user
// data, and a domain classifier mapping host names to (breed << 16) |
// category); switching in, once per module, adds the built-in host rows and
// makes the shadows the structures that lookups use. Also the category and
// breed of a protocol pair, and the category of a flow's addresses.

#include "quon/core/categories.h"
#include "quon/core/module.h"
#include "quon/lib/directory_files.h"
#include "quon/lib/line_reader.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <strings.h>

namespace {

using std::string_view;

// A built-in host-to-category row; host may also be an address text.
struct category_host_row {
    const char *host;
    uint32_t category;
    uint32_t breed;
};

// The rows come from the generated table of the data folder; a build
// without it has none. The last row only ends the table.
constexpr category_host_row builtin_category_hosts[] = {
#if __has_include("quon/core/category_hosts.inc")
#include "quon/core/category_hosts.inc"
#endif
    {nullptr, 0, 0},
};

// The user data of the built-in address rows.
char builtin_user_data[] = "built-in";

constexpr uint32_t first_user_category = QUON_CATEGORY_CUSTOM_1;
constexpr uint32_t category_malware = 100;
constexpr uint32_t user_category_name_size = 32;
constexpr size_t max_address_text = 127;
constexpr size_t max_host_text = 127;
constexpr size_t max_lookup_text = 63;
constexpr size_t max_categories_line = 511;
// A list-file line of this many characters or more is refused whole.
constexpr size_t list_line_limit = 255;

quon_patricia_trie *&trie(quon_module *module, uint32_t which) {
    return module->category_tries[which];
}

bool categories_closed(const quon_module *module, const char *what) {
    if (!module->categories_loaded)
        return false;
    std::printf("[QUON] Categories are already in use: %s ignored\n", what);
    return true;
}

// A decimal number of at most 3 digits and nothing else; -1 otherwise.
int small_decimal(string_view text) {
    if (text.empty() || text.size() > 3)
        return -1;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

struct parsed_address {
    int family;
    uint8_t bytes[16];
    int bitlen;
};

// "a.b.c.d[/n]", "[v6][/n]" or "v6[/n]"; a length that is missing, not a
// number or out of range means the whole address.
bool parse_address(const char *text, parsed_address &out) {
    bool ipv6 = text[0] == '[';
    if (ipv6)
        text++;
    char copy[max_address_text + 1];
    quon_bounded_format(copy, sizeof(copy), "%s", text);
    char *slash = std::strchr(copy, '/');
    int length = -1;
    if (slash) {
        *slash = '\0';
        length = small_decimal(slash + 1);
    }
    if (char *bracket = std::strchr(copy, ']'))
        *bracket = '\0';
    // A host name never holds ':', so an IPv6 address without brackets is
    // still an address.
    ipv6 = ipv6 || std::strchr(copy, ':') != nullptr;
    out.family = ipv6 ? QUON_PREFIX_FAMILY_IPV6 : QUON_PREFIX_FAMILY_IPV4;
    const int max_length = ipv6 ? 128 : 32;
    out.bitlen = length >= 0 && length <= max_length ? length : max_length;
    std::memset(out.bytes, 0, sizeof(out.bytes));
    return inet_pton(ipv6 ? AF_INET6 : AF_INET, copy, out.bytes) == 1;
}

int add_address(quon_module *module, const char *text, uint32_t category, void *user_data) {
    parsed_address address{};
    if (!parse_address(text, address))
        return -1;
    quon_patricia_trie *shadow =
        trie(module, address.family == QUON_PREFIX_FAMILY_IPV4 ? quon_module::CATEGORY_IPV4_SHADOW
                                                               : quon_module::CATEGORY_IPV6_SHADOW);
    quon_trie_node *node =
        quon_patricia_add_address(shadow, address.family, address.bytes, address.bitlen);
    if (!node)
        return -1;
    quon_trie_node_set_value(node, category);
    quon_trie_node_set_data(node, user_data);
    return 0;
}

int add_host(quon_module *module, const char *host, uint32_t category, uint32_t breed) {
    if (!module->domain_classes_shadow)
        return -1;
    const uint32_t value = (breed << 16) | (category & 0xFFFF);
    return quon_domain_classes_add(module, module->domain_classes_shadow, value, host) == 1 ? 0
                                                                                            : -1;
}

bool is_address(const char *text) {
    parsed_address address{};
    return parse_address(text, address);
}

int add_entry(quon_module *module, const char *text, uint32_t category, uint32_t breed,
              void *user_data) {
    return is_address(text) ? add_address(module, text, category, user_data)
                            : add_host(module, text, category, breed);
}

// One line of a categories file: "address-or-host TAB category".
bool add_categories_line(quon_module *module, string_view line, void *user_data) {
    if (line.empty() || line[0] == '#')
        return false;
    const size_t tab = line.find('\t');
    if (tab == 0 || tab == string_view::npos)
        return false;
    string_view number = line.substr(tab + 1);
    number = number.substr(0, number.find('\t'));
    const int category = small_decimal(number);
    if (category < 1 || category > QUON_CATEGORY_MAX)
        return false;
    char entry[max_categories_line + 1];
    quon_bounded_format(entry, sizeof(entry), "%.*s", static_cast<int>(tab), line.data());
    return add_entry(module, entry, static_cast<uint32_t>(category), QUON_BREED_ACCEPTABLE,
                     user_data) == 0;
}

int read_categories(quon_module *module, quon::line_reader<max_categories_line> &reader,
                    void *user_data) {
    int added = 0;
    string_view line;
    while (reader.next(line))
        added += add_categories_line(module, line, user_data) ? 1 : 0;
    return added;
}

bool is_list_character(char c) {
    return c == '-' || c == '.' || c == '/' || (c >= '0' && c <= ':') || (c >= 'A' && c <= 'Z') ||
           c == '_' || (c >= 'a' && c <= 'z');
}

uint32_t list_breed(uint32_t category) {
    switch (category) {
    case 101: // Advertisement
        return QUON_BREED_TRACKER_ADS;
    case 99:  // Mining
    case 100: // Malware
    case 107: // Gambling
        return QUON_BREED_UNSAFE;
    default:
        return QUON_BREED_ACCEPTABLE;
    }
}

enum class list_line { skipped, added, not_added, bad };

// One list-file line (its newline already removed). The scan may stop at
// the very last character, a stray blank or tab that editors leave: that
// character is dropped. A stop anywhere earlier makes the line bad.
list_line add_list_line(quon_module *module, string_view line, bool too_long, uint32_t number,
                        uint32_t category) {
    if (too_long || line.empty() || line.size() >= list_line_limit) {
        std::printf("[QUON] Failed to read file line #%u, line too short/long\n", number);
        return list_line::bad;
    }
    if (line[0] == '#')
        return list_line::skipped;
    size_t end = 0;
    while (end < line.size() && is_list_character(line[end]))
        end++;
    if (end + 1 < line.size()) {
        std::printf("[QUON] Failed to read file line #%u [%.*s], invalid characters [%c] found "
                    "[pos: %u]\n",
                    number, static_cast<int>(line.size()), line.data(), line[end],
                    static_cast<unsigned>(end));
        return list_line::bad;
    }
    char entry[list_line_limit];
    quon_bounded_format(entry, sizeof(entry), "%.*s", static_cast<int>(end), line.data());
    if (entry[0] == '\0')
        return list_line::not_added;
    return add_entry(module, entry, category, list_breed(category), nullptr) == 0
               ? list_line::added
               : list_line::not_added;
}

// "<category>_<anything>.list": the category, else -1.
int list_file_category(const char *name) {
    const string_view text(name);
    if (text.empty() || text[0] == '.' || text.size() <= 5 ||
        text.substr(text.size() - 5) != ".list")
        return -1;
    const size_t underscore = text.find('_');
    if (underscore == string_view::npos)
        return -1;
    const int category = small_decimal(text.substr(0, underscore));
    return category >= 1 && category <= QUON_CATEGORY_MAX ? category : -1;
}

uint32_t pair_value(quon_module *module, uint32_t pair, bool breed) {
    const auto master = static_cast<uint16_t>(pair & 0xFFFF);
    const auto app = static_cast<uint16_t>(pair >> 16);
    auto value_of = [&](uint16_t id) -> uint32_t {
        const quon_protocol_entry *entry = quon_protocol_entry_by_id(module, id);
        if (!entry)
            return 0;
        return breed ? entry->breed : entry->category;
    };
    switch (master) {
    // A mail or DNS master says what the flow is, whatever it carries.
    case QUON_PROTO_POP3:
    case QUON_PROTO_SMTP:
    case QUON_PROTO_IMAP:
    case QUON_PROTO_DNS:
    case QUON_PROTO_POPS:
    case QUON_PROTO_SMTPS:
    case QUON_PROTO_IMAPS:
        return value_of(master);
    case QUON_PROTO_UNKNOWN:
        return value_of(app);
    default: {
        const uint32_t value = value_of(app);
        return value != 0 ? value : value_of(master);
    }
    }
}

// At most length characters of text, as many as the buffer holds, ending
// at a NUL of the text.
template <size_t Size> void copy_prefix(const char *text, size_t length, char (&buffer)[Size]) {
    const size_t taken = strnlen(text, length < Size - 1 ? length : Size - 1);
    std::memcpy(buffer, text, taken);
    buffer[taken] = '\0';
}

void switch_in_if_needed(quon_module *module) {
    if (!module->categories_loaded)
        quon_enable_loaded_categories(module);
}

// The active trie's best entry for an address text, or NULL.
quon_trie_node *best_address_entry(quon_module *module, int family, const void *address) {
    const bool ipv4 = family == QUON_PREFIX_FAMILY_IPV4;
    quon_patricia_trie *active =
        trie(module, ipv4 ? quon_module::CATEGORY_IPV4 : quon_module::CATEGORY_IPV6);
    if (!active)
        return nullptr;
    quon_address_prefix prefix;
    const int built = ipv4 ? quon_make_ipv4_prefix(&prefix, address, 32, 32)
                           : quon_make_ipv6_prefix(&prefix, address, 128, 128);
    return built == 0 ? quon_patricia_search_longest(active, &prefix) : nullptr;
}

// The category of a flow's addresses: the client's entry first, then the
// server's, which raises the malware-host risk when it names Malware. Both
// addresses in the trie's own form. Without an entry the out record gets
// its pair's category.
bool lookup_flow_addresses(quon_module *module, quon_flow *flow, int family, const void *client,
                           const void *server, bool client_set, bool server_set,
                           quon_classification *out) {
    out->ip_category_data = nullptr;
    const uint32_t which =
        family == QUON_PREFIX_FAMILY_IPV4 ? quon_module::CATEGORY_IPV4 : quon_module::CATEGORY_IPV6;
    if (module->categories_loaded && trie(module, which)) {
        if (client_set) {
            if (const quon_trie_node *node = best_address_entry(module, family, client)) {
                out->category = static_cast<uint32_t>(quon_trie_node_value(node));
                out->ip_category_data = quon_trie_node_data(node);
                return true;
            }
        }
        if (server_set) {
            if (const quon_trie_node *node = best_address_entry(module, family, server)) {
                out->category = static_cast<uint32_t>(quon_trie_node_value(node));
                out->ip_category_data = quon_trie_node_data(node);
                if (out->category == category_malware)
                    quon_raise_risk(module, flow, QUON_MALWARE_HOST_CONTACTED,
                                    "Client contacted malware host");
                return true;
            }
        }
    }
    out->category = pair_value(module, static_cast<uint32_t>(out->app) << 16 | out->master, false);
    return false;
}

} // namespace

extern "C" {

bool quon_lookup_ip_category(quon_module *module, quon_flow *flow, uint32_t client_ipv4,
                             uint32_t server_ipv4, quon_classification *out) {
    if (!module || !out)
        return false;
    const uint32_t client = htonl(client_ipv4);
    const uint32_t server = htonl(server_ipv4);
    return lookup_flow_addresses(module, flow, QUON_PREFIX_FAMILY_IPV4, &client, &server,
                                 client != 0, server != 0, out);
}

bool quon_lookup_ipv6_category(quon_module *module, quon_flow *flow, const uint8_t client[16],
                               const uint8_t server[16], quon_classification *out) {
    if (!module || !out)
        return false;
    return lookup_flow_addresses(module, flow, QUON_PREFIX_FAMILY_IPV6, client, server,
                                 client != nullptr, server != nullptr, out);
}

bool quon_is_custom_category(uint32_t category) {
    return category >= first_user_category && category < first_user_category + quon_user_categories;
}

void quon_set_custom_category_name(quon_module *module, uint32_t category, const char *name) {
    if (!module || !name || !quon_is_custom_category(category))
        return;
    static_assert(sizeof(module->user_category_names[0]) == user_category_name_size);
    quon_bounded_format(module->user_category_names[category - first_user_category],
                        user_category_name_size, "%s", name);
}

int quon_category_by_name(quon_module *module, const char *name) {
    if (!module || !name || name[0] == '\0')
        return -1;
    for (uint32_t category = 0; category <= QUON_CATEGORY_MAX; category++)
        if (strcasecmp(quon_category_name(module, category), name) == 0)
            return static_cast<int>(category);
    return -1;
}

int quon_add_category_address(quon_module *module, const char *text, uint32_t category,
                              void *user_data) {
    if (!module || !text || categories_closed(module, text))
        return -1;
    return add_address(module, text, category, user_data);
}

int quon_add_category_host(quon_module *module, const char *host, uint32_t category,
                           uint32_t breed) {
    if (!module || !host || categories_closed(module, host))
        return -1;
    return add_host(module, host, category, breed);
}

int quon_add_category_entry(quon_module *module, const char *text, uint32_t category,
                            uint32_t breed, void *user_data) {
    if (!module || !text || categories_closed(module, text))
        return -1;
    return add_entry(module, text, category, breed, user_data);
}

int quon_read_categories_stream(quon_module *module, FILE *stream, void *user_data) {
    if (!module || !stream || categories_closed(module, "categories stream"))
        return -1;
    quon::line_reader<max_categories_line> reader(stream);
    return read_categories(module, reader, user_data);
}

int quon_read_categories_file(quon_module *module, const char *path, void *user_data) {
    if (!module || !path || categories_closed(module, path))
        return -1;
    quon::line_reader<max_categories_line> reader(path);
    if (!reader.is_open()) {
        std::printf("Unable to open file %s [%s]\n", path, std::strerror(errno));
        return -1;
    }
    return read_categories(module, reader, user_data);
}

int quon_load_category_list_file(quon_module *module, const char *path, uint32_t category) {
    int added = 0;
    int bad = 0;
    if (quon_load_category_list_counts(module, path, category, &added, &bad) != 0)
        return -1;
    return bad > 0 ? -bad : added;
}

int quon_load_category_dir(quon_module *module, const char *directory) {
    if (!module || !directory || categories_closed(module, directory))
        return -1;
    return quon::load_directory_files(directory, [&](const char *name) {
        const int category = list_file_category(name);
        if (category < 0)
            return quon::directory_entry::skipped;
        char path[4096];
        const int length = std::snprintf(path, sizeof(path), "%s/%s", directory, name);
        // A path that does not fit is a failed file, never a shorter path.
        if (length < 0 || static_cast<size_t>(length) >= sizeof(path) ||
            quon_load_category_list_file(module, path, static_cast<uint32_t>(category)) < 0) {
            std::printf("Failed to load '%s'\n", name);
            return quon::directory_entry::failed;
        }
        return quon::directory_entry::loaded;
    });
}

int quon_enable_loaded_categories(quon_module *module) {
    if (!module || module->categories_loaded)
        return -1;
    for (const category_host_row &row : builtin_category_hosts)
        if (row.host)
            add_entry(module, row.host, row.category, row.breed, builtin_user_data);

    quon_domain_classes_destroy(module->domain_classes);
    module->domain_classes = module->domain_classes_shadow;
    module->domain_classes_shadow = nullptr;
    // The nodes' user data belongs to the loaders' callers.
    constexpr uint32_t pairs[][2] = {
        {quon_module::CATEGORY_IPV4, quon_module::CATEGORY_IPV4_SHADOW},
        {quon_module::CATEGORY_IPV6, quon_module::CATEGORY_IPV6_SHADOW}};
    for (const auto &[active, shadow] : pairs) {
        quon_patricia_free(trie(module, active), nullptr);
        trie(module, active) = trie(module, shadow);
        trie(module, shadow) = nullptr;
    }
    module->categories_loaded = 1;
    return 0;
}

int quon_category_by_host(quon_module *module, const char *host, size_t length, uint32_t *category,
                          uint32_t *breed) {
    if (!module || !host)
        return -1;
    switch_in_if_needed(module);
    char name[max_host_text + 1];
    copy_prefix(host, length, name);
    uint64_t value = 0;
    if (quon_domain_classes_lookup(module, module->domain_classes, &value, name) != 1)
        return -1;
    if (category)
        *category = static_cast<uint32_t>(value & 0xFFFF);
    if (breed)
        *breed = static_cast<uint32_t>((value >> 16) & 0xFFFF);
    return 0;
}

int quon_category_by_text(quon_module *module, const char *text, size_t length, uint32_t *category,
                          uint32_t *breed) {
    if (category)
        *category = 0;
    if (breed)
        *breed = QUON_BREED_ACCEPTABLE;
    if (!module || !text)
        return -1;
    switch_in_if_needed(module);
    char copy[max_lookup_text + 1];
    copy_prefix(text, length, copy);
    if (char *slash = std::strchr(copy, '/'))
        *slash = '\0';
    char *address_text = copy;
    if (address_text[0] == '[') {
        address_text++;
        if (char *bracket = std::strchr(address_text, ']'))
            *bracket = '\0';
    }
    uint8_t address[16] = {};
    int family = 0;
    if (inet_pton(AF_INET, address_text, address) == 1)
        family = QUON_PREFIX_FAMILY_IPV4;
    else if (inet_pton(AF_INET6, address_text, address) == 1)
        family = QUON_PREFIX_FAMILY_IPV6;
    if (family == 0)
        return quon_category_by_host(module, text, length, category, breed);
    const quon_trie_node *node = best_address_entry(module, family, address);
    if (!node)
        return -1;
    if (category)
        *category = static_cast<uint32_t>(quon_trie_node_value(node));
    return 0;
}

void *quon_category_user_data_ipv4(quon_module *module, uint32_t address) {
    if (!module)
        return nullptr;
    const quon_trie_node *node = best_address_entry(module, QUON_PREFIX_FAMILY_IPV4, &address);
    return node ? quon_trie_node_data(node) : nullptr;
}

void *quon_category_user_data_ipv6(quon_module *module, const uint8_t address[16]) {
    if (!module || !address)
        return nullptr;
    const quon_trie_node *node = best_address_entry(module, QUON_PREFIX_FAMILY_IPV6, address);
    return node ? quon_trie_node_data(node) : nullptr;
}

uint32_t quon_pair_category(quon_module *module, uint32_t pair) {
    return module ? pair_value(module, pair, false) : 0;
}

uint32_t quon_pair_breed(quon_module *module, uint32_t pair) {
    return module ? pair_value(module, pair, true) : 0;
}

} // extern "C"

int quon_load_category_list_counts(quon_module *module, const char *path, uint32_t category,
                                   int *added, int *bad) {
    *added = 0;
    *bad = 0;
    if (!module || !path || categories_closed(module, path))
        return -1;
    // One character more than the longest line taken, so that a line at
    // the limit is seen and refused rather than skipped unreported.
    quon::line_reader<list_line_limit> reader(path);
    if (!reader.is_open())
        return -1;
    uint32_t number = 0;
    string_view line;
    bool too_long = false;
    while (reader.next_line(line, too_long)) {
        number++;
        switch (add_list_line(module, line, too_long, number, category)) {
        case list_line::added:
            ++*added;
            break;
        case list_line::bad:
            ++*bad;
            break;
        case list_line::skipped:
        case list_line::not_added:
            break;
        }
    }
    return 0;
}
