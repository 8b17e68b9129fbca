// What the crafted rows (rows/bittorrent.txt) cannot show: the bit layout
// of the cache keys, the cache shared by the flows of one module (seeded by
// one flow, found by the next through the dissector or through giving up,
// and aged out), the info hash taken from a later packet, and the knob
// that turns hash capture off.

#include "flow_harness.h"
#include "quon/protocols/dissectors.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using zolt_test::Bytes;
using zolt_test::FlowEndpoints;
using zolt_test::FlowHarness;
using zolt_test::PacketBuilder;
using zolt_test::Side;

std::string hash_bytes() {
    std::string hash;
    for (int i = 0; i < 20; i++)
        hash.push_back(static_cast<char>(0xa0 + i));
    return hash;
}
constexpr const char *hash_hex = "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3";

// The peer-wire handshake: length byte, protocol string, reserved bytes,
// info hash, peer id; `length` cuts it.
std::string handshake(size_t length = 68) {
    std::string h = "\x13"
                    "BitTorrent protocol";
    h += std::string("\0\0\0\0\0\x10\0\x05", 8);
    h += hash_bytes();
    h += "-TR3000-0123456789ab";
    h.resize(length);
    return h;
}

// A flow record with only the addresses and ports set, as the key builders
// read them.
struct KeyFlow {
    quon_flow *flow = static_cast<quon_flow *>(std::calloc(1, quon_flow_size()));
    KeyFlow(bool ipv6, uint16_t client_port, uint16_t server_port) {
        flow->is_ipv6 = ipv6;
        if (ipv6) {
            const uint8_t client[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
            std::memcpy(flow->client_address.bytes, client, 16);
            std::memcpy(flow->server_address.bytes, client, 16);
            flow->server_address.bytes[15] = 2;
        } else {
            const uint8_t client[4] = {10, 0, 0, 1};
            const uint8_t server[4] = {10, 0, 0, 2};
            std::memcpy(&flow->client_address.ipv4, client, 4);
            std::memcpy(&flow->server_address.ipv4, server, 4);
        }
        flow->client_port = htons(client_port);
        flow->server_port = htons(server_port);
    }
    ~KeyFlow() { std::free(flow); }
};

// Values worked out by hand for a little-endian host: an address stored in
// network order reads 10.0.0.1 as 0x0100000a; port 65535 + 2 wraps to 1,
// stored as 0x0100; 6881 (0x1ae1) as 0xe11a. The IPv6 hashes of
// 2001:db8::1 and ::2 are 0x68c26d17b4f30d8e and ...8f.
TEST(BitTorrentKeys, LayoutOfEachKey) {
    static_assert(std::endian::native == std::endian::little);
    struct Case {
        bool ipv6;
        uint64_t client_end, client_plus2, server_end, pair;
    } cases[] = {
        {false, 0x0100000a0000ffffull, 0x0100000a00000100ull, 0x0200000a0000e11aull,
         0x0100000a0200000aull},
        {true, 0x6d17b4f30d8effffull, 0x6d17b4f30d8e0100ull, 0x6d17b4f30d8fe11aull,
         0xb4f30d8eb4f30d8full},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ipv6 ? "IPv6" : "IPv4");
        KeyFlow k(c.ipv6, 65535, 6881);
        EXPECT_EQ(quon_build_bittorrent_endpoint_key(k.flow, true, 0), c.client_end);
        EXPECT_EQ(quon_build_bittorrent_endpoint_key(k.flow, true, 2), c.client_plus2);
        EXPECT_EQ(quon_build_bittorrent_endpoint_key(k.flow, false, 0), c.server_end);
        EXPECT_EQ(quon_build_bittorrent_endpoint_key(k.flow, false, 2), c.server_end)
            << "the server side ignores the delta";
        EXPECT_EQ(quon_build_bittorrent_pair_key(k.flow), c.pair);
    }
}

// Several flows of one module, for the cache they share.
class Peers {
public:
    Peers() = default;
    ~Peers() {
        for (quon_flow *flow : flows_) {
            quon_release_flow_data(flow);
            std::free(flow);
        }
    }
    FlowHarness &first() { return first_; }
    // A new flow of the same module; its packets go through send().
    quon_flow *add() {
        flows_.push_back(static_cast<quon_flow *>(std::calloc(1, quon_flow_size())));
        return flows_.back();
    }
    void send(quon_flow *flow, PacketBuilder builder, std::string_view payload,
              uint64_t time_ms) {
        packet_ = builder.payload(payload).build();
        quon_classify_packet(first_.module(), flow, packet_.data(),
                             static_cast<uint16_t>(packet_.size()), time_ms, nullptr);
    }

private:
    FlowHarness first_{FlowEndpoints{6, "10.0.0.1", "10.0.0.2", 50500, 6881}};
    std::vector<quon_flow *> flows_;
    Bytes packet_;
};

