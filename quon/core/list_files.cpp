// List files: addresses of one protocol (single files and a directory of
// "<protocol id>_<name>.list" files), risky domains, and the malicious JA4C
// and certificate SHA-1 fingerprints.

#include "quon/core/flow.h"
#include "quon/core/rule_files.h"
#include "quon/lib/directory_files.h"
#include "quon/lib/line_reader.h"


#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

using std::string_view;

// Address lines of 255 characters or more are bad.
constexpr size_t longest_address_line = 254;
constexpr size_t longest_list_line = 127;
constexpr size_t ja4c_length = 36;
constexpr size_t sha1_hex_length = 40;
constexpr size_t longest_list_path = 1023;
// The payload number of every risky-domain pattern.
constexpr uint16_t risky_domain_number = 1;

// Runs a stream form over the file at path; -1 when it cannot be opened.
template <typename StreamForm>
int load_path(quon_module *module, const char *path, StreamForm stream_form) {
    if (!module || !path || quon_loader_refused(module, path))
        return -1;
    std::FILE *stream = quon_open_loader_file(path);
    if (!stream)
        return -1;
    const int result = stream_form(module, stream);
    std::fclose(stream);
    return result;
}

int load_address_stream(quon_module *module, std::FILE *stream, uint16_t protocol) {
    quon::line_reader<longest_address_line> reader(stream);
    string_view line;
    bool too_long = false;
    unsigned number = 0;
    int added = 0;
    int bad = 0;
    while (reader.next_line(line, too_long)) {
        number++;
        if (too_long || line.empty()) {
            std::printf("[QUON] Failed to read file line #%u, line too short/long\n", number);
            bad++;
            continue;
        }
        if (line[0] == '#')
            continue;
        char rule[longest_address_line + 1];
        std::memcpy(rule, line.data(), line.size());
        rule[line.size()] = '\0';
        const bool ipv6 = line.find(':') != string_view::npos;
        if ((ipv6 || line.find('.') != string_view::npos) &&
            quon_add_address_rule(module, rule, protocol, ipv6) == 0)
            added++;
        else
            bad++;
    }
    return bad > 0 ? -bad : added;
}

// The protocol id of a list directory entry "<id>_<name>.list", or 0 for an
// entry that is no such list.
uint16_t listed_protocol(const quon_module *module, const char *name) {
    const string_view text(name);
    const size_t underscore = text.find('_');
    const size_t dot = text.rfind('.');
    if (text.empty() || text[0] == '.' || underscore == string_view::npos ||
        dot == string_view::npos || text.substr(dot) != ".list")
        return 0;
    const string_view digits = text.substr(0, underscore);
    if (digits.empty() || digits.size() > 5)
        return 0;
    uint32_t id = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return 0;
        id = id * 10 + static_cast<uint32_t>(c - '0');
    }
    return id >= 1 && id < module->internal_protocol_count ? static_cast<uint16_t>(id) : 0;
}

// Calls take(line) for every line of a short list that is neither empty nor
// a comment.
template <typename Take> void read_short_list(std::FILE *stream, Take take) {
    quon::line_reader<longest_list_line> reader(stream);
    string_view line;
    while (reader.next(line))
        if (!line.empty() && line[0] != '#')
            take(line);
}

// 1 when the key was new, else 0.
int add_fingerprint(quon_strmap **map, string_view key) {
    return quon_strmap_insert(map, key.data(), static_cast<uint8_t>(key.size()), 0, nullptr) == 0
               ? 1
               : 0;
}

bool create_risky_domain_automaton(quon_module *module) {
    quon_automaton *automaton = quon_automaton_create(quon_domain_match_filter);
    if (!automaton)
        return false;
    quon_automaton_set_features(automaton, QUON_AUTOMATON_FOLD_CASE);
    quon_automaton_set_name(automaton, "risky", 0);
    module->risky_domain_automaton = automaton;
    return true;
}

} // namespace

