// Address-to-name cache: which host name an address was last resolved to,
// until when. Chained hash buckets keyed by the djb2 hash of the 16 address
// bytes; a text file form lets a host keep the knowledge across runs.
//
// File lines: 32 upper-case hex digits of the address, TAB, the name, TAB,
// the expiry in seconds as unsigned decimal. Names that could not be read
// back as one field (blanks, control white space, over 255 characters) are
// not written; lines that do not parse are skipped on loading.

#include "quon/lib/foundations.h"
#include "quon/lib/hex_digit.h"
#include "quon/lib/line_reader.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

struct quon_addrcache {
    uint32_t bucket_count;
    uint32_t entry_count;
    uint32_t max_entries;
    quon_addrcache_entry **buckets;
};

namespace {

constexpr uint32_t entries_per_bucket = 16;
constexpr uint32_t max_buckets = 512;
constexpr size_t max_name_length = 255;
// Longest valid line: address, name, ten digits, two TABs, CR LF.
constexpr size_t line_capacity = 32 + 1 + max_name_length + 1 + 10 + 2 + 1;

quon_addrcache_entry **bucket_of(quon_addrcache *cache, const quon_ip_address *address) {
    return &cache->buckets[quon_djb2_hash(address->bytes, 16) % cache->bucket_count];
}

bool same_address(const quon_ip_address &a, const quon_ip_address &b) {
    return std::memcmp(a.bytes, b.bytes, 16) == 0;
}

// Unlinks and frees the entry at *link; *link then holds the next one.
void remove_at(quon_addrcache *cache, quon_addrcache_entry **link) {
    quon_addrcache_entry *entry = *link;
    *link = entry->next;
    quon_release_memory(entry->name);
    quon_release_memory(entry);
    cache->entry_count--;
}

uint32_t current_time() { return static_cast<uint32_t>(std::time(nullptr)); }

uint32_t expiry_after(uint32_t now, uint32_t ttl) {
    return ttl > UINT32_MAX - now ? UINT32_MAX : now + ttl;
}

// A name that the loader can read back as one field.
bool savable_name(const char *name) {
    const size_t length = std::strlen(name);
    if (length == 0 || length > max_name_length)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (std::isspace(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

struct parsed_line {
    quon_ip_address address;
    char name[max_name_length + 1];
    uint32_t expiry;
};

// Parses one line without its line end: exactly three TAB-separated fields,
// 32 hex digits, a name of 1..255 characters without white space, and an
// unsigned decimal that fits 32 bits.
bool parse_line(std::string_view line, parsed_line &out) {
    const size_t first_tab = line.find('\t');
    if (first_tab != 32)
        return false;
    const size_t second_tab = line.find('\t', first_tab + 1);
    if (second_tab == std::string_view::npos)
        return false;
    const std::string_view hex = line.substr(0, 32);
    const std::string_view name = line.substr(first_tab + 1, second_tab - first_tab - 1);
    const std::string_view expiry = line.substr(second_tab + 1);

    for (size_t i = 0; i < 16; ++i) {
        const int high = quon::hex_digit_value(hex[2 * i]);
        const int low = quon::hex_digit_value(hex[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        out.address.bytes[i] = static_cast<uint8_t>(high << 4 | low);
    }
    if (name.empty() || name.size() > max_name_length)
        return false;
    for (char c : name)
        if (std::isspace(static_cast<unsigned char>(c)))
            return false;
    std::memcpy(out.name, name.data(), name.size());
    out.name[name.size()] = '\0';

    if (expiry.empty() || expiry.size() > 10)
        return false;
    uint64_t value = 0;
    for (char c : expiry) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > UINT32_MAX)
        return false;
    out.expiry = static_cast<uint32_t>(value);
    return true;
}

} // namespace

extern "C" {

quon_addrcache *quon_addrcache_create(uint32_t max_entries) {
    auto *cache = static_cast<quon_addrcache *>(quon_allocate_zeroed(1, sizeof(quon_addrcache)));
    if (cache == nullptr)
        return nullptr;
    uint32_t buckets = max_entries / entries_per_bucket;
    buckets = buckets < 1 ? 1 : (buckets > max_buckets ? max_buckets : buckets);
    cache->buckets = static_cast<quon_addrcache_entry **>(
        quon_allocate_zeroed(buckets, sizeof(quon_addrcache_entry *)));
    if (cache->buckets == nullptr) {
        quon_release_memory(cache);
        return nullptr;
    }
    cache->bucket_count = buckets;
    cache->max_entries = max_entries;
    return cache;
}

void quon_addrcache_destroy(quon_addrcache *cache) {
    if (cache == nullptr)
        return;
    for (uint32_t i = 0; i < cache->bucket_count; ++i)
        while (cache->buckets[i] != nullptr)
            remove_at(cache, &cache->buckets[i]);
    quon_release_memory(cache->buckets);
    quon_release_memory(cache);
}

uint32_t quon_addrcache_count(const quon_addrcache *cache) {
    return cache != nullptr ? cache->entry_count : 0;
}

uint32_t quon_addrcache_purge(quon_addrcache *cache, uint32_t time) {
    if (cache == nullptr)
        return 0;
    uint32_t removed = 0;
    for (uint32_t i = 0; i < cache->bucket_count; ++i) {
        quon_addrcache_entry **link = &cache->buckets[i];
        while (*link != nullptr) {
            if ((*link)->expiry < time) {
                remove_at(cache, link);
                ++removed;
            } else {
                link = &(*link)->next;
            }
        }
    }
    return removed;
}

quon_addrcache_entry *quon_addrcache_lookup(quon_addrcache *cache, const quon_ip_address *address,
                                            uint32_t now) {
    if (cache == nullptr || address == nullptr)
        return nullptr;
    quon_addrcache_entry **link = bucket_of(cache, address);
    while (*link != nullptr) {
        if (same_address((*link)->address, *address))
            return *link;
        // Entries that expired before now go on the way (never with now 0).
        if (now != 0 && (*link)->expiry < now)
            remove_at(cache, link);
        else
            link = &(*link)->next;
    }
    return nullptr;
}

int quon_addrcache_insert(quon_addrcache *cache, const quon_ip_address *address, const char *name,
                          uint32_t now, uint32_t ttl) {
    if (cache == nullptr || address == nullptr || name == nullptr)
        return 0;
    if (now == 0)
        now = current_time();
    const uint32_t expiry = expiry_after(now, ttl);

    if (quon_addrcache_entry *entry = quon_addrcache_lookup(cache, address, now)) {
        if (expiry > entry->expiry)
            entry->expiry = expiry;
        if (std::strcmp(entry->name, name) != 0) {
            // Without memory for the copy the old name stays.
            if (char *copy = quon_duplicate_string(name)) {
                quon_release_memory(entry->name);
                entry->name = copy;
            }
        }
        return 1;
    }

    if (cache->entry_count >= cache->max_entries) {
        quon_addrcache_purge(cache, now);
        if (cache->entry_count >= cache->max_entries)
            return 0;
    }
    auto *entry = static_cast<quon_addrcache_entry *>(quon_allocate_zeroed(1, sizeof(quon_addrcache_entry)));
    if (entry == nullptr)
        return 0;
    entry->name = quon_duplicate_string(name);
    if (entry->name == nullptr) {
        quon_release_memory(entry);
        return 0;
    }
    entry->address = *address;
    entry->expiry = expiry;
    quon_addrcache_entry **head = bucket_of(cache, address);
    entry->next = *head;
    *head = entry;
    cache->entry_count++;
    return 1;
}

int quon_addrcache_save(quon_addrcache *cache, const char *path, uint32_t now) {
    if (cache == nullptr || path == nullptr)
        return 0;
    std::FILE *file = std::fopen(path, "w");
    if (file == nullptr)
        return 0;
    static constexpr char digits[] = "0123456789ABCDEF";
    for (uint32_t i = 0; i < cache->bucket_count; ++i) {
        for (const quon_addrcache_entry *entry = cache->buckets[i]; entry != nullptr;
             entry = entry->next) {
            if ((now != 0 && entry->expiry < now) || !savable_name(entry->name))
                continue;
            char hex[33];
            for (int b = 0; b < 16; ++b) {
                hex[2 * b] = digits[entry->address.bytes[b] >> 4];
                hex[2 * b + 1] = digits[entry->address.bytes[b] & 0xF];
            }
            hex[32] = '\0';
            std::fprintf(file, "%s\t%s\t%u\n", hex, entry->name, entry->expiry);
        }
    }
    // A write that failed (a full disk) is a failed save.
    const bool written = std::ferror(file) == 0;
    return std::fclose(file) == 0 && written ? 1 : 0;
}

int quon_addrcache_load(quon_addrcache *cache, const char *path, uint32_t now) {
    if (cache == nullptr || path == nullptr)
        return 0;
    quon::line_reader<line_capacity - 1> reader(path);
    if (!reader.is_open())
        return 0;
    // Entries keep their stored expiry, so they need a real clock to be
    // measured against.
    if (now == 0)
        now = current_time();
    int inserted = 0;
    std::string_view line;
    while (reader.next(line)) {
        parsed_line parsed{};
        if (!parse_line(line, parsed) || parsed.expiry < now)
            continue;
        inserted += quon_addrcache_insert(cache, &parsed.address, parsed.name, now, parsed.expiry - now);
    }
    return inserted;
}

} // extern "C"
