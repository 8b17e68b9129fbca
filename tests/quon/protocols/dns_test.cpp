// The DNS dissector on crafted messages, for what real resolvers and clients
// do not send: the name reader, the header rules, records whose names or
// data run past the message, the TCP framing, the custom port, the caches
// and the risks; DNSCrypt and the secure-DNS service; the "dns" block.

#include "quon/protocols/dissectors.h"
#include "quon/protocols/dns.h"

#include "dns_message.h"
#include "flow_harness.h"
#include "quon/core/flow.h"
#include "support/engine_handles.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using zolt_test::Bytes;
using zolt_test::DnsMessage;
using zolt_test::has_risk;
using zolt_test::PacketBuilder;
using zolt_test::risk_note;
using zolt_test::Side;

constexpr uint16_t response_flags = 0x8180; // QR, RD, RA, NOERROR

// Two endpoints and their flow in a module that may hold other flows.
struct Endpoints {
    const char *client = "10.0.0.1";
    const char *server = "10.0.0.53";
    uint16_t client_port = 40000;
    uint16_t server_port = 53;
    bool tcp = false;
    bool ipv6 = false;
};

class Conversation {
public:
    Conversation(quon_module *module, Endpoints at) : module_(module), at_(at) {
        flow_ = zolt_test::new_flow();
    }

    quon_flow *flow() { return flow_.get(); }
    const quon_dns_metadata &dns() const {
        return quon_protocol_record_or_none<quon_dns_metadata>(flow_.get(), QUON_PROTOCOL_DATA_DNS);
    }

    quon_classification send(Side side, const Bytes &payload, uint16_t fragment_units = 0,
                             bool more_fragments = false) {
        const bool from_client = side == Side::client;
        const char *source = from_client ? at_.client : at_.server;
        const char *destination = from_client ? at_.server : at_.client;
        PacketBuilder builder = at_.ipv6 ? PacketBuilder::ipv6(source, destination)
                                         : PacketBuilder::ipv4(source, destination);
        const uint16_t source_port = from_client ? at_.client_port : at_.server_port;
        const uint16_t destination_port = from_client ? at_.server_port : at_.client_port;
        if (at_.tcp) {
            uint32_t &seq = from_client ? client_seq_ : server_seq_;
            builder.tcp(source_port, destination_port).flags(zolt_test::tcp_ack | zolt_test::tcp_psh).seq(seq);
            seq += static_cast<uint32_t>(payload.size());
        } else {
            builder.udp(source_port, destination_port);
        }
        if (more_fragments || fragment_units)
            builder.fragment(fragment_units, more_fragments);
        return feed(builder.payload(payload).build());
    }

    void handshake() {
        auto client = at_.ipv6 ? PacketBuilder::ipv6(at_.client, at_.server)
                               : PacketBuilder::ipv4(at_.client, at_.server);
        auto server = at_.ipv6 ? PacketBuilder::ipv6(at_.server, at_.client)
                               : PacketBuilder::ipv4(at_.server, at_.client);
        feed(client.tcp(at_.client_port, at_.server_port).flags(zolt_test::tcp_syn).seq(client_seq_ - 1).build());
        feed(server.tcp(at_.server_port, at_.client_port)
                 .flags(zolt_test::tcp_syn | zolt_test::tcp_ack)
                 .seq(server_seq_ - 1)
                 .build());
        auto ack = at_.ipv6 ? PacketBuilder::ipv6(at_.client, at_.server)
                            : PacketBuilder::ipv4(at_.client, at_.server);
        feed(ack.tcp(at_.client_port, at_.server_port).flags(zolt_test::tcp_ack).seq(client_seq_).build());
    }

    quon_classification feed(const Bytes &bytes) {
        clock_ms_ += 1;
        return quon_classify_packet(module_, flow_.get(), bytes.data(),
                                    static_cast<uint16_t>(bytes.size()), clock_ms_, nullptr);
    }

    bool excluded(uint16_t id) {
        const quon_protocol_entry *entry = quon_protocol_entry_by_id(module_, id);
        return entry && entry->dissector_index != QUON_NO_DISSECTOR &&
               quon_dissector_excluded(flow_.get(), entry->dissector_index);
    }

private:
    quon_module *module_;
    Endpoints at_;
    zolt_test::FlowPtr flow_;
    uint32_t client_seq_ = 1001;
    uint32_t server_seq_ = 5001;
    // A wall-clock time (November 2023): near the epoch, zero bytes at
    // offsets 4-7 of a datagram read as a uTP version-0 time stamp of today.
    uint64_t clock_ms_ = 1700000000000;
};

zolt_test::ModulePtr module_with(const std::function<void(quon_module *)> &configure = {}) {
    zolt_test::ModulePtr module = zolt_test::finalized_module(configure);
    EXPECT_NE(module, nullptr);
    return module;
}

Bytes query(std::string_view name, uint16_t type = 1) {
    return DnsMessage(0x1234).question(name, type).build();
}

// ---- the name reader --------------------------------------------------------

struct NameCase {
    const char *name;
    Bytes message;
    bool accept_all;
    std::string expected;
    bool clean;
    uint8_t first_bad;
};

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes with_tail(Bytes name, const Bytes &tail) {
    name.insert(name.end(), tail.begin(), tail.end());
    return name;
}