// Payload that no dissector claims: the flow stays unknown until the
// BitTorrent dissector gives up on it.
const std::string opaque(64, '\x5a');

void seed(Peers &peers, uint64_t time_ms) {
    FlowHarness &h = peers.first();
    h.handshake(time_ms, zolt_test::linux_syn_options);
    h.send(Side::client, handshake());
    ASSERT_EQ(h.flow()->app_protocol, QUON_PROTO_BITTORRENT);
    ASSERT_EQ(h.flow()->confidence, QUON_CONFIDENCE_DPI);
}

// A later flow from another port of the first flow's client to its server:
// the pair key finds it. Over TCP six opaque segments reach the dissector's
// epilogue; over UDP the fifth datagram is the last late-signature attempt.
// Both take the cache's word.
TEST(BitTorrentCache, PairFoundByTheDissector) {
    for (const bool tcp : {true, false}) {
        SCOPED_TRACE(tcp ? "TCP, epilogue" : "UDP, fifth late-signature attempt");
        Peers peers;
        seed(peers, 1000);
        quon_flow *later = peers.add();
        const int packets = tcp ? 6 : 5;
        for (int i = 0; i < packets; i++) {
            PacketBuilder builder = PacketBuilder::ipv4("10.0.0.1", "10.0.0.2");
            if (tcp)
                builder.tcp(40001, 40002).flags(zolt_test::tcp_ack | zolt_test::tcp_psh)
                    .seq(100 + 64 * static_cast<uint32_t>(i));
            else
                builder.udp(40001, 40002);
            peers.send(later, builder, opaque, 5000 + i);
            if (i + 1 < packets) {
                ASSERT_EQ(later->app_protocol, 0) << "packet " << i + 1;
            }
        }
        EXPECT_EQ(later->app_protocol, QUON_PROTO_BITTORRENT);
        EXPECT_EQ(later->confidence, QUON_CONFIDENCE_DPI_CACHE);
    }
}

// The seeding flow's client port is none of BitTorrent's default ports,
// which would name a later flow by port.
// A flow from elsewhere to the first client's port + 1 and + 2 (where
// clients run uTP and the DHT): the server-end key finds it when the host
// gives up after one packet.
TEST(BitTorrentCache, ClientPortsFoundThroughGivingUp) {
    for (const uint16_t port : {50500, 50501, 50502}) {
        SCOPED_TRACE(port);
        Peers peers;
        seed(peers, 1000);
        quon_flow *later = peers.add();
        peers.send(later, PacketBuilder::ipv4("10.9.9.9", "10.0.0.1").udp(40001, port), opaque,
                   9000);
        EXPECT_EQ(later->app_protocol, 0);
        const quon_classification result = quon_give_up(peers.first().module(), later);
        EXPECT_EQ(result.app, QUON_PROTO_BITTORRENT);
        EXPECT_EQ(later->confidence, QUON_CONFIDENCE_DPI_PARTIAL_CACHE);
    }
}

