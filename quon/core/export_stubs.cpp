// Stand-ins of the flow export, see export_stubs.h.

#include "quon/core/export_stubs.h"

#include "quon/core/module.h"

#include <cstdio>
#include <iterator>

namespace {

struct category_row {
    uint32_t id;
    const char *name;
};

// Ids 20..24 are the module's user categories and 35..98 have no name.
constexpr category_row category_names[] = {
    {0, "Unspecified"}, {1, "Media"}, {2, "VPN"}, {3, "Email"}, {4, "DataTransfer"}, {5, "Web"},
    {6, "SocialNetwork"}, {7, "Download"}, {8, "Game"}, {9, "Chat"}, {10, "VoIP"},
    {11, "Database"}, {12, "RemoteAccess"}, {13, "Cloud"}, {14, "Network"},
    {15, "Collaborative"}, {16, "RPC"}, {17, "Streaming"}, {18, "System"},
    {19, "SoftwareUpdate"}, {25, "Music"}, {26, "Video"}, {27, "Shopping"},
    {28, "Productivity"}, {29, "FileSharing"}, {30, "ConnCheck"}, {31, "IoT-Scada"},
    {32, "VirtAssistant"}, {33, "Cybersecurity"}, {34, "AdultContent"}, {99, "Mining"},
    {100, "Malware"}, {101, "Advertisement"}, {102, "Banned_Site"}, {103, "Site_Unavailable"},
    {104, "Allowed_Site"}, {105, "Antimalware"}, {106, "Crypto_Currency"}, {107, "Gambling"},
    {108, "Health"}, {109, "ArtifIntelligence"}, {110, "Finance"}, {111, "News"},
    {112, "Sport"}, {113, "Business"}, {114, "Internet"}, {115, "Blockchain_Crypto"},
    {116, "Blog_Forum"}, {117, "Government"}, {118, "Education"}, {119, "CDN_Proxy"},
    {120, "Hw_Sw"}, {121, "Dating"}, {122, "Travel"}, {123, "Food"}, {124, "Bots"},
    {125, "Scanners"}, {126, "Hosting"}, {127, "Art"}, {128, "Fashion"}, {129, "Books"},
    {130, "Science"}, {131, "Maps_Navigation"}, {132, "Login_Portal"}, {133, "Legal"},
    {134, "Environmental_Services"}, {135, "Culture"}, {136, "Housing"},
    {137, "Telecommunication"}, {138, "Transportation"}, {139, "Design"}, {140, "Employment"},
    {141, "Events"}, {142, "Weather"}, {143, "Lifestyle"}, {144, "Real_Estate"},
    {145, "Security"}, {146, "Environment"}, {147, "Hobby"}, {148, "Computer_Science"},
    {149, "Construction"}, {150, "Engineering"}, {151, "Religion"}, {152, "Entertainment"},
    {153, "Agriculture"}, {154, "Technology"}, {155, "Beauty"}, {156, "History"},
    {157, "Politics"}, {158, "Vehicles"}, {159, "Search_Engine"}, {160, "Children"},
    {161, "Violence"}, {162, "Drugs"}, {163, "Weapons"},
};
constexpr uint32_t max_category = 163;

constexpr const char *breed_names[] = {"Unrated", "Safe", "Acceptable", "Fun", "Unsafe",
                                       "Potentially_Dangerous", "Dangerous", "Tracker_Ads"};

constexpr const char *confidence_names[] = {"Unknown",
                                            "Match by port",
                                            "vEXL",
                                            "DPI (partial)",
                                            "DPI (partial cache)",
                                            "DPI (cache)",
                                            "DPI",
                                            "Match by IP",
                                            "DPI (aggressive)",
                                            "Match by custom rule"};

struct ip_protocol_row {
    uint16_t number;
    const char *name;
};

constexpr ip_protocol_row ip_protocol_names[] = {
    {1, "ICMP"},  {2, "IGMP"},   {4, "IPIP"},  {6, "TCP"},   {8, "EGP"},
    {17, "UDP"},  {47, "GRE"},   {50, "ESP"},  {51, "AH"},   {58, "ICMPV6"},
    {89, "OSPF"}, {103, "PIM"},  {112, "VRRP"}, {113, "PGM"}, {132, "SCTP"},
};

} // namespace

extern "C" {

const char *quon_protocol_name(quon_module *module, uint16_t id) {
    if (!module)
        return "Unknown";
    const uint16_t internal = quon_internal_protocol_id(module, id);
    const quon_protocol_entry *entry = quon_protocol_entry_by_id(module, internal);
    if (entry && entry->name[0] != '\0')
        return entry->name;
    entry = quon_protocol_entry_by_id(module, 0);
    return entry ? entry->name : "Unknown";
}

char *quon_protocol_pair_name(quon_module *module, uint32_t pair, char *buffer, size_t size) {
    if (!buffer || size == 0)
        return buffer;
    const auto master = static_cast<uint16_t>(pair & 0xFFFF);
    const auto app = static_cast<uint16_t>(pair >> 16);
    if (master != 0 && app != 0 && master != app)
        std::snprintf(buffer, size, "%s.%s", quon_protocol_name(module, master),
                      quon_protocol_name(module, app));
    else
        std::snprintf(buffer, size, "%s", quon_protocol_name(module, app != 0 ? app : master));
    return buffer;
}

const char *quon_confidence_name(uint32_t confidence) {
    if (confidence >= std::size(confidence_names))
        return nullptr;
    return confidence_names[confidence];
}

const char *quon_breed_name(uint32_t breed) {
    if (breed >= std::size(breed_names))
        return "???";
    return breed_names[breed];
}

const char *quon_category_name(quon_module *module, uint32_t category) {
    thread_local char invalid[24];
    if (!module) {
        std::snprintf(invalid, sizeof(invalid), "NULL Quon");
        return invalid;
    }
    if (category > max_category) {
        std::snprintf(invalid, sizeof(invalid), "Invalid category %d", static_cast<int>(category));
        return invalid;
    }
    if (category >= 20 && category < 20 + quon_user_categories)
        return module->user_category_names[category - 20];
    for (const category_row &row : category_names)
        if (row.id == category)
            return row.name;
    return "";
}

char *quon_ip_protocol_name(uint16_t number, char *buffer, size_t size) {
    if (!buffer || size == 0)
        return buffer;
    for (const ip_protocol_row &row : ip_protocol_names)
        if (row.number == number) {
            std::snprintf(buffer, size, "%s", row.name);
            return buffer;
        }
    std::snprintf(buffer, size, "%d", number);
    return buffer;
}

} // extern "C"

bool quon_tls_client_hello_seen(const quon_flow *) { return false; }
