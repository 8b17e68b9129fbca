// The texts of the engine's enumerations: protocol, pair and stack names,
// categories, breeds, confidences, transports, IP protocols, tunnels, cache
// kinds and OS hints. Hosts print them and the flow export writes them, so
// every text is fixed; all of them live here.

#include "quon/core/module.h"
#include "quon/lib/lru.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <strings.h>

namespace {

constexpr uint32_t max_category = 163;
constexpr uint32_t first_user_category = 20;

struct category_row {
    uint32_t id;
    const char *name;
};

// Ids 20..24 are the module's user categories; 35..98 have no name.
// The names are exported as consumers read them: uneven spellings such as
// "ArtifIntelligence", "VirtAssistant", "Hw_Sw" and "IoT-Scada" stay.
constexpr category_row category_rows[] = {
    {0, "Unspecified"},
    {1, "Media"},
    {2, "VPN"},
    {3, "Email"},
    {4, "DataTransfer"},
    {5, "Web"},
    {6, "SocialNetwork"},
    {7, "Download"},
    {8, "Game"},
    {9, "Chat"},
    {10, "VoIP"},
    {11, "Database"},
    {12, "RemoteAccess"},
    {13, "Cloud"},
    {14, "Network"},
    {15, "Collaborative"},
    {16, "RPC"},
    {17, "Streaming"},
    {18, "System"},
    {19, "SoftwareUpdate"},
    {25, "Music"},
    {26, "Video"},
    {27, "Shopping"},
    {28, "Productivity"},
    {29, "FileSharing"},
    {30, "ConnCheck"},
    {31, "IoT-Scada"},
    {32, "VirtAssistant"},
    {33, "Cybersecurity"},
    {34, "AdultContent"},
    {99, "Mining"},
    {100, "Malware"},
    {101, "Advertisement"},
    {102, "Banned_Site"},
    {103, "Site_Unavailable"},
    {104, "Allowed_Site"},
    {105, "Antimalware"},
    {106, "Crypto_Currency"},
    {107, "Gambling"},
    {108, "Health"},
    {109, "ArtifIntelligence"},
    {110, "Finance"},
    {111, "News"},
    {112, "Sport"},
    {113, "Business"},
    {114, "Internet"},
    {115, "Blockchain_Crypto"},
    {116, "Blog_Forum"},
    {117, "Government"},
    {118, "Education"},
    {119, "CDN_Proxy"},
    {120, "Hw_Sw"},
    {121, "Dating"},
    {122, "Travel"},
    {123, "Food"},
    {124, "Bots"},
    {125, "Scanners"},
    {126, "Hosting"},
    {127, "Art"},
    {128, "Fashion"},
    {129, "Books"},
    {130, "Science"},
    {131, "Maps_Navigation"},
    {132, "Login_Portal"},
    {133, "Legal"},
    {134, "Environmental_Services"},
    {135, "Culture"},
    {136, "Housing"},
    {137, "Telecommunication"},
    {138, "Transportation"},
    {139, "Design"},
    {140, "Employment"},
    {141, "Events"},
    {142, "Weather"},
    {143, "Lifestyle"},
    {144, "Real_Estate"},
    {145, "Security"},
    {146, "Environment"},
    {147, "Hobby"},
    {148, "Computer_Science"},
    {149, "Construction"},
    {150, "Engineering"},
    {151, "Religion"},
    {152, "Entertainment"},
    {153, "Agriculture"},
    {154, "Technology"},
    {155, "Beauty"},
    {156, "History"},
    {157, "Politics"},
    {158, "Vehicles"},
    {159, "Search_Engine"},
    {160, "Children"},
    {161, "Violence"},
    {162, "Drugs"},
    {163, "Weapons"},
};

// The rows spread over every id, the unnamed ones holding "".
constexpr std::array<const char *, max_category + 1> category_names = [] {
    std::array<const char *, max_category + 1> names{};
    for (const char *&name : names)
        name = "";
    for (const category_row &row : category_rows)
        names[row.id] = row.name;
    return names;
}();

constexpr const char *breed_names[] = {"Unrated",   "Safe",       "Acceptable",
                                       "Fun",       "Unsafe",     "Potentially_Dangerous",
                                       "Dangerous", "Tracker_Ads"};

constexpr const char *confidence_names[] = {
    "Unknown",     "Match by port", "vEXL",        "DPI (partial)",    "DPI (partial cache)",
    "DPI (cache)", "DPI",           "Match by IP", "DPI (aggressive)", "Match by custom rule"};

constexpr const char *fpc_confidence_names[] = {"Unknown", "IP address", "DNS", "DPI",
                                                "Match by custom rule"};

// Indexed by the dissector transport value: 1 TCP, 2 UDP, 3 either.
constexpr const char *transport_names[] = {"", "TCP", "UDP", "TCP/UDP"};

constexpr const char *tunnel_names[] = {"No-Tunnel", "GTP",   "CAPWAP", "TZSP",
                                        "L2TP",      "VXLAN", "GRE"};

constexpr const char *os_names[] = {"Unknown", "Windows", "macOS/iOS/iPad",
                                    "Android", "Linux",   "FreeBSD"};

struct ip_protocol_row {
    uint16_t number;
    const char *name;
};

// Protocol numbers as IANA assigns them.
constexpr ip_protocol_row ip_protocol_names[] = {
    {1, "ICMP"},  {2, "IGMP"},  {4, "IPIP"},   {6, "TCP"},   {8, "EGP"},
    {17, "UDP"},  {47, "GRE"},  {50, "ESP"},   {51, "AH"},   {58, "ICMPV6"},
    {89, "OSPF"}, {103, "PIM"}, {112, "VRRP"}, {113, "PGM"}, {132, "SCTP"},
};

template <size_t N>
const char *name_or(const char *const (&names)[N], uint32_t value, const char *fallback) {
    return value < N ? names[value] : fallback;
}

// The registry entry of an id as the host knows it, else entry 0.
const quon_protocol_entry *entry_or_unknown(quon_module *module, uint16_t id) {
    const uint16_t internal = quon_internal_protocol_id(module, id);
    const quon_protocol_entry *entry = quon_protocol_entry_by_id(module, internal);
    if (entry && entry->name[0] != '\0')
        return entry;
    return quon_protocol_entry_by_id(module, 0);
}

} // namespace