const NameCase name_cases[] = {
    {"labels_joined_lower_case", with_tail(DnsMessage::name("WWW.Example.TEST"), {0, 1}), false,
     "www.example.test", true, 0},
    {"underscore_and_dash_allowed", with_tail(DnsMessage::name("_sip._udp.my-host"), {0, 1}),
     false, "_sip._udp.my-host", true, 0},
    {"printable_replaced", with_tail(DnsMessage::name("a b.c"), {0, 1}), false, "a_b.c", false,
     ' '},
    {"non_printable_replaced", with_tail({2, 'a', 0x01, 0}, {0, 1}), false, "a?", false, 0x01},
    {"first_bad_is_kept", with_tail({3, '!', 0x7F, '#', 0}, {0, 1}), false, "_?_", false, '!'},
    {"accept_all_keeps_bytes", with_tail({3, 'M', ' ', 'x', 0}, {0, 1}), true, "m x", true, 0},
    {"compression_pointer_empties", with_tail({1, 'a', 0xC0, 0x0C}, {0, 1}), false, "", true,
     0},
    {"label_of_64_empties", with_tail(with_tail({64}, Bytes(64, 'a')), {0, 0, 1}), false, "",
     true, 0},
    {"label_to_last_byte_empties", {3, 'a', 'b', 'c'}, false, "", true, 0},
    {"label_ending_before_last_byte", {3, 'a', 'b', 'c', 0}, false, "abc", true, 0},
    {"empty_name", {0, 0, 1}, false, "", true, 0},
};

class DnsNameReader : public testing::TestWithParam<NameCase> {};

TEST_P(DnsNameReader, ReadsAndReplaces) {
    const NameCase &c = GetParam();
    const quon::packet_reader message(c.message.data(), c.message.size());
    char out[256];
    uint8_t bad = 0;
    EXPECT_EQ(quon_dns_read_name(message, 0, out, sizeof(out), c.accept_all, &bad), c.clean);
    EXPECT_EQ(std::string(out), c.expected);
    EXPECT_EQ(bad, c.first_bad);
}

