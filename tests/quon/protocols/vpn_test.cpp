// The VPN dissectors beyond their crafted rows (rows/openvpn.txt,
// wireguard.txt, ipsec.txt, softether.txt, tinc.txt): a VPN provider named
// by its addresses, the tinc tunnel found through the module's cache (a
// second flow), and the IKE proposals of the "ipsec" block, also when
// their lengths overrun what encloses them.

#include "flow_harness.h"
#include "quon/protocols/dissectors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using zolt_test::Bytes;
using zolt_test::FlowEndpoints;
using zolt_test::FlowHarness;
using zolt_test::PacketBuilder;
using zolt_test::Side;

std::string text(const Bytes &bytes) { return std::string(bytes.begin(), bytes.end()); }

void append(Bytes &out, const Bytes &more) { out.insert(out.end(), more.begin(), more.end()); }

void append_be(Bytes &out, uint64_t value, int width) {
    for (int i = width - 1; i >= 0; i--)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// ---- a VPN provider named by its addresses --------------------------------

Bytes openvpn_client_reset() {
    Bytes b{0x38, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
    return b;
}
Bytes openvpn_server_reset() {
    Bytes b{0x40, 2, 2, 2, 2, 2, 2, 2, 2, 1, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0};
    return b;
}
Bytes wireguard_message(uint8_t type, size_t size, uint32_t index_at_4, uint32_t index_at_8) {
    Bytes b(size, 0x5a);
    b[0] = type;
    b[1] = b[2] = b[3] = 0;
    for (int i = 0; i < 4; i++) {
        b[4 + i] = static_cast<uint8_t>(index_at_4 >> (8 * i));
        b[8 + i] = static_cast<uint8_t>(index_at_8 >> (8 * i));
    }
    return b;
}

struct ProviderCase {
    const char *name;
    uint16_t listed_protocol; // the test list's protocol for the server address
    const char *knob_value;   // subclassification_by_ip
    uint16_t expected_app;
    uint16_t expected_master;
};

class VpnProvider : public testing::TestWithParam<std::tuple<bool, ProviderCase>> {};

TEST_P(VpnProvider, SubClassifiesByTheServerAddress) {
    const bool wireguard = std::get<0>(GetParam());
    const ProviderCase &c = std::get<1>(GetParam());
    const uint16_t tunnel = wireguard ? QUON_PROTO_WIREGUARD : QUON_PROTO_OPENVPN;
    FlowHarness harness(FlowEndpoints{17, "198.51.100.7", "203.0.113.9", 40000,
                                      static_cast<uint16_t>(wireguard ? 51820 : 1194)});
    char rule[] = "203.0.113.0/24";
    ASSERT_EQ(quon_add_address_rule(harness.module(), rule, c.listed_protocol, false), 0);
    ASSERT_EQ(quon_set_config(harness.module(), wireguard ? "wireguard" : "openvpn",
                              "subclassification_by_ip", c.knob_value),
              0);
    if (wireguard) {
        harness.send(Side::client, text(wireguard_message(1, 148, 0xa1a2a3a4, 0)));
        harness.send(Side::server, text(wireguard_message(2, 92, 0xb1b2b3b4, 0xa1a2a3a4)));
    } else {
        harness.send(Side::client, text(openvpn_client_reset()));
        harness.send(Side::server, text(openvpn_server_reset()));
    }
    const uint16_t app = c.expected_app ? c.expected_app : tunnel;
    const uint16_t master = c.expected_master ? tunnel : 0;
    EXPECT_EQ(harness.flow()->app_protocol, app);
    EXPECT_EQ(harness.flow()->master_protocol, master);
    EXPECT_EQ(harness.flow()->confidence, QUON_CONFIDENCE_DPI);
}

const ProviderCase provider_cases[] = {
    {"vpn_provider", QUON_PROTO_NORDVPN, "enable", QUON_PROTO_NORDVPN, 1},
    {"vpn_provider_knob_off", QUON_PROTO_NORDVPN, "disable", 0, 0},
    {"other_category", QUON_PROTO_GOOGLE, "enable", 0, 0},
};

INSTANTIATE_TEST_SUITE_P(
    OpenVpnAndWireGuard, VpnProvider,
    testing::Combine(testing::Bool(), testing::ValuesIn(provider_cases)),
    [](const testing::TestParamInfo<std::tuple<bool, ProviderCase>> &case_info) {
        return std::string(std::get<0>(case_info.param) ? "wireguard_" : "openvpn_") +
               std::get<1>(case_info.param).name;
    });

// A specific service named by the addresses turns the obfuscation
// heuristic off: a flow to it is that service's, not hidden OpenVPN.
TEST(OpenVpnHeuristic, SpecificServiceByAddressIsNotObfuscatedOpenVpn) {
    FlowHarness harness(FlowEndpoints{17, "198.51.100.7", "203.0.113.9", 40000, 1194});
    char rule[] = "203.0.113.0/24";
    ASSERT_EQ(quon_add_address_rule(harness.module(), rule, QUON_PROTO_GOOGLE, false), 0);
    ASSERT_EQ(quon_set_config(harness.module(), "openvpn", "dpi.heuristics", "1"), 0);
    harness.send(Side::client, std::string(20, '\xa0'));
    EXPECT_TRUE(harness.excluded(QUON_PROTO_OPENVPN));
}

// A transport message hints WireGuard, so that its dissector comes first
// on the flow's next packets.
TEST(WireGuard, TransportMessageHintsWireGuard) {
    FlowHarness harness(FlowEndpoints{17, "192.0.2.1", "192.0.2.2", 40000, 51820});
    harness.send(Side::client, text(wireguard_message(4, 32, 0xb1b2b3b4, 0)));
    EXPECT_EQ(harness.flow()->hinted_protocol, QUON_PROTO_WIREGUARD);
    EXPECT_EQ(harness.flow()->app_protocol, 0);
}

// ---- tinc: the meta connection, then its tunnel ---------------------------

quon_classification send_udp(quon_module *module, quon_flow *flow, const char *source,
                             const char *destination, uint16_t source_port,
                             uint16_t destination_port, uint64_t time_ms) {
    const Bytes packet = PacketBuilder::ipv4(source, destination)
                             .udp(source_port, destination_port)
                             .payload(std::string(64, '\x42'))
                             .build();
    return quon_classify_packet(module, flow, packet.data(), static_cast<uint16_t>(packet.size()),
                                time_ms, nullptr);
}

struct UdpFlow {
    quon_flow *flow = static_cast<quon_flow *>(std::calloc(1, quon_flow_size()));
    ~UdpFlow() {
        quon_release_flow_data(flow);
        std::free(flow);
    }
};

void meta_handshake(FlowHarness &harness, int metakeys) {
    harness.handshake(1000, zolt_test::linux_syn_options);
    harness.send(Side::client, "0 alpha 17\n");
    harness.send(Side::server, "0 beta 17\n");
    if (metakeys > 0)
        harness.send(Side::client, "1 427 64 4 0 0123456789ABCDEF\n");
    if (metakeys > 1)
        harness.send(Side::server, "1 427 64 4 0 FEDCBA9876543210\n");
}

TEST(Tinc, TunnelIsClassifiedOnceFromTheCache) {
    FlowHarness meta(FlowEndpoints{6, "192.0.2.1", "192.0.2.2", 40000, 655});
    meta_handshake(meta, 2);
    ASSERT_EQ(meta.flow()->app_protocol, QUON_PROTO_TINC);

    // The tunnel's packets go from the server's side too: the key is
    // tried both ways round.
    UdpFlow tunnel;
    send_udp(meta.module(), tunnel.flow, "192.0.2.2", "192.0.2.1", 655, 655, 5000);
    EXPECT_EQ(tunnel.flow->app_protocol, QUON_PROTO_TINC);
    EXPECT_EQ(tunnel.flow->confidence, QUON_CONFIDENCE_DPI_CACHE);

    // The entry was taken out: a second flow between the same endpoints is
    // not tinc.
    UdpFlow again;
    send_udp(meta.module(), again.flow, "192.0.2.1", "192.0.2.2", 655, 655, 6000);
    EXPECT_NE(again.flow->app_protocol, QUON_PROTO_TINC);
}

TEST(Tinc, NoTunnelBeforeTheSecondMetakey) {
    FlowHarness meta(FlowEndpoints{6, "192.0.2.1", "192.0.2.2", 40000, 655});
    meta_handshake(meta, 1);
    UdpFlow tunnel;
    send_udp(meta.module(), tunnel.flow, "192.0.2.1", "192.0.2.2", 655, 655, 5000);
    EXPECT_NE(tunnel.flow->app_protocol, QUON_PROTO_TINC);
}

TEST(Tinc, TunnelOfOtherHostsIsNotTinc) {
    FlowHarness meta(FlowEndpoints{6, "192.0.2.1", "192.0.2.2", 40000, 655});
    meta_handshake(meta, 2);
    UdpFlow tunnel;
    send_udp(meta.module(), tunnel.flow, "192.0.2.1", "192.0.2.3", 655, 655, 5000);
    EXPECT_NE(tunnel.flow->app_protocol, QUON_PROTO_TINC);
}

// ---- IKE proposals in the "ipsec" block -----------------------------------

Bytes transform(uint8_t type, uint16_t id, const Bytes &attributes = {},
                int64_t length = -1) {
    Bytes out{3, 0};
    append_be(out, length >= 0 ? static_cast<uint64_t>(length) : 8 + attributes.size(), 2);
    out.push_back(type);
    out.push_back(0);
    append_be(out, id, 2);
    append(out, attributes);
    return out;
}
Bytes key_length(uint16_t bits) { return {0x80, 0x0e, uint8_t(bits >> 8), uint8_t(bits)}; }

Bytes proposal(const std::vector<Bytes> &transforms, uint8_t number = 1,
               int64_t length = -1) {
    Bytes body;
    for (const Bytes &t : transforms)
        append(body, t);
    Bytes out{0, 0};
    append_be(out, length >= 0 ? static_cast<uint64_t>(length) : 8 + body.size(), 2);
    out.push_back(number);
    out.push_back(1); // IKE
    out.push_back(0); // no SPI
    out.push_back(static_cast<uint8_t>(transforms.size()));
    append(out, body);
    return out;
}

Bytes sa_init(uint8_t flags, const std::vector<Bytes> &proposals) {
    Bytes sa_body;
    for (const Bytes &p : proposals)
        append(sa_body, p);
    Bytes out{1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0};
    if (!(flags & 0x08))
        out[8] = 9;
    out.push_back(33);   // SA first
    out.push_back(0x20); // IKEv2
    out.push_back(34);   // IKE_SA_INIT
    out.push_back(flags);
    append_be(out, 0, 4);
    append_be(out, 28 + 4 + sa_body.size(), 4);
    out.push_back(0); // no next payload
    out.push_back(0);
    append_be(out, 4 + sa_body.size(), 2);
    append(out, sa_body);
    return out;
}

std::string ipsec_block(FlowHarness &harness) {
    quon_serializer serializer;
    if (quon_serializer_init(&serializer, QUON_FORMAT_JSON) != 0)
        return "";
    quon_ipsec_json(&serializer, harness.flow());
    uint32_t length = 0;
    std::string json = quon_serializer_buffer(&serializer, &length);
    quon_serializer_destroy(&serializer);
    return json;
}

const std::vector<Bytes> aes_suite = {transform(1, 12, key_length(128)), transform(2, 5),
                                      transform(3, 12), transform(4, 19)};

struct ProposalCase {
    const char *name;
    Bytes request;
    Bytes response;
    const char *expected; // the "proposals" list, or "" for none
};

class IkeProposals : public testing::TestWithParam<ProposalCase> {};

TEST_P(IkeProposals, AreExportedAsRead) {
    const ProposalCase &c = GetParam();
    FlowHarness harness(FlowEndpoints{17, "192.0.2.1", "192.0.2.2", 500, 500});
    harness.send(Side::client, text(c.request));
    if (!c.response.empty())
        harness.send(Side::server, text(c.response));
    ASSERT_EQ(harness.flow()->app_protocol, QUON_PROTO_IPSEC);
    const std::string json = ipsec_block(harness);
    const std::string version = "\"ike_version\":\"2.0\"";
    EXPECT_NE(json.find(version), std::string::npos) << json;
    if (c.expected[0] == '\0')
        EXPECT_EQ(json.find("proposals"), std::string::npos) << json;
    else
        EXPECT_NE(json.find(std::string("\"proposals\":") + c.expected), std::string::npos)
            << json;
}

const char *request_aes =
    R"({"type":"request","protocol_id":1,"num_transforms":4,"encryption_algorithm":"AES_CBC",)"
    R"("encryption_key_bits":128,"pseudo_random_algorithm":"HMAC_SHA2_256",)"
    R"("integrity_algorithm":"HMAC_SHA2_256_128","diffie_hellman_group":"ECP_256",)"
    R"("extended_sequence_numbers":0})";

const ProposalCase proposal_cases[] = {
    {"request_and_response",
     sa_init(0x08, {proposal(aes_suite)}),
     sa_init(0x20, {proposal({transform(1, 20, key_length(256)), transform(2, 7),
                              transform(4, 31), transform(5, 1)})}),
     nullptr},
    {"request_only", sa_init(0x08, {proposal(aes_suite)}), {}, nullptr},
    // The first transform of a type counts; the last proposal of a packet.
    {"first_transform_last_proposal",
     sa_init(0x08, {proposal({transform(1, 3)}, 1),
                    proposal({transform(1, 12, key_length(128)), transform(1, 13),
                              transform(2, 5), transform(2, 6), transform(3, 12),
                              transform(4, 19), transform(4, 20)},
                             2)}),
     {},
     nullptr},
    // A proposal that runs past its SA payload ends the walk: nothing kept.
    {"proposal_overruns_sa", sa_init(0x08, {proposal(aes_suite, 1, 200)}), {}, ""},
    // A transform that runs past its proposal ends the transform walk; the
    // proposal header was read.
    {"transform_overruns_proposal",
     sa_init(0x08, {proposal({transform(1, 12, key_length(128)), transform(2, 5, {}, 64)})}),
     {},
     nullptr},
    // A TLV attribute longer than its transform ends the attribute walk: no
    // key length.
    {"attribute_overruns_transform",
     sa_init(0x08, {proposal({transform(1, 12, {0x00, 0x0e, 0x00, 0x10, 0x00, 0x80})})}),
     {},
     nullptr},
};

std::vector<ProposalCase> with_expectations() {
    std::vector<ProposalCase> cases(std::begin(proposal_cases), std::end(proposal_cases));
    const std::string empty_response =
        R"({"type":"response","protocol_id":0,"num_transforms":0,"encryption_algorithm":"UNKNOWN",)"
        R"("encryption_key_bits":0,"pseudo_random_algorithm":"UNKNOWN",)"
        R"("integrity_algorithm":"NONE","diffie_hellman_group":"NONE",)"
        R"("extended_sequence_numbers":0})";
    static std::vector<std::string> texts;
    texts = {
        std::string("[") + request_aes + "," +
            R"({"type":"response","protocol_id":1,"num_transforms":4,)"
            R"("encryption_algorithm":"AES_GCM_16","encryption_key_bits":256,)"
            R"("pseudo_random_algorithm":"HMAC_SHA2_512","integrity_algorithm":"NONE",)"
            R"("diffie_hellman_group":"CURVE25519","extended_sequence_numbers":1}])",
        std::string("[") + request_aes + "," + empty_response + "]",
        std::string("[") +
            R"({"type":"request","protocol_id":1,"num_transforms":7,"encryption_algorithm":"AES_CBC",)"
            R"("encryption_key_bits":128,"pseudo_random_algorithm":"HMAC_SHA2_256",)"
            R"("integrity_algorithm":"HMAC_SHA2_256_128","diffie_hellman_group":"ECP_256",)"
            R"("extended_sequence_numbers":0})" +
            "," + empty_response + "]",
        std::string("[") +
            R"({"type":"request","protocol_id":1,"num_transforms":2,"encryption_algorithm":"AES_CBC",)"
            R"("encryption_key_bits":128,"pseudo_random_algorithm":"UNKNOWN",)"
            R"("integrity_algorithm":"NONE","diffie_hellman_group":"NONE",)"
            R"("extended_sequence_numbers":0})" +
            "," + empty_response + "]",
        std::string("[") +
            R"({"type":"request","protocol_id":1,"num_transforms":1,"encryption_algorithm":"AES_CBC",)"
            R"("encryption_key_bits":0,"pseudo_random_algorithm":"UNKNOWN",)"
            R"("integrity_algorithm":"NONE","diffie_hellman_group":"NONE",)"
            R"("extended_sequence_numbers":0})" +
            "," + empty_response + "]",
    };
    size_t next = 0;
    for (ProposalCase &c : cases)
        if (!c.expected)
            c.expected = texts[next++].c_str();
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Ipsec, IkeProposals, testing::ValuesIn(with_expectations()),
                         [](const testing::TestParamInfo<ProposalCase> &case_info) {
                             return std::string(case_info.param.name);
                         });

// Once both proposals are read the callback stops: a later packet does not
// rewrite them.
TEST(Ipsec, ProposalsStayOnceBothAreRead) {
    FlowHarness harness(FlowEndpoints{17, "192.0.2.1", "192.0.2.2", 500, 500});
    harness.send(Side::client, text(sa_init(0x08, {proposal(aes_suite)})));
    harness.send(Side::server, text(sa_init(0x20, {proposal(aes_suite)})));
    EXPECT_EQ(harness.flow()->extra_dissection, nullptr);
    harness.send(Side::client, text(sa_init(0x08, {proposal({transform(1, 20)})})));
    EXPECT_EQ(harness.flow()->protocol_data.ipsec.request.encryption, 12);
}

} // namespace