extern "C" {

const char *quon_protocol_name(quon_module *module, uint16_t id) {
    if (!module)
        return "Unknown";
    const quon_protocol_entry *entry = entry_or_unknown(module, id);
    return entry ? entry->name : "Unknown";
}

uint32_t quon_protocol_breed(quon_module *module, uint16_t id) {
    if (!module)
        return 0;
    const quon_protocol_entry *entry = entry_or_unknown(module, id);
    return entry ? entry->breed : 0;
}

char *quon_protocol_pair_name(quon_module *module, uint32_t pair, char *buffer, size_t size) {
    if (!buffer || size == 0)
        return buffer;
    const auto master = static_cast<uint16_t>(pair & 0xFFFF);
    const auto app = static_cast<uint16_t>(pair >> 16);
    if (master != 0 && app != 0 && master != app)
        quon_bounded_format(buffer, size, "%s.%s", quon_protocol_name(module, master),
                            quon_protocol_name(module, app));
    else
        quon_bounded_format(buffer, size, "%s",
                            quon_protocol_name(module, app != 0 ? app : master));
    return buffer;
}

char *quon_protocol_stack_name(quon_module *module, const quon_protocol_stack *stack, char *buffer,
                               size_t size) {
    if (!module || !stack || !buffer || size == 0)
        return nullptr;
    buffer[0] = '\0';
    const uint32_t count = stack->count < QUON_STACK_DEPTH ? stack->count : QUON_STACK_DEPTH;
    if (count == 0) {
        quon_bounded_format(buffer, size, "Unknown");
        return buffer;
    }
    size_t used = 0;
    for (uint32_t i = 0; i < count && used + 1 < size; i++) {
        const int written =
            quon_bounded_format(buffer + used, size - used, "%s%s", i == 0 ? "" : ".",
                                quon_protocol_name(module, stack->ids[i]));
        if (written <= 0)
            break;
        used += static_cast<size_t>(written);
    }
    return buffer;
}

const char *quon_category_name(quon_module *module, uint32_t category) {
    // Shared by the callers of one thread until its next invalid id.
    thread_local char invalid[24];
    if (!module) {
        quon_bounded_format(invalid, sizeof(invalid), "NULL Quon");
        return invalid;
    }
    if (category > max_category) {
        quon_bounded_format(invalid, sizeof(invalid), "Invalid category %d",
                            static_cast<int>(category));
        return invalid;
    }
    if (quon_is_custom_category(category))
        return module->user_category_names[category - first_user_category];
    return category_names[category];
}

const char *quon_breed_name(uint32_t breed) { return name_or(breed_names, breed, "???"); }

uint32_t quon_breed_by_name(const char *name) {
    if (!name || name[0] == '\0')
        return 0;
    for (uint32_t breed = 0; breed < std::size(breed_names); breed++)
        if (strcasecmp(name, breed_names[breed]) == 0)
            return breed;
    return 0;
}

const char *quon_confidence_name(uint32_t confidence) {
    return name_or(confidence_names, confidence, nullptr);
}

const char *quon_fpc_confidence_name(uint32_t confidence) {
    return name_or(fpc_confidence_names, confidence, "Invalid");
}

const char *quon_transport_name(uint32_t transport) {
    return name_or(transport_names, transport, "");
}

char *quon_ip_protocol_name(uint16_t number, char *buffer, size_t size) {
    if (!buffer || size == 0)
        return buffer;
    for (const ip_protocol_row &row : ip_protocol_names)
        if (row.number == number) {
            quon_bounded_format(buffer, size, "%s", row.name);
            return buffer;
        }
    quon_bounded_format(buffer, size, "%d", number);
    return buffer;
}

const char *quon_tunnel_name(uint32_t tunnel) { return name_or(tunnel_names, tunnel, ""); }

const char *quon_cache_type_name(uint32_t kind) {
    return kind < QUON_LRU_KIND_COUNT ? quon_lru_kind_table[kind].name : "unknown";
}

const char *quon_os_name(uint32_t os_hint) { return name_or(os_names, os_hint, "Unknown"); }

} // extern "C"