extern "C" {

int quon_load_protocol_address_stream(quon_module *module, FILE *stream, uint16_t protocol) {
    if (!module || !stream || !module->protocol_address_table)
        return 0;
    if (quon_loader_refused(module, "Address list"))
        return -1;
    return load_address_stream(module, stream, protocol);
}

int quon_load_protocol_address_file(quon_module *module, const char *path, uint16_t protocol) {
    return load_path(module, path, [protocol](quon_module *m, std::FILE *stream) {
        return quon_load_protocol_address_stream(m, stream, protocol);
    });
}

int quon_load_ip_list_dir(quon_module *module, const char *directory) {
    if (!module || !directory || quon_loader_refused(module, directory))
        return -1;
    return quon::load_directory_files(directory, [&](const char *name) {
        const uint16_t protocol = listed_protocol(module, name);
        if (protocol == 0)
            return quon::directory_entry::skipped;
        char path[longest_list_path + 1];
        const int length = std::snprintf(path, sizeof path, "%s/%s", directory, name);
        // A path that does not fit is a failed file, never a shorter path.
        if (length < 0 || static_cast<size_t>(length) > longest_list_path ||
            quon_load_protocol_address_file(module, path, protocol) < 0) {
            std::printf("Failed to load '%s'\n", length < 0 ? name : path);
            return quon::directory_entry::failed;
        }
        return quon::directory_entry::loaded;
    });
}

int quon_load_risky_domains_stream(quon_module *module, FILE *stream) {
    if (!module || !stream || quon_loader_refused(module, "Risky domain list"))
        return -1;
    int added = 0;
    read_short_list(stream, [&](string_view line) {
        if (!module->risky_domain_automaton && !create_risky_domain_automaton(module))
            return;
        char name[longest_list_line + 1];
        std::memcpy(name, line.data(), line.size());
        name[line.size()] = '\0';
        if (quon_add_host_pattern(module->risky_domain_automaton, name, risky_domain_number, 0, 0,
                                  0) == 0)
            added++;
    });
    if (module->risky_domain_automaton)
        quon_automaton_compile(module->risky_domain_automaton);
    return added;
}

int quon_load_risky_domains(quon_module *module, const char *path) {
    return load_path(module, path, quon_load_risky_domains_stream);
}

int quon_load_ja4c_list_stream(quon_module *module, FILE *stream) {
    if (!module || !stream || quon_loader_refused(module, "JA4C list") ||
        !quon_create_map_once(&module->ja4c_map))
        return -1;
    int added = 0;
    read_short_list(stream, [&](string_view line) {
        const string_view fingerprint = line.substr(0, line.find(','));
        if (fingerprint.size() == ja4c_length)
            added += add_fingerprint(&module->ja4c_map, fingerprint);
        else
            std::printf("Not a JA4C: [%.*s]\n", static_cast<int>(fingerprint.size()),
                        fingerprint.data());
    });
    return added;
}

int quon_load_ja4c_list(quon_module *module, const char *path) {
    return load_path(module, path, quon_load_ja4c_list_stream);
}

int quon_load_cert_sha1_list_stream(quon_module *module, FILE *stream) {
    if (!module || !stream || quon_loader_refused(module, "Certificate SHA-1 list") ||
        !quon_create_map_once(&module->cert_sha1_map))
        return -1;
    int added = 0;
    read_short_list(stream, [&](string_view line) {
        string_view hash = line;
        if (const size_t comma = line.find(','); comma != string_view::npos) {
            hash = line.substr(comma + 1);
            hash = hash.substr(0, hash.find(','));
        }
        if (hash.size() != sha1_hex_length) {
            std::printf("Not a SSL certificate sha1 hash: [%.*s]\n", static_cast<int>(hash.size()),
                        hash.data());
            return;
        }
        char upper[sha1_hex_length];
        for (size_t i = 0; i < sha1_hex_length; i++)
            upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(hash[i])));
        added += add_fingerprint(&module->cert_sha1_map, string_view(upper, sha1_hex_length));
    });
    return added;
}

int quon_load_cert_sha1_list(quon_module *module, const char *path) {
    return load_path(module, path, quon_load_cert_sha1_list_stream);
}

} // extern "C"