INSTANTIATE_TEST_SUITE_P(Table, DnsNameReader, testing::ValuesIn(name_cases),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(DnsNameReader, CutsAtTheBufferSize) {
    const Bytes message = with_tail(DnsMessage::name("abcdef.ghijkl"), {0, 1});
    char out[8];
    quon_dns_read_name(quon::packet_reader(message.data(), message.size()), 0, out, sizeof(out),
                       false, nullptr);
    EXPECT_STREQ(out, "abcdef.");
}

TEST(DnsNameLength, MeasuresLabelsPointersAndOverruns) {
    const Bytes plain = DnsMessage::name("ab.c"); // 2ab1c0
    EXPECT_EQ(quon_dns_name_length(quon::packet_reader(plain.data(), plain.size()), 0), 6u);
    const Bytes pointer = {1, 'a', 0xC0, 0x0C};
    EXPECT_EQ(quon_dns_name_length(quon::packet_reader(pointer.data(), pointer.size()), 0), 4u);
    const Bytes overrun = {5, 'a', 'b'};
    EXPECT_EQ(quon_dns_name_length(quon::packet_reader(overrun.data(), overrun.size()), 0), 0u);
    const Bytes cut_pointer = {1, 'a', 0xC0};
    EXPECT_EQ(quon_dns_name_length(quon::packet_reader(cut_pointer.data(), cut_pointer.size()), 0),
              0u);
}

// ---- the header rules ---------------------------------------------------------

struct HeaderCase {
    const char *name;
    Bytes payload;
    Endpoints at;
    bool is_dns; // false: the dissector excluded itself
};

Endpoints on_port(uint16_t server_port, uint16_t client_port = 40000) {
    Endpoints at;
    at.server_port = server_port;
    at.client_port = client_port;
    return at;
}

Bytes with_flags(uint16_t flags, uint16_t an = 0, uint16_t ns = 0) {
    DnsMessage message(0x0101, flags);
    message.question("example.test", 1);
    for (uint16_t i = 0; i < an; i++)
        message.a("example.test", "192.0.2.1", 60);
    for (uint16_t i = 0; i < ns; i++)
        message.record(DnsMessage::authority, DnsMessage::name("example.test"), 2, 1, 60,
                       DnsMessage::name("ns.example.test"));
    return message.build();
}

const HeaderCase header_cases[] = {
    {"standard_query", query("www.example.test"), {}, true},
    {"query_with_ad_bit", with_flags(0x0120), {}, true},
    {"query_any_flags_without_records", with_flags(0x7FFF), {}, true},
    {"update_with_records", with_flags(0x2800, 0, 1), {}, true},
    {"standard_query_with_records", with_flags(0x0100, 1), {}, true},
    {"inverse_query_with_records", with_flags(0x0B00, 1), {}, true},
    {"status_query_with_records", with_flags(0x1000, 1), {}, false},
    {"query_counts_all_zero", DnsMessage().counts(0, 0, 0, 0).build(), {}, false},
    {"query_question_count_76", DnsMessage().question("a.test", 1).counts(76, 0, 0, 0).build(), {}, false},
    {"query_question_count_75", DnsMessage().question("a.test", 1).counts(75, 0, 0, 0).build(), {}, true},
    {"response_answer_count_76", DnsMessage(1, response_flags).question("a.test", 1).counts(1, 76, 0, 0).build(), {}, false},
    {"response_additional_count_76", DnsMessage(1, response_flags).question("a.test", 1).counts(1, 0, 0, 76).build(), {}, false},
    {"response_without_question", DnsMessage(1, response_flags).a("a.test", "192.0.2.1", 5).counts(0, 1, 0, 0).build(), {}, false},
    {"bare_response_header", DnsMessage(1, response_flags).build(), {}, true},
    {"bare_response_header_with_padding", DnsMessage(1, response_flags).tail({0}).build(), {}, false},
    {"mdns_response_without_question", DnsMessage(0, 0x8400).a("printer.local", "192.0.2.9", 120).build(),
     {"10.0.0.1", "224.0.0.251", 5353, 5353}, true},
    {"short_payload", Bytes{0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0}, {}, false},
    {"unicast_mdns_with_flags", with_flags(0x0100), on_port(5353), false},
    {"unicast_llmnr_query", DnsMessage(1, 0).question("host", 1).build(), on_port(5355), true},
    {"other_port", query("www.example.test"), on_port(5300), false},
};

class DnsHeader : public testing::TestWithParam<HeaderCase> {};

TEST_P(DnsHeader, AcceptsOrExcludes) {
    const HeaderCase &c = GetParam();
    zolt_test::ModulePtr module = module_with();
    Conversation conversation(module.get(), c.at);
    const quon_classification result = conversation.send(Side::client, c.payload);
    if (c.is_dns) {
        EXPECT_NE(result.app, 0) << c.name;
        EXPECT_FALSE(conversation.excluded(QUON_PROTO_DNS));
    } else {
        EXPECT_EQ(result.app, 0) << c.name;
        EXPECT_TRUE(conversation.excluded(QUON_PROTO_DNS));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DnsHeader, testing::ValuesIn(header_cases),
                         [](const auto &row) { return std::string(row.param.name); });

// ---- the family from the ports -----------------------------------------------

struct FamilyCase {
    const char *name;
    Endpoints at;
    uint16_t expected;
};

const FamilyCase family_cases[] = {
    {"dns", {"10.0.0.1", "10.0.0.53", 40000, 53}, QUON_PROTO_DNS},
    {"mdns_multicast", {"10.0.0.1", "224.0.0.251", 5353, 5353}, QUON_PROTO_MDNS},
    {"mdns_one_shot_query", {"10.0.0.1", "224.0.0.251", 40000, 5353}, QUON_PROTO_MDNS},
    {"llmnr", {"10.0.0.1", "224.0.0.252", 40000, 5355}, QUON_PROTO_LLMNR},
    {"llmnr_ipv6", {"fe80::1", "ff02::1:3", 40000, 5355, false, true}, QUON_PROTO_LLMNR},
    {"client_port_decides_first", {"10.0.0.1", "10.0.0.2", 5355, 53}, QUON_PROTO_LLMNR},
};

class DnsFamily : public testing::TestWithParam<FamilyCase> {};

TEST_P(DnsFamily, FollowsThePorts) {
    const FamilyCase &c = GetParam();
    zolt_test::ModulePtr module = module_with();
    Conversation conversation(module.get(), c.at);
    EXPECT_EQ(conversation.send(Side::client, query("host.test")).app, c.expected);
    EXPECT_STREQ(conversation.flow()->host_name, "host.test");
}

INSTANTIATE_TEST_SUITE_P(Table, DnsFamily, testing::ValuesIn(family_cases),
                         [](const auto &row) { return std::string(row.param.name); });

// ---- a query and its response ---------------------------------------------------

TEST(DnsExchange, FollowsTheQueryToItsResponse) {
    zolt_test::ModulePtr module = module_with();
    Conversation conversation(module.get(), {});
    quon_classification result = conversation.send(Side::client, query("WWW.Example.test", 28));
    EXPECT_EQ(result.app, QUON_PROTO_DNS);
    EXPECT_EQ(result.category, 14u);
    EXPECT_EQ(conversation.flow()->extra_dissection, quon_search_dns_again);
    EXPECT_TRUE(conversation.dns().is_query);
    EXPECT_EQ(conversation.dns().query_type, 28);

    conversation.send(Side::server, DnsMessage(0x1234, response_flags)
                                        .question("www.example.test", 28)
                                        .aaaa("www.example.test", "2001:db8::7", 300)
                                        .a("www.example.test", "192.0.2.7", 0)
                                        .build());
    const quon_dns_metadata &dns = conversation.dns();
    EXPECT_EQ(conversation.flow()->extra_dissection, nullptr);
    EXPECT_FALSE(dns.is_query);
    EXPECT_EQ(dns.transaction_id, 0x1234);
    EXPECT_EQ(dns.num_queries, 1);
    EXPECT_EQ(dns.num_answers, 2);
    EXPECT_EQ(dns.rsp_type, 1);
    ASSERT_EQ(dns.num_addresses, 2);
    EXPECT_EQ(dns.is_ipv6[0], 1);
    EXPECT_EQ(dns.ttls[0], 300u);
    EXPECT_EQ(dns.is_ipv6[1], 0);
    EXPECT_EQ(std::memcmp(dns.addresses[1], "\xC0\x00\x02\x07", 4), 0);
    EXPECT_STREQ(conversation.flow()->host_name, "www.example.test");
    EXPECT_TRUE(has_risk(conversation.flow(), QUON_MINOR_ISSUES));
    EXPECT_EQ(risk_note(conversation.flow(), QUON_MINOR_ISSUES), "DNS Record with zero TTL");
    EXPECT_EQ(quon_flow_response_code(conversation.flow()), 0);
}

TEST(DnsExchange, AnswerlessResponseKeepsWaiting) {
    zolt_test::ModulePtr module = module_with();
    Conversation conversation(module.get(), {});
    conversation.send(Side::client, query("a.test"));
    conversation.send(Side::server, DnsMessage(0x1234, response_flags).question("a.test", 1).build());
    EXPECT_EQ(conversation.flow()->extra_dissection, quon_search_dns_again);
    conversation.send(Side::server, DnsMessage(0x1234, response_flags)
                                        .question("a.test", 1)
                                        .a("a.test", "192.0.2.1", 9)
                                        .build());
    EXPECT_EQ(conversation.flow()->extra_dissection, nullptr);
}

TEST(DnsExchange, NineAddressesKeepEight) {
    zolt_test::ModulePtr module = module_with([](quon_module *m) {
        quon_set_config(m, nullptr, "dpi.address_cache_size", "64");
        quon_set_config(m, nullptr, "hostname_dns_check", "1");
    });
    Conversation conversation(module.get(), {});
    DnsMessage response(0x1234, response_flags);
    response.question("many.test", 1);
    for (int i = 1; i <= 9; i++)
        response.a("many.test", ("192.0.2." + std::to_string(i)).c_str(), 100 + i);
    response.opt(1232);
    conversation.send(Side::client, query("many.test"));
    conversation.send(Side::server, response.build());
    const quon_dns_metadata &dns = conversation.dns();
    ASSERT_EQ(dns.num_addresses, 8);
    EXPECT_EQ(dns.addresses[7][3], 8);
    EXPECT_EQ(dns.ttls[7], 108u);
    EXPECT_EQ(dns.edns_udp_size, 1232);

    quon_ip_address eighth{};
    eighth.ipv4 = inet_addr("192.0.2.8");
    quon_ip_address ninth{};
    ninth.ipv4 = inet_addr("192.0.2.9");
    const quon_addrcache_entry *cached = quon_lookup_address_name(module.get(), eighth);
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(quon_lookup_address_name(module.get(), ninth), nullptr);
    EXPECT_EQ(quon_dns_seen_check(module.get(), eighth.bytes, "many.test"), 1);
    EXPECT_EQ(quon_dns_seen_check(module.get(), ninth.bytes, "many.test"), 0);
}

TEST(DnsExchange, PtrAnswerKeepsItsTarget) {
    zolt_test::ModulePtr module = module_with();
    Conversation conversation(module.get(), {});
    conversation.send(Side::client, query("7.2.0.192.in-addr.arpa", 12));
    conversation.send(Side::server,
                      DnsMessage(0x1234, response_flags)
                          .question("7.2.0.192.in-addr.arpa", 12)
                          .record(DnsMessage::answer, DnsMessage::name("7.2.0.192.in-addr.arpa"),
                                  12, 1, 60, DnsMessage::name("Host.Example.test"))
                          .build());
    EXPECT_STREQ(conversation.dns().ptr_name, "host.example.test");
    EXPECT_EQ(conversation.dns().rsp_type, 12);
}

// ---- risks ---------------------------------------------------------------------

struct RiskCase {
    const char *name;
    Endpoints at;
    Bytes response; // after a query for the same name
    uint32_t risk;
    std::string note; // "" : the risk is not raised
};

Bytes cut(Bytes bytes, size_t drop) {
    bytes.resize(bytes.size() - drop);
    return bytes;
}

Bytes answer_for(std::string_view name, uint16_t flags = response_flags) {
    return DnsMessage(0x1234, flags).question(name, 1).a(name, "192.0.2.1", 60).build();
}

Bytes large_answer(std::optional<uint16_t> edns) {
    DnsMessage message(0x1234, response_flags);
    message.question("big.test", 16);
    message.record(DnsMessage::answer, DnsMessage::name("big.test"), 16, 1, 60,
                   Bytes(560, 'x'));
    if (edns)
        message.opt(*edns);
    return message.build();
}

const std::string label49(49, 'a');
const std::string label48(48, 'a');

const RiskCase risk_cases[] = {
    {"nxdomain", {}, DnsMessage(0x1234, 0x8183).question("no.test", 1).build(),
     QUON_ERROR_CODE_DETECTED, "DNS Error Code NXDOMAIN"},
    {"reply_code_12", {}, DnsMessage(0x1234, 0x818C).question("no.test", 1).build(),
     QUON_ERROR_CODE_DETECTED, "DNS Error Code 12"},
    {"obsolete_type", {},
     DnsMessage(0x1234, response_flags)
         .question("old.test", 13)
         .record(DnsMessage::answer, DnsMessage::name("old.test"), 13, 1, 60, bytes_of("\x03x86\x05linux"))
         .build(),
     QUON_DNS_SUSPICIOUS_TRAFFIC, "Obsolete DNS record type: 13"},
    {"long_first_label", {}, answer_for(label49 + ".example.test"), QUON_DNS_SUSPICIOUS_TRAFFIC,
     "Long DNS host name"},
    {"first_label_of_48", {}, answer_for(label48 + ".example.test"), QUON_DNS_SUSPICIOUS_TRAFFIC, ""},
    {"long_label_on_mdns", {"10.0.0.1", "224.0.0.251", 5353, 5353},
     answer_for(label49 + ".local", 0x8400), QUON_DNS_SUSPICIOUS_TRAFFIC, ""},
    {"long_label_exempt_zone", {}, answer_for(label49 + "._email.dq.spamhaus.net"),
     QUON_DNS_SUSPICIOUS_TRAFFIC, ""},
    {"long_label_lookalike_zone", {}, answer_for(label49 + ".notspamhaus.net"),
     QUON_DNS_SUSPICIOUS_TRAFFIC, "Long DNS host name"},
    {"long_reverse_name", {}, answer_for(label49 + ".in-addr.arpa"), QUON_DNS_SUSPICIOUS_TRAFFIC, ""},
    {"invalid_printable", {}, answer_for("bad!name.test"), QUON_INVALID_CHARACTERS,
     "Invalid printable char(s) [!] detected in domain name"},
    {"invalid_non_printable", {},
     DnsMessage(0x1234, response_flags).question_raw({3, 'a', 0x07, 'b', 0}, 1).build(),
     QUON_INVALID_CHARACTERS, "Invalid non printable char(s) [0x07] detected in domain name"},
    {"large_without_edns", {}, large_answer(std::nullopt), QUON_DNS_LARGE_PACKET, "606 Bytes DNS Packet"},
    {"large_with_edns_4096", {}, large_answer(4096), QUON_DNS_LARGE_PACKET, ""},
    {"large_with_edns_512", {}, large_answer(512), QUON_DNS_LARGE_PACKET, "617 Bytes DNS Packet"},
    {"long_question_name", {},
     DnsMessage(0x1234, response_flags)
         .question(std::string(62, 'a') + "." + std::string(62, 'b') + "." + std::string(62, 'c') +
                       "." + std::string(62, 'd') + ".test",
                   1)
         .build(),
     QUON_MALFORMED_PACKET, "Invalid DNS Query Lenght"},
    {"question_past_the_end", {},
     cut(DnsMessage(0x1234, response_flags).question("cut.test", 1).build(), 2),
     QUON_MALFORMED_PACKET, "Invalid DNS Query Lenght"},
};

class DnsRisk : public testing::TestWithParam<RiskCase> {};

TEST_P(DnsRisk, RaisedWithItsNote) {
    const RiskCase &c = GetParam();
    zolt_test::ModulePtr module = module_with();
    Conversation conversation(module.get(), c.at);
    // A valid query first so that the response reaches the extra
    // dissection, as on the wire.
    conversation.send(Side::client, query("first.test"));
    conversation.send(Side::server, c.response);
    if (c.note.empty()) {
        EXPECT_FALSE(has_risk(conversation.flow(), c.risk)) << risk_note(conversation.flow(), c.risk);
    } else {
        EXPECT_TRUE(has_risk(conversation.flow(), c.risk));
        EXPECT_EQ(risk_note(conversation.flow(), c.risk), c.note);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DnsRisk, testing::ValuesIn(risk_cases),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(DnsRisk, LongNameOnFirstPacketOfMdnsAndDns) {
    for (const uint16_t port : {uint16_t{53}, uint16_t{5353}}) {
        zolt_test::ModulePtr module = module_with();
        Endpoints at = on_port(port, port);
        at.server = port == 5353 ? "224.0.0.251" : "10.0.0.53";
        Conversation conversation(module.get(), at);
        conversation.send(Side::client, query(label49 + ".example.test"));
        EXPECT_EQ(has_risk(conversation.flow(), QUON_DNS_SUSPICIOUS_TRAFFIC), port == 53) << port;
    }
}

TEST(DnsRisk, FragmentedResponse) {
    zolt_test::ModulePtr module = module_with();
    Conversation conversation(module.get(), {});
    conversation.send(Side::client, query("frag.test"));
    conversation.send(Side::server, answer_for("frag.test"), 0, true);
    EXPECT_TRUE(has_risk(conversation.flow(), QUON_DNS_FRAGMENTED));
}

TEST(DnsRisk, DgaNameWithoutErrorIsRisky) {
    zolt_test::ModulePtr module = module_with();
    Conversation conversation(module.get(), {});
    conversation.send(Side::client, query("x.test"));
    quon_raise_risk(module.get(), conversation.flow(), QUON_SUSPICIOUS_DGA_DOMAIN, "x.test");
    conversation.send(Side::server, answer_for("x.test"));
    EXPECT_EQ(risk_note(conversation.flow(), QUON_RISKY_DOMAIN), "DGA Name Query with no Error Code");
}

TEST(DnsRisk, HeaderErrorInExtraDissectionIsMalformed) {
    zolt_test::ModulePtr module = module_with();
    Conversation conversation(module.get(), {});
    conversation.send(Side::client, query("x.test"));
    conversation.send(Side::server, Bytes{0x12, 0x34, 0x81});
    EXPECT_EQ(risk_note(conversation.flow(), QUON_MALFORMED_PACKET), "Invalid DNS Header");
    EXPECT_EQ(conversation.flow()->app_protocol, QUON_PROTO_DNS);
}

// ---- records that run past the message -------------------------------------------

struct OverrunCase {
    const char *name;
    Bytes response;
    uint8_t addresses; // stored
    uint16_t edns_size;
};

const OverrunCase overrun_cases[] = {
    {"answer_data_past_end",
     DnsMessage(0x1234, response_flags)
         .question("a.test", 1)
         .record(DnsMessage::answer, DnsMessage::name("a.test"), 1, 1, 60, {192, 0, 2, 1}, 400)
         .build(),
     0, 0},
    {"answer_name_past_end",
     DnsMessage(0x1234, response_flags).question("a.test", 1).counts(1, 1, 0, 0).tail({30, 'a', 'b'}).build(),
     0, 0},
    {"answer_fixed_part_cut",
     cut(DnsMessage(0x1234, response_flags).question("a.test", 1).a("a.test", "192.0.2.1", 5).build(), 8),
     0, 0},
    {"second_answer_past_end",
     DnsMessage(0x1234, response_flags)
         .question("a.test", 1)
         .a("a.test", "192.0.2.1", 5)
         .record(DnsMessage::answer, {0xC0, 0x0C}, 1, 1, 60, {192, 0, 2, 2}, 9000)
         .opt(4096)
         .build(),
     1, 0},
    {"opt_after_answers",
     DnsMessage(0x1234, response_flags).question("a.test", 1).a("a.test", "192.0.2.1", 5).opt(4096).build(),
     1, 4096},
    {"opt_data_past_end",
     DnsMessage(0x1234, response_flags)
         .question("a.test", 1)
         .record(DnsMessage::additional, {0}, 41, 1400, 0, {0, 3, 0, 9, 'g', 'p'}, 300)
         .build(),
     0, 1400},
    {"authority_data_past_end_skips_fixed_part",
     DnsMessage(0x1234, response_flags)
         .question("a.test", 1)
         .record(DnsMessage::authority, {0}, 2, 1, 60, {}, 2000)
         .opt(2048)
         .build(),
     0, 2048},
    {"additional_count_beyond_records",
     DnsMessage(0x1234, response_flags).question("a.test", 1).opt(1024).counts(1, 0, 0, 5).build(), 0,
     1024},
};

class DnsOverrun : public testing::TestWithParam<OverrunCase> {};

TEST_P(DnsOverrun, StopsAtTheEnd) {
    const OverrunCase &c = GetParam();
    zolt_test::ModulePtr module = module_with();
    Conversation conversation(module.get(), {});
    conversation.send(Side::client, query("a.test"));
    conversation.send(Side::server, c.response);
    EXPECT_EQ(conversation.flow()->app_protocol, QUON_PROTO_DNS);
    EXPECT_EQ(conversation.dns().num_addresses, c.addresses);
    EXPECT_EQ(conversation.dns().edns_udp_size, c.edns_size);
}

INSTANTIATE_TEST_SUITE_P(Table, DnsOverrun, testing::ValuesIn(overrun_cases),
                         [](const auto &row) { return std::string(row.param.name); });

// ---- EDNS ------------------------------------------------------------------------

struct NsidCase {
    const char *name;
    Bytes options;
    std::string site;
};

Bytes nsid(std::string_view text, std::optional<uint16_t> length = std::nullopt) {
    Bytes out = {0, 3};
    DnsMessage::put16(out, length.value_or(static_cast<uint16_t>(text.size())));
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

const NsidCase nsid_cases[] = {
    {"site_code", nsid("gpdns-xyz"), "xyz"},
    {"short_site_code", nsid("gpdns-a"), "a"},
    {"prefix_only", nsid("gpdns-"), ""},
    {"other_resolver", nsid("resolver-7"), ""},
    {"after_another_option", with_tail({0, 10, 0, 2, 1, 2}, nsid("gpdns-lhr")), "lhr"},
    {"length_past_option_data", nsid("gpdns-xyz", 20), ""},
};

class DnsNsid : public testing::TestWithParam<NsidCase> {};

TEST_P(DnsNsid, KeepsThePublicResolversSite) {
    const NsidCase &c = GetParam();
    zolt_test::ModulePtr module = module_with();
    Conversation conversation(module.get(), {});
    conversation.send(Side::client, query("a.test"));
    conversation.send(Side::server, DnsMessage(0x1234, response_flags)
                                        .question("a.test", 1)
                                        .a("a.test", "192.0.2.1", 5)
                                        .opt(512, c.options)
                                        .build());
    const quon_dns_metadata &dns = conversation.dns();
    EXPECT_EQ(std::string(dns.resolver_site, strnlen(dns.resolver_site, 3)), c.site);
}

INSTANTIATE_TEST_SUITE_P(Table, DnsNsid, testing::ValuesIn(nsid_cases),
                         [](const auto &row) { return std::string(row.param.name); });

// ---- DNS over TCP -----------------------------------------------------------------

Endpoints over_tcp() {
    Endpoints at;
    at.tcp = true;
    return at;
}

TEST(DnsTcp, MessageSplitOverThreeSegments) {
    zolt_test::ModulePtr module = module_with();
    Conversation conversation(module.get(), over_tcp());
    conversation.handshake();
    conversation.send(Side::client, DnsMessage(0x4242).question("tcp.test", 1).build_tcp());
    ASSERT_EQ(conversation.flow()->app_protocol, QUON_PROTO_DNS);

    const Bytes response = DnsMessage(0x4242, response_flags)
                               .question("tcp.test", 1)
                               .a("tcp.test", "192.0.2.44", 30)
                               .build_tcp();
    conversation.send(Side::server, Bytes(response.begin(), response.begin() + 1));
    conversation.send(Side::server, Bytes(response.begin() + 1, response.begin() + 20));
    EXPECT_TRUE(conversation.dns().is_query);
    EXPECT_EQ(conversation.dns().num_addresses, 0);
    conversation.send(Side::server, Bytes(response.begin() + 20, response.end()));
    EXPECT_FALSE(conversation.dns().is_query);
    EXPECT_EQ(conversation.dns().num_addresses, 1);
    EXPECT_EQ(conversation.dns().transaction_id, 0x4242);
    EXPECT_EQ(conversation.flow()->extra_dissection, nullptr);
    ASSERT_NE(conversation.flow()->dns_tcp_reassembly, nullptr);
    EXPECT_EQ(conversation.flow()->dns_tcp_reassembly->by_direction[0].data, nullptr);
    EXPECT_EQ(conversation.flow()->dns_tcp_reassembly->by_direction[1].data, nullptr);
}

TEST(DnsTcp, TwoMessagesInOneSegment) {
    zolt_test::ModulePtr module = module_with();
    Conversation conversation(module.get(), over_tcp());
    conversation.handshake();
    Bytes both = DnsMessage(1).question("one.test", 1).build_tcp();
    DnsMessage::append(both, DnsMessage(2).question("two.test", 28).build_tcp());
    conversation.send(Side::client, both);
    EXPECT_EQ(conversation.flow()->app_protocol, QUON_PROTO_DNS);
    EXPECT_EQ(conversation.dns().transaction_id, 2);
    EXPECT_EQ(conversation.dns().query_type, 1);
    EXPECT_STREQ(conversation.flow()->host_name, "two.test");
}

TEST(DnsTcp, LengthPrefixOf11Excludes) {
    zolt_test::ModulePtr module = module_with();
    Conversation conversation(module.get(), over_tcp());
    conversation.handshake();
    Bytes payload = {0, 11};
    payload.resize(13, 0);
    conversation.send(Side::client, payload);
    EXPECT_EQ(conversation.flow()->app_protocol, 0);
    EXPECT_TRUE(conversation.excluded(QUON_PROTO_DNS));
}

TEST(DnsTcp, LengthPrefixOf11DropsTheHeldBytes) {
    zolt_test::ModulePtr module = module_with();
    Conversation conversation(module.get(), over_tcp());
    conversation.handshake();
    conversation.send(Side::client, DnsMessage(1).question("held.test", 1).build_tcp());
    const Bytes response = DnsMessage(1, response_flags).question("held.test", 1).build_tcp();
    // The server's first piece is only a prefix of 11 and a byte: held,
    // then found invalid when the next piece completes the prefix.
    conversation.send(Side::server, Bytes{0});
    ASSERT_NE(conversation.flow()->dns_tcp_reassembly, nullptr);
    EXPECT_EQ(conversation.flow()->dns_tcp_reassembly->by_direction[1].length +
                  conversation.flow()->dns_tcp_reassembly->by_direction[0].length,
              1u);
    conversation.send(Side::server, Bytes{11, 0, 0});
    EXPECT_EQ(conversation.flow()->dns_tcp_reassembly->by_direction[0].data, nullptr);
    EXPECT_EQ(conversation.flow()->dns_tcp_reassembly->by_direction[1].data, nullptr);
    // The real response that follows is read on its own.
    conversation.send(Side::server, response);
    EXPECT_FALSE(conversation.dns().is_query);
}

// ---- the custom port -----------------------------------------------------------------

struct CustomPortCase {
    const char *name;
    int custom_port;
    bool udp_state_taken;
    const char *server;
    bool tcp;
    bool is_dns;
};

const CustomPortCase custom_port_cases[] = {
    {"none_by_default", -1, false, "10.0.0.53", false, false},
    {"that_port", 5300, false, "10.0.0.53", false, true},
    {"that_port_over_tcp", 5300, false, "10.0.0.53", true, true},
    {"another_port", 5301, false, "10.0.0.53", false, false},
    {"zero_any_udp_flow", 0, false, "10.0.0.53", false, true},
    {"zero_not_with_another_dissectors_state", 0, true, "10.0.0.53", false, false},
    {"zero_not_to_broadcast", 0, false, "10.0.0.255", false, false},
    {"zero_not_to_multicast", 0, false, "239.1.2.3", false, false},
    {"zero_not_tcp", 0, false, "10.0.0.53", true, false},
};

class DnsCustomPort : public testing::TestWithParam<CustomPortCase> {};

TEST_P(DnsCustomPort, DecidesOtherPorts) {
    const CustomPortCase &c = GetParam();
    zolt_test::ModulePtr module = module_with([&c](quon_module *m) {
        quon_set_config(m, "dns", "custom_port", std::to_string(c.custom_port).c_str());
    });
    Endpoints at = on_port(5300);
    at.server = c.server;
    at.tcp = c.tcp;
    Conversation conversation(module.get(), at);
    if (c.tcp)
        conversation.handshake();
    if (c.udp_state_taken)
        conversation.flow()->l4.udp.dissector_marks |= quon_udp_state_in_use;
    const Bytes message = DnsMessage(7).question("custom.test", 1).build();
    conversation.send(Side::client, c.tcp ? DnsMessage(7).question("custom.test", 1).build_tcp() : message);
    EXPECT_EQ(conversation.flow()->app_protocol == QUON_PROTO_DNS, c.is_dns);
    EXPECT_EQ(conversation.excluded(QUON_PROTO_DNS), !c.is_dns);
}

INSTANTIATE_TEST_SUITE_P(Table, DnsCustomPort, testing::ValuesIn(custom_port_cases),
                         [](const auto &row) { return std::string(row.param.name); });

// ---- knobs ---------------------------------------------------------------------------

TEST(DnsKnobs, ProcessResponseOffClassifiesOnTheQueryOnly) {
    zolt_test::ModulePtr module =
        module_with([](quon_module *m) { quon_set_config(m, "dns", "process_response", "0"); });
    Conversation conversation(module.get(), {});
    conversation.send(Side::client, query("a.test"));
    EXPECT_EQ(conversation.flow()->app_protocol, QUON_PROTO_DNS);
    EXPECT_EQ(conversation.flow()->extra_dissection, nullptr);
}

TEST(DnsKnobs, LlmnrInstallsNoExtraDissection) {
    zolt_test::ModulePtr module = module_with();
    Conversation conversation(module.get(), {"10.0.0.1", "224.0.0.252", 40000, 5355});
    conversation.send(Side::client, query("host"));
    EXPECT_EQ(conversation.flow()->app_protocol, QUON_PROTO_LLMNR);
    EXPECT_EQ(conversation.flow()->extra_dissection, nullptr);
}

// ---- the first-packet cache ----------------------------------------------------------

TEST(DnsFirstPacketCache, KeyIsTheServerAddress) {
    zolt_test::FlowPtr flow = zolt_test::new_flow();
    flow->server_address.ipv4 = inet_addr("192.0.2.7");
    EXPECT_EQ(quon_build_fpc_dns_key(flow.get()), inet_addr("192.0.2.7"));
    flow->is_ipv6 = 1;
    inet_pton(AF_INET6, "2001:db8::7", flow->server_address.bytes);
    EXPECT_EQ(quon_build_fpc_dns_key(flow.get()),
              quon_mult31_hash(flow->server_address.bytes, 16));
}

// A name of the built-in host lists resolves; a connection to the address
// is then classified from the cache on its first packet. Needs host-name
// matching; without it there is nothing to remember.
TEST(DnsFirstPacketCache, LaterConnectionClassifiedOnItsFirstPacket) {
    zolt_test::ModulePtr module = module_with();
    quon_host_match match{};
    zolt_test::FlowPtr probe = zolt_test::new_flow();
    if (quon_match_host_name(module.get(), probe.get(), "www.github.com", 14, &match,
                             QUON_PROTO_DNS, false) != QUON_PROTO_GITHUB)
        GTEST_SKIP() << "host-name matching finds nothing in this build";

    Conversation resolution(module.get(), {});
    resolution.send(Side::client, query("www.github.com"));
    DnsMessage answer(0x1234, response_flags);
    answer.question("www.github.com", 1);
    for (int i = 1; i <= 9; i++)
        answer.a("www.github.com", ("198.51.100." + std::to_string(i)).c_str(), 60);
    answer.opt(1232);
    resolution.send(Side::server, answer.build());
    EXPECT_EQ(resolution.dns().num_addresses, 8);

    // The ninth address, which is not stored, still feeds the cache.
    Endpoints web;
    web.server = "198.51.100.9";
    web.server_port = 443;
    web.tcp = true;
    Conversation connection(module.get(), web);
    auto syn = PacketBuilder::ipv4(web.client, web.server).tcp(web.client_port, 443).flags(zolt_test::tcp_syn).build();
    connection.feed(syn);
    EXPECT_EQ(connection.flow()->fpc.app, QUON_PROTO_GITHUB);
    EXPECT_EQ(connection.flow()->fpc_confidence, QUON_FPC_DNS);
}

// ---- the "dns" block and the reply code -------------------------------------------------

std::string flow_json(quon_module *module, quon_flow *flow) {
    quon_serializer serializer;
    EXPECT_EQ(quon_serializer_init(&serializer, QUON_FORMAT_JSON), 0);
    quon_classification classification{};
    classification.app = flow->app_protocol;
    classification.master = flow->master_protocol;
    EXPECT_EQ(quon_serialize_classification(module, flow, &serializer, classification), 0);
    uint32_t length = 0;
    const char *text = quon_serializer_buffer(&serializer, &length);
    std::string json(text, length);
    quon_serializer_destroy(&serializer);
    return json;
}

TEST(DnsExport, BlockWithAddressesAndReplyCode) {
    zolt_test::ModulePtr module = module_with();
    Conversation conversation(module.get(), {});
    conversation.send(Side::client, query("www.example.test"));
    conversation.send(Side::server, DnsMessage(0x1234, 0x8183)
                                        .question("www.example.test", 1)
                                        .a("www.example.test", "192.0.2.1", 300)
                                        .aaaa("www.example.test", "2001:db8::1", 60)
                                        .build());
    const std::string json = flow_json(module.get(), conversation.flow());
    EXPECT_NE(json.find("\"dns\": {\"num_queries\":1,\"num_answers\":2,\"reply_code\":3,"
                        "\"query_type\":1,\"rsp_type\":28,\"rsp_addr\": "
                        "[\"192.0.2.1,ttl=300\",\"2001:db8::1,ttl=60\"]}"),
              std::string::npos)
        << json;
    EXPECT_EQ(quon_flow_response_code(conversation.flow()), 3);
}

TEST(DnsExport, MdnsBlockIsEmptyAndLlmnrHasNone) {
    zolt_test::ModulePtr module = module_with();
    Conversation mdns(module.get(), {"10.0.0.1", "224.0.0.251", 5353, 5353});
    mdns.send(Side::client, query("printer.local"));
    const std::string mdns_json = flow_json(module.get(), mdns.flow());
    EXPECT_NE(mdns_json.find("\"mdns\": {}"), std::string::npos) << mdns_json;
    EXPECT_EQ(mdns_json.find("\"dns\""), std::string::npos);

    Conversation llmnr(module.get(), {"10.0.0.1", "224.0.0.252", 40000, 5355});
    llmnr.send(Side::client, query("host"));
    const std::string llmnr_json = flow_json(module.get(), llmnr.flow());
    EXPECT_EQ(llmnr_json.find("dns\""), std::string::npos) << llmnr_json;
}

// ---- DNSCrypt and the secure-DNS service ------------------------------------------------

struct WrapperCase {
    const char *name;
    Endpoints at;
    std::vector<std::pair<Side, Bytes>> packets;
    uint16_t expected; // 0: not classified by these dissectors
};

Bytes dnscrypt_answer() {
    Bytes out = bytes_of("r6fnvWj8");
    out.resize(64, 0x5A);
    return out;
}

Bytes securedns_query() {
    // A DNS query for "2.securedns.<vendor>" whose additional count ends in 0.
    Bytes out = DnsMessage(0x0203, 0x0100).question("2.securedns.avast.test", 16).build();
    out.resize(std::max<size_t>(out.size(), 34), 0);
    return out;
}

const WrapperCase wrapper_cases[] = {
    {"dnscrypt_certificate_query", on_port(443),
     {{Side::client, DnsMessage(9).question("2.dnscrypt-cert.example.test", 16).build()}},
     QUON_PROTO_DNSCRYPT},
    {"dnscrypt_certificate_query_upper_case", on_port(443),
     {{Side::client, DnsMessage(9).question("2.DNSCRYPT-cert.example.test", 16).build()}},
     QUON_PROTO_DNSCRYPT},
    {"dnscrypt_resolver_answer", on_port(443),
     {{Side::client, Bytes(80, 0x33)}, {Side::server, dnscrypt_answer()}}, QUON_PROTO_DNSCRYPT},
    {"dnscrypt_magic_too_short", on_port(443),
     {{Side::client, Bytes(80, 0x33)}, {Side::server, Bytes(bytes_of("r6fnvWj8"))}}, 0},
    {"securedns_query", on_port(5300), {{Side::client, securedns_query()}}, QUON_PROTO_AVASTSECUREDNS},
};

class DnsWrappers : public testing::TestWithParam<WrapperCase> {};

TEST_P(DnsWrappers, Recognised) {
    const WrapperCase &c = GetParam();
    zolt_test::ModulePtr module = module_with();
    Conversation conversation(module.get(), c.at);
    for (const auto &[side, payload] : c.packets)
        conversation.send(side, payload);
    if (c.expected != 0) {
        EXPECT_EQ(conversation.flow()->app_protocol, c.expected);
    } else {
        EXPECT_NE(conversation.flow()->app_protocol, QUON_PROTO_DNSCRYPT);
        EXPECT_TRUE(conversation.excluded(QUON_PROTO_DNSCRYPT));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DnsWrappers, testing::ValuesIn(wrapper_cases),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(DnsWrappers, SecureDnsOnlyOnTheFirstPacket) {
    zolt_test::ModulePtr module = module_with();
    Conversation conversation(module.get(), on_port(5300));
    conversation.send(Side::client, Bytes(40, 0));
    EXPECT_TRUE(conversation.excluded(QUON_PROTO_AVASTSECUREDNS));
}

} // namespace
