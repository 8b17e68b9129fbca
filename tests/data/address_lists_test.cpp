// The built-in address rows as the address-list code includes them: every
// prefix well formed and public, in order, under its service's id, and no
// list claiming to be complete.

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "quon/core/address_lists.h"
#include "quon/core/protocol_ids.h"
#include "quon/core/quon.h"

namespace {

#include "quon/core/address_lists.inc"

struct address_list {
    const char *key;
    const char *service;  // registry name; nullptr for the general and risk lists
    uint16_t id;          // every row's id; 0 for the general list (ids per row)
    const quon_ipv4_row *ipv4;
    size_t ipv4_size;
    const quon_ipv6_row *ipv6;
    size_t ipv6_size;
    bool complete;
};

#define LIST(key, service, id)                                                                     \
    address_list {                                                                                 \
        #key, service, id, ipv4_rows_##key, std::size(ipv4_rows_##key), ipv6_rows_##key,           \
            std::size(ipv6_rows_##key), list_complete_##key                                        \
    }
#define SERVICE(key, name, constant) LIST(key, name, QUON_PROTO_##constant)

// The lists in loading order; the services under their registry names.
const address_list lists[] = {
    LIST(general, nullptr, 0),
    SERVICE(akamai, "Akamai", AKAMAI),
    SERVICE(amazonaws, "AmazonAWS", AMAZONAWS),
    SERVICE(aws_api_gateway, "AWS_API_Gateway", AWS_API_GATEWAY),
    SERVICE(aws_kinesis, "AWS_Kinesis", AWS_KINESIS),
    SERVICE(aws_ec2, "AWS_EC2", AWS_EC2),
    SERVICE(aws_s3, "AWS_S3", AWS_S3),
    SERVICE(aws_cloudfront, "AWS_Cloudfront", AWS_CLOUDFRONT),
    SERVICE(aws_dynamodb, "AWS_DynamoDB", AWS_DYNAMODB),
    SERVICE(azure, "Azure", AZURE),
    SERVICE(cachefly, "Cachefly", CACHEFLY),
    SERVICE(cloudflare, "Cloudflare", CLOUDFLARE),
    SERVICE(digitalocean, "DigitalOcean", DIGITALOCEAN),
    SERVICE(google, "Google", GOOGLE),
    SERVICE(googlecloud, "GoogleCloud", GOOGLECLOUD),
    SERVICE(microsoft365, "Microsoft365", MICROSOFT365),
    SERVICE(ms_onedrive, "MS_OneDrive", MS_ONEDRIVE),
    SERVICE(outlook, "Outlook", OUTLOOK),
    SERVICE(teams, "Teams", TEAMS),
    SERVICE(tor, "Tor", TOR),
    SERVICE(ethereum, "ETHEREUM", ETHEREUM),
    SERVICE(zoom, "Zoom", ZOOM),
    SERVICE(mullvad, "Mullvad", MULLVAD),
    SERVICE(nordvpn, "NordVPN", NORDVPN),
    SERVICE(surfshark, "SurfShark", SURFSHARK),
    SERVICE(telegram, "Telegram", TELEGRAM),
    SERVICE(apple, "Apple", APPLE),
    SERVICE(twitter, "Twitter", TWITTER),
    SERVICE(netflix, "NetFlix", NETFLIX),
    SERVICE(webex, "Webex", WEBEX),
    SERVICE(teamviewer, "TeamViewer", TEAMVIEWER),
    SERVICE(facebook, "Facebook", FACEBOOK),
    SERVICE(tencent, "Tencent", TENCENT),
    SERVICE(opendns, "OpenDNS", OPENDNS),
    SERVICE(dropbox, "Dropbox", DROPBOX),
    SERVICE(blizzard, "Blizzard", BLIZZARD),
    SERVICE(canonical, "Canonical", CANONICAL),
    SERVICE(twitch, "Twitch", TWITCH),
    SERVICE(hotspotshield, "HotspotShield", HOTSPOTSHIELD),
    SERVICE(steam, "Steam", STEAM),
    SERVICE(bloomberg, "Bloomberg", BLOOMBERG),
    SERVICE(edgecast, "Edgecast", EDGECAST),
    SERVICE(goto, "GoTo", GOTO),
    SERVICE(riotgames, "RiotGames", RIOTGAMES),
    SERVICE(threema, "Threema", THREEMA),
    SERVICE(alibaba, "Alibaba", ALIBABA),
    SERVICE(avast, "AVAST", AVAST),
    SERVICE(discord, "Discord", DISCORD),
    SERVICE(line, "Line", LINE),
    SERVICE(vk, "VK", VK),
    SERVICE(yandex, "Yandex", YANDEX),
    SERVICE(yandexcloud, "YandexCloud", YANDEXCLOUD),
    SERVICE(disneyplus, "DisneyPlus", DISNEYPLUS),
    SERVICE(hulu, "Hulu", HULU),
    SERVICE(epicgames, "EpicGames", EPICGAMES),
    SERVICE(nvidia, "Nvidia", NVIDIA),
    SERVICE(roblox, "Roblox", ROBLOX),
    SERVICE(imo, "IMO", IMO),
    SERVICE(badoo, "Badoo", BADOO),
    SERVICE(github, "Github", GITHUB),
    LIST(risk_icloud_private_relay, nullptr, QUON_ANONYMOUS_SUBSCRIBER),
    LIST(risk_tor_exit, nullptr, QUON_ANONYMOUS_SUBSCRIBER),
    LIST(risk_crawler, nullptr, QUON_HTTP_CRAWLER_BOT),
};

#undef SERVICE
#undef LIST

static_assert(std::size(lists) == 1 + 59 + 3);

// The IPv4 lookups skip these addresses unless custom protocols exist, so a
// built-in row inside one would never be found.
bool ipv4_public(uint32_t address) {
    const struct {
        uint32_t network;
        uint32_t mask;
    } private_ranges[] = {{0x0a000000, 0xff000000}, {0xac100000, 0xfff00000},
                          {0xc0a80000, 0xffff0000}, {0x7f000000, 0xff000000},
                          {0xe0000000, 0xf0000000}};
    for (const auto &range : private_ranges)
        if ((address & range.mask) == range.network)
            return false;
    return true;
}

uint32_t ipv4_mask(unsigned length) {
    return length == 0 ? 0 : ~0u << (32 - length);
}

using ipv6_bytes = std::array<uint8_t, 16>;

bool host_bits_clear(const ipv6_bytes &bytes, unsigned length) {
    for (unsigned bit = length; bit < 128; bit++)
        if (bytes[bit / 8] & (0x80u >> (bit % 8)))
            return false;
    return true;
}

TEST(AddressLists, Ipv4RowsAreCanonicalPublicPrefixesInOrderUnderTheListsId) {
    for (const address_list &list : lists) {
        SCOPED_TRACE(list.key);
        ASSERT_GE(list.ipv4_size, 1u);
        EXPECT_EQ(list.ipv4[list.ipv4_size - 1].address, 0u);  // the end row
        for (size_t i = 0; i + 1 < list.ipv4_size; i++) {
            const quon_ipv4_row &row = list.ipv4[i];
            SCOPED_TRACE(i);
            ASSERT_NE(row.address, 0u);  // would end the list early
            ASSERT_GE(row.length, 1);
            ASSERT_LE(row.length, 32);
            EXPECT_EQ(row.address & ~ipv4_mask(row.length), 0u) << "host bits set";
            EXPECT_TRUE(ipv4_public(row.address));
            EXPECT_NE(row.id, 0);
            if (list.id != 0) {
                EXPECT_EQ(row.id, list.id);
            }
            if (i > 0) {
                const quon_ipv4_row &previous = list.ipv4[i - 1];
                EXPECT_TRUE(previous.address < row.address ||
                            (previous.address == row.address && previous.length < row.length));
            }
        }
    }
}

TEST(AddressLists, Ipv6RowsAreCanonicalTextsInOrderUnderTheListsId) {
    for (const address_list &list : lists) {
        SCOPED_TRACE(list.key);
        ASSERT_GE(list.ipv6_size, 1u);
        EXPECT_EQ(list.ipv6[list.ipv6_size - 1].address, nullptr);  // the end row
        ipv6_bytes previous{};
        for (size_t i = 0; i + 1 < list.ipv6_size; i++) {
            const quon_ipv6_row &row = list.ipv6[i];
            ASSERT_NE(row.address, nullptr);
            SCOPED_TRACE(row.address);
            ipv6_bytes bytes{};
            ASSERT_EQ(inet_pton(AF_INET6, row.address, bytes.data()), 1);
            char text[INET6_ADDRSTRLEN];
            ASSERT_NE(inet_ntop(AF_INET6, bytes.data(), text, sizeof text), nullptr);
            EXPECT_STREQ(text, row.address) << "not the canonical spelling";
            ASSERT_GE(row.length, 1);
            ASSERT_LE(row.length, 128);
            EXPECT_TRUE(host_bits_clear(bytes, row.length));
            // Global unicast only: 2000::/3.
            EXPECT_EQ(bytes[0] & 0xe0, 0x20);
            EXPECT_NE(row.id, 0);
            if (list.id != 0) {
                EXPECT_EQ(row.id, list.id);
            }
            if (i > 0) {
                const int order = std::memcmp(previous.data(), bytes.data(), 16);
                EXPECT_TRUE(order < 0 || (order == 0 && list.ipv6[i - 1].length < row.length));
            }
            previous = bytes;
        }
    }
}

TEST(AddressLists, ServiceListsCarryTheirServicesRegistryIds) {
    quon_module *module = quon_create_module(nullptr);
    ASSERT_NE(module, nullptr);
    std::vector<uint16_t> seen;
    for (const address_list &list : lists) {
        if (!list.service)
            continue;
        EXPECT_EQ(quon_protocol_id_by_name(module, list.service), list.id) << list.service;
        for (uint16_t id : seen)
            EXPECT_NE(id, list.id) << list.service;
        seen.push_back(list.id);
    }
    EXPECT_EQ(seen.size(), 59u);
    quon_destroy_module(module);
}

TEST(AddressLists, NoListIsCompleteAndOnlyTheCrawlerRiskListHasRows) {
    // An incomplete list must not mark its service as known by address (the
    // mismatch risk would fire on its other addresses); none of the sources
    // claims to be complete today.
    for (const address_list &list : lists)
        EXPECT_FALSE(list.complete) << list.key;
    const auto rows = [](const address_list &list) { return list.ipv4_size + list.ipv6_size - 2; };
    EXPECT_EQ(rows(lists[0]), 0u);  // general
    const address_list &relay = lists[std::size(lists) - 3];
    const address_list &tor_exit = lists[std::size(lists) - 2];
    const address_list &crawler = lists[std::size(lists) - 1];
    EXPECT_EQ(rows(relay), 0u);
    EXPECT_EQ(rows(tor_exit), 0u);
    EXPECT_GT(rows(crawler), 0u);
}

struct match {
    unsigned length;
    uint16_t id;
};

// Every row of the lists from first to last (exclusive) that covers the
// address: 4 or 16 bytes in network order.
std::vector<match> covering(const ipv6_bytes &bytes, bool ipv6, size_t first, size_t last) {
    std::vector<match> found;
    for (size_t position = first; position < last; position++) {
        const address_list &list = lists[position];
        if (!ipv6) {
            uint32_t address;
            std::memcpy(&address, bytes.data(), sizeof address);
            address = ntohl(address);
            for (size_t i = 0; i + 1 < list.ipv4_size; i++)
                if ((address & ipv4_mask(list.ipv4[i].length)) == list.ipv4[i].address)
                    found.push_back({list.ipv4[i].length, list.ipv4[i].id});
            continue;
        }
        for (size_t i = 0; i + 1 < list.ipv6_size; i++) {
            ipv6_bytes network{};
            inet_pton(AF_INET6, list.ipv6[i].address, network.data());
            ipv6_bytes masked = bytes;
            for (unsigned bit = list.ipv6[i].length; bit < 128; bit++)
                masked[bit / 8] &= static_cast<uint8_t>(~(0x80u >> (bit % 8)));
            if (masked == network)
                found.push_back({list.ipv6[i].length, list.ipv6[i].id});
        }
    }
    return found;
}

constexpr size_t first_service = 1;
constexpr size_t end_of_services = 1 + 59;

// Addresses the services are known to answer on, each inside its own list
// and no other.
TEST(AddressLists, KnownServiceAddressesLieInTheirListsOnly) {
    const struct {
        const char *address;
        uint16_t id;  // 0: in no list
    } cases[] = {
        {"1.1.1.1", 0},  // Cloudflare's resolver is not in its published ranges
        {"104.16.0.1", QUON_PROTO_CLOUDFLARE},  {"8.8.8.8", QUON_PROTO_GOOGLE},
        {"17.253.144.10", QUON_PROTO_APPLE},    {"149.154.167.50", QUON_PROTO_TELEGRAM},
        {"157.240.1.35", QUON_PROTO_FACEBOOK},  {"140.82.112.3", QUON_PROTO_GITHUB},
        {"66.249.66.1", QUON_HTTP_CRAWLER_BOT}, {"2606:4700::6810:84e5", QUON_PROTO_CLOUDFLARE},
        {"2a03:2880:f12f:83:face:b00c:0:25de", QUON_PROTO_FACEBOOK},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        ipv6_bytes bytes{};
        const bool ipv6 = std::string_view(c.address).find(':') != std::string_view::npos;
        ASSERT_EQ(inet_pton(ipv6 ? AF_INET6 : AF_INET, c.address, bytes.data()), 1);
        std::vector<uint16_t> ids;
        for (const match &m : covering(bytes, ipv6, 0, std::size(lists)))
            ids.push_back(m.id);
        EXPECT_EQ(ids, c.id ? std::vector<uint16_t>{c.id} : std::vector<uint16_t>{});
    }
}

// A lookup of a shipped prefix's network address finds its own service,
// unless a longer prefix of another service covers it; the same prefix in
// two service lists would keep only one of them.
TEST(AddressLists, EachServicePrefixLooksUpToItsOwnService) {
    for (size_t position = first_service; position < end_of_services; position++) {
        const address_list &list = lists[position];
        const auto check = [&](const ipv6_bytes &bytes, bool ipv6, unsigned length) {
            match longest{0, 0};
            for (const match &m : covering(bytes, ipv6, first_service, end_of_services)) {
                if (m.length == length) {
                    EXPECT_EQ(m.id, list.id) << "the same prefix in two services";
                }
                if (m.length > longest.length)
                    longest = m;
            }
            EXPECT_TRUE(longest.id == list.id || longest.length > length);
        };
        for (size_t i = 0; i + 1 < list.ipv4_size; i++) {
            SCOPED_TRACE(list.ipv4[i].address);
            ipv6_bytes bytes{};
            const uint32_t address = htonl(list.ipv4[i].address);
            std::memcpy(bytes.data(), &address, sizeof address);
            check(bytes, false, list.ipv4[i].length);
        }
        for (size_t i = 0; i + 1 < list.ipv6_size; i++) {
            SCOPED_TRACE(list.ipv6[i].address);
            ipv6_bytes bytes{};
            inet_pton(AF_INET6, list.ipv6[i].address, bytes.data());
            check(bytes, true, list.ipv6[i].length);
        }
    }
}

// A finalized module with the default knobs loads every list: the network
// address of each shipped prefix looks up to the service the rows give it
// (its own, or that of a longer prefix of another service), no service is
// marked as known by address, and the crawler rows name their risk.
TEST(AddressLists, FinalizedModuleFindsTheShippedPrefixes) {
    quon_module *module = quon_create_module(nullptr);
    ASSERT_NE(module, nullptr);
    ASSERT_EQ(quon_finalize_initialization(module), 0);
    const auto expected = [](const ipv6_bytes &bytes, bool ipv6) {
        match longest{0, 0};
        for (const match &m : covering(bytes, ipv6, first_service, end_of_services))
            if (m.length > longest.length)
                longest = m;
        return longest.id;
    };
    for (size_t position = 0; position < std::size(lists); position++) {
        const address_list &list = lists[position];
        const bool service = position >= first_service && position < end_of_services;
        const bool risk = position >= end_of_services;
        SCOPED_TRACE(list.key);
        for (size_t i = 0; i + 1 < list.ipv4_size; i++) {
            ipv6_bytes bytes{};
            const uint32_t address = htonl(list.ipv4[i].address);
            std::memcpy(bytes.data(), &address, sizeof address);
            if (risk) {
                EXPECT_EQ(quon_risk_by_ipv4(module, &address), list.id);
            } else {
                EXPECT_EQ(quon_protocol_by_ipv4(module, &address),
                          service ? expected(bytes, false) : list.ipv4[i].id);
            }
        }
        for (size_t i = 0; i + 1 < list.ipv6_size; i++) {
            ipv6_bytes bytes{};
            inet_pton(AF_INET6, list.ipv6[i].address, bytes.data());
            if (risk) {
                EXPECT_EQ(quon_risk_by_ipv6(module, bytes.data()), list.id);
            } else {
                EXPECT_EQ(quon_protocol_by_ipv6(module, bytes.data()),
                          service ? expected(bytes, true) : list.ipv6[i].id);
            }
        }
        if (service) {
            const quon_protocol_entry *entry = quon_protocol_entry_by_id(module, list.id);
            ASSERT_NE(entry, nullptr);
            EXPECT_FALSE(entry->flags & QUON_PROTOCOL_IP_LIST_LOADED);
        }
    }
    quon_destroy_module(module);
}

} // namespace