TEST(BitTorrentCache, OtherPortsAndExpiredEntriesAreNotFound) {
    struct Case {
        const char *name;
        uint16_t port;
        uint64_t time_ms;
        bool found;
    } cases[] = {
        {"port + 3", 50503, 9000, false},
        {"the time-to-live's last second", 50500, 21000, true},
        {"a second later", 50500, 22000, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Peers peers;
        quon_set_config(peers.first().module(), nullptr, "lru.bittorrent.ttl", "20");
        seed(peers, 1000);
        quon_flow *later = peers.add();
        peers.send(later, PacketBuilder::ipv4("10.9.9.9", "10.0.0.1").udp(40001, c.port), opaque,
                   c.time_ms);
        quon_give_up(peers.first().module(), later);
        EXPECT_EQ(later->app_protocol == QUON_PROTO_BITTORRENT &&
                      later->confidence == QUON_CONFIDENCE_DPI_PARTIAL_CACHE,
                  c.found);
    }
}

TEST(BitTorrentCache, NoCacheNoSeedingAndNoHit) {
    Peers peers;
    quon_set_config(peers.first().module(), nullptr, "lru.bittorrent.size", "0");
    seed(peers, 1000);
    quon_flow *later = peers.add();
    peers.send(later, PacketBuilder::ipv4("10.0.0.1", "10.0.0.2").udp(40001, 40002), opaque,
               5000);
    EXPECT_NE(quon_give_up(peers.first().module(), later).app, QUON_PROTO_BITTORRENT);
}

std::string hash_of(const quon_flow *flow) {
    if (flow->protocol_data_kind != QUON_PROTOCOL_DATA_BITTORRENT)
        return "";
    return {reinterpret_cast<const char *>(flow->protocol_data.bittorrent.hash), 20};
}

// The handshake's hash lies wholly inside 48 bytes, not 47; then the hash
// comes with a later packet, which the extra dissection reads.
TEST(BitTorrentHash, CutHandshakeLeavesTheHashToALaterPacket) {
    for (const size_t length : {47, 48}) {
        SCOPED_TRACE(length);
        FlowHarness h(FlowEndpoints{6, "10.0.0.1", "10.0.0.2", 51413, 6881});
        h.handshake(1000, zolt_test::linux_syn_options);
        h.send(Side::client, handshake(length));
        EXPECT_EQ(h.flow()->app_protocol, QUON_PROTO_BITTORRENT);
        EXPECT_EQ(hash_of(h.flow()) == hash_bytes(), length == 48);
        EXPECT_EQ(h.flow()->extra_dissection != nullptr, length == 47);
        if (length == 47) {
            h.send(Side::server, handshake());
            EXPECT_EQ(hash_of(h.flow()), hash_bytes()) << "the peer's handshake";
        }
    }
}

TEST(BitTorrentHash, KnobOffKeepsNoHashAndArmsNothing) {
    FlowHarness h(FlowEndpoints{6, "10.0.0.1", "10.0.0.2", 51413, 6881});
    quon_set_config(h.module(), "bittorrent", "metadata.hash", "disable");
    h.handshake(1000, zolt_test::linux_syn_options);
    h.send(Side::client, handshake());
    EXPECT_EQ(h.flow()->app_protocol, QUON_PROTO_BITTORRENT);
    EXPECT_EQ(hash_of(h.flow()), "");
    EXPECT_EQ(h.flow()->extra_dissection, nullptr);
}

// A tracker announce names the torrent by its info_hash parameter: 20
// bytes, each itself or a %-escape. The hash is kept (and exported beside
// the "http" block) when the knob wants it and the value is whole.
TEST(BitTorrentHash, AnnounceNamesTheHash) {
    const std::string escaped = "%A0%a1%A2%A3%A4%A5%A6%A7%A8%A9%AA%AB%AC%AD%AE%AF%B0%B1%B2%B3";
    const struct {
        const char *name;
        std::string value;
        bool knob;
        std::string hash; // "" for none kept
    } cases[] = {
        {"escaped", escaped, true, hash_bytes()},
        {"printable bytes as themselves", "%00AB%7Fcdefghij-_.~0123", true,
         std::string("\0AB\x7f" "cdefghij-_.~0123", 20)},
        {"knob off", escaped, false, ""},
        {"nineteen bytes then the next parameter", escaped.substr(0, 57) + "&x=1", true, ""},
        {"nineteen bytes then a blank", escaped.substr(0, 57) + " x", true, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FlowHarness h(FlowEndpoints{6, "10.0.0.1", "10.0.0.2", 40000, 80});
        if (!c.knob)
            quon_set_config(h.module(), "bittorrent", "metadata.hash", "disable");
        h.handshake(1000, zolt_test::linux_syn_options);
        h.send(Side::client, "GET /announce?info_hash=" + c.value +
                                 "&peer_id=-TR3000-0123456789ab&port=51413&uploaded=0 HTTP/1.1\r\n"
                                 "Host: tracker.example\r\nUser-Agent: Transmission/3.00\r\n\r\n");
        ASSERT_EQ(h.flow()->app_protocol, QUON_PROTO_BITTORRENT);
        EXPECT_EQ(h.flow()->master_protocol, QUON_PROTO_HTTP);
        EXPECT_EQ(hash_of(h.flow()), c.hash);
        std::string hex;
        for (const char byte : c.hash) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", static_cast<uint8_t>(byte));
            hex += two;
        }
        EXPECT_NE(h.classification_json().find("\"bittorrent\": {\"hash\":\"" + hex + "\"}"),
                  std::string::npos)
            << h.classification_json();
    }
}

TEST(BitTorrentJson, HashAsLowerCaseHexOrEmpty) {
    FlowHarness h(FlowEndpoints{6, "10.0.0.1", "10.0.0.2", 51413, 6881});
    h.handshake(1000, zolt_test::linux_syn_options);
    h.send(Side::client, handshake());
    EXPECT_NE(h.classification_json().find(std::string("\"bittorrent\": {\"hash\":\"") + hash_hex +
                                           "\"}"),
              std::string::npos)
        << h.classification_json();
    std::memset(h.flow()->protocol_data.bittorrent.hash, 0, 20);
    EXPECT_NE(h.classification_json().find("\"bittorrent\": {\"hash\":\"\"}"), std::string::npos)
        << h.classification_json();
}

} // namespace
