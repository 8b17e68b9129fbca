// The hello parser on crafted ClientHello and ServerHello messages: the
// published JA4 and JA3S examples, a table of hellos that the captured
// peers never send, and the parts that need the whole engine (server-name
// sub-classification, block shortening, fingerprint rules at the end of
// dissection, the fingerprint export).

#include "quon/core/module.h"
#include "quon/protocols/tls.h"
#include "tls_flow.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using zolt_test::Bytes;
using zolt_test::Side;

// ---- building hellos --------------------------------------------------------

void put16(Bytes &out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8 & 0xFF));
    out.push_back(static_cast<uint8_t>(value & 0xFF));
}

Bytes list16(const std::vector<uint16_t> &values, int length_bytes = 2) {
    Bytes out;
    const size_t bytes = values.size() * 2;
    if (length_bytes == 2)
        put16(out, static_cast<uint32_t>(bytes));
    else if (length_bytes == 1)
        out.push_back(static_cast<uint8_t>(bytes));
    for (uint16_t value : values)
        put16(out, value);
    return out;
}

struct Extension {
    uint16_t type;
    Bytes data;
};

Extension sni(const std::string &name) {
    Bytes data;
    put16(data, static_cast<uint32_t>(name.size() + 3));
    data.push_back(0);
    put16(data, static_cast<uint32_t>(name.size()));
    data.insert(data.end(), name.begin(), name.end());
    return {0, data};
}

Extension alpn(const std::vector<std::string> &names) {
    Bytes names_bytes;
    for (const std::string &name : names) {
        names_bytes.push_back(static_cast<uint8_t>(name.size()));
        names_bytes.insert(names_bytes.end(), name.begin(), name.end());
    }
    Bytes data;
    put16(data, static_cast<uint32_t>(names_bytes.size()));
    data.insert(data.end(), names_bytes.begin(), names_bytes.end());
    return {16, data};
}

Extension versions(const std::vector<uint16_t> &values) { return {43, list16(values, 1)}; }
Extension groups(const std::vector<uint16_t> &values) { return {10, list16(values)}; }
Extension signatures(const std::vector<uint16_t> &values) { return {13, list16(values)}; }
Extension padding(size_t length) { return {21, Bytes(length, 0)}; }
Extension empty(uint16_t type) { return {type, {}}; }

// A client key share with one 32-byte key per group.
Extension client_key_share(const std::vector<uint16_t> &key_groups) {
    Bytes entries;
    for (uint16_t group : key_groups) {
        put16(entries, group);
        put16(entries, 32);
        entries.insert(entries.end(), 32, 0x42);
    }
    Bytes data;
    put16(data, static_cast<uint32_t>(entries.size()));
    data.insert(data.end(), entries.begin(), entries.end());
    return {51, data};
}

struct Hello {
    uint8_t type = 1;
    uint16_t version = 0x0303;
    bool dtls = false;
    Bytes cookie;
    std::vector<uint16_t> ciphers = {0x1301, 0xC02F};
    std::vector<Extension> extensions;
    bool without_extensions = false;
    // Data bytes that the last extension's length claims beyond its data
    // (and the extensions length counts), cut off at the message's end.
    uint16_t missing_data = 0;

    Bytes message() const {
        Bytes body;
        put16(body, version);
        body.insert(body.end(), 32, 0x5A);
        body.push_back(0); // no session id
        if (type == 1) {
            if (dtls) {
                body.push_back(static_cast<uint8_t>(cookie.size()));
                body.insert(body.end(), cookie.begin(), cookie.end());
            }
            Bytes suites = list16(ciphers);
            body.insert(body.end(), suites.begin(), suites.end());
            body.insert(body.end(), {1, 0});
        } else {
            put16(body, ciphers.at(0));
            body.push_back(0);
        }
        if (!without_extensions) {
            Bytes all;
            for (const Extension &extension : extensions) {
                const bool last = &extension == &extensions.back();
                put16(all, extension.type);
                put16(all, static_cast<uint32_t>(extension.data.size() +
                                                 (last ? missing_data : 0)));
                all.insert(all.end(), extension.data.begin(), extension.data.end());
            }
            put16(body, static_cast<uint32_t>(all.size() + missing_data));
            body.insert(body.end(), all.begin(), all.end());
        }
        Bytes out = {type, 0, static_cast<uint8_t>(body.size() >> 8),
                     static_cast<uint8_t>(body.size() & 0xFF)};
        if (dtls) {
            // message sequence 0, fragment offset 0, fragment length = length
            out.insert(out.end(), {0, 0, 0, 0, 0, 0, static_cast<uint8_t>(body.size() >> 8),
                                   static_cast<uint8_t>(body.size() & 0xFF)});
        }
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }
};

// ---- running the parser alone ----------------------------------------------

// The parser on one handshake message of a TCP (port 443) or UDP flow
// 10.0.0.1 -> 10.0.0.2, with the module's packet view pointing at it.
class HelloParse {
public:
    explicit HelloParse(uint8_t transport = 6) : transport_(transport) {
        module_ = quon_create_module(nullptr);
        flow_ = static_cast<quon_flow *>(std::calloc(1, quon_flow_size()));
    }
    ~HelloParse() {
        quon_release_flow_data(flow_);
        std::free(flow_);
        quon_destroy_module(module_);
    }
    HelloParse(const HelloParse &) = delete;
    HelloParse &operator=(const HelloParse &) = delete;

    void set(const char *protocol, const char *parameter, const char *value) {
        ASSERT_EQ(quon_set_config(module_, protocol, parameter, value), 0) << parameter;
    }

    void parse(const Bytes &message, uint32_t quic_version = 0) {
        if (!(module_->flags & QUON_MODULE_FINALIZED)) {
            ASSERT_EQ(quon_finalize_initialization(module_), 0);
        }
        message_ = message;
        ip_ = {0x45, 0, 0, 0, 0, 0, 0, 0, 64, transport_, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2};
        transport_header_ = Bytes(transport_ == 6 ? 20 : 8, 0);
        transport_header_[0] = 40000 >> 8;
        transport_header_[1] = 40000 & 0xFF;
        transport_header_[2] = 443 >> 8;
        transport_header_[3] = 443 & 0xFF;
        quon_packet_view &view = module_->packet;
        view = {};
        view.ipv4_header = ip_.data();
        (transport_ == 6 ? view.tcp_header : view.udp_header) = transport_header_.data();
        view.payload = message_.data();
        view.payload_length = static_cast<uint16_t>(message_.size());
        flow_->l4_protocol = transport_;
        quon_parse_tls_hello(module_, flow_, quic_version);
    }

    // A fresh flow on the same module.
    void reset() {
        quon_release_flow_data(flow_);
        std::memset(static_cast<void *>(flow_), 0, quon_flow_size());
    }

    quon_module *module() { return module_; }
    quon_flow *flow() { return flow_; }
    const quon_tls_metadata &tls() const {
        return quon_protocol_record_or_none<quon_tls_metadata>(flow_, QUON_PROTOCOL_DATA_TLS);
    }
    std::map<uint32_t, std::string> risks() const {
        std::map<uint32_t, std::string> out;
        for (uint32_t risk = 1; risk < 64; risk++)
            if (quon_has_risk(flow_, risk))
                out[risk] = zolt_test::risk_note(flow_, risk);
        return out;
    }
    const quon_tls_client_hello_data *client_data() const {
        return reinterpret_cast<const quon_tls_client_hello_data *>(tls().client_hello_data);
    }

private:
    uint8_t transport_;
    quon_module *module_;
    quon_flow *flow_;
    Bytes message_;
    Bytes ip_;
    Bytes transport_header_;
};

// The extensions of the published JA4 example, in an order of our own (the
// fingerprint sorts them), with the signature algorithms in theirs.
std::vector<Extension> example_extensions() {
    return {sni("example.org"),
            {0x0005, {1, 0, 0, 0, 0}},
            groups({0x001D, 0x0017, 0x0018}),
            {0x000B, {1, 0}},
            signatures({0x0403, 0x0804, 0x0401, 0x0503, 0x0805, 0x0501, 0x0806, 0x0601}),
            empty(0x0012),
            alpn({"h2", "http/1.1"}),
            padding(10),
            empty(0x0017),
            {0x001B, {2, 0, 2}},
            empty(0x0023),
            versions({0x0304, 0x0303}),
            {0x002D, {1, 1}},
            client_key_share({0x001D}),
            {0x4469, {0, 3, 2, 'h', '2'}},
            {0xFF01, {0}}};
}

const std::vector<uint16_t> example_ciphers = {0x1301, 0x1302, 0x1303, 0xC02B, 0xC02F, 0xC02C,
                                               0xC030, 0xCCA9, 0xCCA8, 0xC013, 0xC014, 0x009C,
                                               0x009D, 0x002F, 0x0035};

TEST(TlsHello, PublishedJa4Example) {
    HelloParse p;
    p.set("tls", "metadata.ja4r_fingerprint", "enable");
    Hello hello;
    hello.ciphers = example_ciphers;
    hello.extensions = example_extensions();
    p.parse(hello.message());
    EXPECT_STREQ(p.tls().ja4, "t13d1516h2_8daaf6152771_e5627efa2ab1");
    ASSERT_NE(p.tls().ja4_raw, nullptr);
    EXPECT_STREQ(p.tls().ja4_raw,
                 "t13d1516h2_002f,0035,009c,009d,1301,1302,1303,c013,c014,c02b,c02c,c02f,c030,"
                 "cca8,cca9_0005,000a,000b,000d,0012,0015,0017,001b,0023,002b,002d,0033,4469,"
                 "ff01_0403,0804,0401,0503,0805,0501,0806,0601");
    // Without padding (21), session ticket (35) and PSK modes (45): 13
    // extensions, and the groups' hash after it.
    EXPECT_STREQ(p.tls().ja4_no_ephemeral, "t13d1513h2_8daaf6152771_8b8af37844ec");
    EXPECT_STREQ(p.tls().tlsfp, "t13d1513h2_8daaf6152771_8b8af37844ec_30e06788707b");
    EXPECT_STREQ(quon_tls_client_fingerprint_text(p.flow()), p.tls().ja4_no_ephemeral);
    EXPECT_STREQ(p.flow()->host_name, "example.org");
    EXPECT_STREQ(p.tls().advertised_alpns, "h2,http/1.1");
    EXPECT_STREQ(p.tls().tls_supported_versions, "TLSv1.3,TLSv1.2");
    EXPECT_TRUE(p.risks().empty());
}

TEST(TlsHello, PublishedJa3sExampleAndServerFingerprint) {
    HelloParse p;
    Hello hello;
    hello.type = 2;
    hello.ciphers = {0xC02F};
    hello.extensions = {{0xFF01, {0}}, sni(""), {0x000B, {1, 0}}, empty(0x0023), alpn({"h2"})};
    hello.extensions[1].data.clear();
    p.parse(hello.message());
    EXPECT_STREQ(p.tls().ja3s, "47decf033ac4c8fc9b952ff41e549679");
    EXPECT_STREQ(quon_tls_ja3s_text(p.flow()), "47decf033ac4c8fc9b952ff41e549679");
    // "t12" "05_h2_c02f_" the five types "_" the point format 0.
    ASSERT_NE(p.flow()->server_fingerprint, nullptr);
    EXPECT_STREQ(p.flow()->server_fingerprint, "edd3c84a5e9b");
    EXPECT_EQ(p.tls().cipher, 0xC02F);
    EXPECT_EQ(p.tls().version, 0x0303);
    EXPECT_STREQ(p.tls().negotiated_alpn, "h2");
}

// ---- the table of crafted client hellos -------------------------------------

struct ClientRow {
    const char *name;
    Hello hello;
    const char *ja4_prefix; // the first ten characters; "" when no JA4 is made
    std::map<uint32_t, std::string> risks;
    uint8_t transport = 6;
    const char *raw = nullptr; // the raw form, when the row checks it
};

Hello client(std::vector<Extension> extensions, std::vector<uint16_t> ciphers = {0x1301, 0xC02F},
             uint16_t version = 0x0303) {
    Hello hello;
    hello.extensions = std::move(extensions);
    hello.ciphers = std::move(ciphers);
    hello.version = version;
    return hello;
}

Hello dtls_client(std::vector<Extension> extensions) {
    Hello hello = client(std::move(extensions), {0x1301}, 0xFEFD);
    hello.dtls = true;
    hello.cookie = Bytes(16, 0xC0);
    return hello;
}

std::vector<uint16_t> many_ciphers(size_t count) {
    std::vector<uint16_t> out;
    for (size_t i = 0; i < count; i++)
        out.push_back(static_cast<uint16_t>(0x0100 + i));
    return out;
}

Hello cut_extension() {
    // The last extension says 100 bytes, 4 are there.
    Hello hello = client({sni("a.example"), alpn({"h2"}), {0x0017, Bytes(4, 0)}});
    hello.missing_data = 96;
    return hello;
}

const std::string sni_note = "SNI should always be present";

std::vector<ClientRow> client_rows() {
    return {
        {"grease_in_every_list",
         client({empty(0x1A1A), sni("a.example"), versions({0x1A1A, 0x0304, 0x0303}),
                 alpn({"h2"}), groups({0x3A3A, 0x001D}), {0xFAFA, {0}}},
                {0x0A0A, 0x1301, 0x1302, 0x1303}),
         "t13d0304h2",
         {}},
        {"no_sni_tls12_with_alpn",
         client({alpn({"h2", "http/1.1"})}),
         "t12i0201h2",
         {{QUON_TLS_MISSING_SNI, sni_note}, {QUON_TLS_ALPN_SNI_MISMATCH, "h2"}}},
        {"ip_literal_sni",
         client({sni("10.1.2.3"), alpn({"h2"})}),
         "t12i0202h2",
         {{QUON_NUMERIC_IP_HOST, "10.1.2.3"}}},
        {"alpn_http11", client({sni("a.example"), alpn({"http/1.1"})}), "t12d0202h1", {}},
        {"no_alpn", client({sni("a.example")}), "t12d020100",
         {{QUON_TLS_NOT_CARRYING_HTTPS, "No ALPN"}}},
        {"no_signature_algorithms",
         client({sni("a.example"), alpn({"h2"}), empty(0x0017)}),
         "t12d0203h2",
         {},
         6,
         "t12d0203h2_1301,c02f_0017"},
        {"empty_extension_text_hashes_empty",
         client({sni("a.example"), alpn({"h2"})}),
         "t12d0202h2",
         {},
         6,
         "t12d0202h2_1301,c02f_"},
        {"invalid_sni_bytes",
         client({sni("bad_name!.example"), alpn({"h2"})}),
         "t12d0202h2",
         {{QUON_INVALID_CHARACTERS, "bad_name!.example"},
          {QUON_POSSIBLE_EXPLOIT, "Invalid chars found in SNI: exploit or misconfiguration?"}}},
        {"extension_53_over_tcp",
         client({sni("a.example"), alpn({"h2"}), {53, {0}}}),
         "t12d0203h2",
         {{QUON_TLS_SUSPICIOUS_EXTENSION, "Extn id 53"}}},
        {"extension_53_in_dtls",
         dtls_client({sni("a.example"), alpn({"h2"}), {53, {0}}}),
         "dd2d0103h2",
         {},
         17},
        {"unknown_extension_id",
         client({sni("a.example"), alpn({"h2"}), {0x1234, {}}}),
         "t12d0203h2",
         {{QUON_TLS_SUSPICIOUS_EXTENSION, "Extn id 4660"}}},
        {"padding_500", client({sni("a.example"), alpn({"h2"}), padding(500)}), "t12d0203h2", {}},
        {"padding_501",
         client({sni("a.example"), alpn({"h2"}), padding(501)}),
         "t12d0203h2",
         {{QUON_OBFUSCATED_TRAFFIC, "Abnormal Client Hello/Padding length"}}},
        {"dtls13_version_code",
         dtls_client({sni("a.example"), alpn({"h2"}), versions({0xFEFC, 0xFEFD})}),
         "dd3d0103h2",
         {},
         17},
        {"over_128_ciphers_no_ja4",
         client({sni("a.example"), alpn({"h2"})}, many_ciphers(129)),
         "",
         {}},
        {"128_ciphers_count_99",
         client({sni("a.example"), alpn({"h2"})}, many_ciphers(128)),
         "t12d9902h2",
         {}},
        {"extension_past_payload",
         cut_extension(),
         "t12d0202h2",
         {{QUON_TLS_SUSPICIOUS_EXTENSION, "Invalid extension len"}}},
        {"obsolete_tls10_without_sni",
         client({}, {0x002F}, 0x0301),
         "t10i010000",
         {{QUON_TLS_OBSOLETE_VERSION, "TLSv1"}}},
        {"obsolete_tls11_without_sni",
         client({alpn({"http/1.1"})}, {0x002F}, 0x0302),
         "t11i0101h1",
         {{QUON_TLS_OBSOLETE_VERSION, "TLSv1.1"},
          {QUON_TLS_MISSING_SNI, sni_note},
          {QUON_TLS_ALPN_SNI_MISMATCH, "http/1.1"}}},
        {"uncommon_alpn",
         client({sni("a.example"), alpn({"h2", "foo"})}),
         "t12d0202h2",
         {{QUON_TLS_UNCOMMON_ALPN, "foo"}}},
        {"no_extensions_field",
         [] {
             Hello hello = client({});
             hello.without_extensions = true;
             return hello;
         }(),
         "t12i020000",
         {{QUON_TLS_NOT_CARRYING_HTTPS, "No ALPN"}, {QUON_TLS_MISSING_SNI, sni_note}}},
    };
}

TEST(TlsHello, ClientHelloTable) {
    for (const ClientRow &row : client_rows()) {
        HelloParse p(row.transport);
        p.set("tls", "metadata.ja4r_fingerprint", "enable");
        p.parse(row.hello.message());
        EXPECT_EQ(std::string(p.tls().ja4).substr(0, 10), row.ja4_prefix) << row.name;
        EXPECT_EQ(std::strlen(p.tls().ja4), row.ja4_prefix[0] ? 36u : 0u) << row.name;
        EXPECT_EQ(p.risks(), row.risks) << row.name;
        if (row.raw) {
            EXPECT_STREQ(p.tls().ja4_raw ? p.tls().ja4_raw : "", row.raw) << row.name;
        }
    }
}

TEST(TlsHello, EmptyExtensionTextWithExtensionsHashesTheEmptyText) {
    HelloParse p;
    p.parse(client({sni("a.example"), alpn({"h2"})}).message());
    EXPECT_EQ(std::string(p.tls().ja4).substr(24), "e3b0c44298fc");
}

TEST(TlsHello, ApplicationsFromTheHello) {
    struct Row {
        const char *name;
        Hello hello;
        uint16_t app;
        bool subclassified;
    };
    const Row rows[] = {
        {"anydesk_alpn", client({sni("a.example"), alpn({"anydesk/6.2.0"})}), QUON_PROTO_ANYDESK,
         true},
        {"libp2p_alpn", client({sni("a.example"), alpn({"libp2p"})}), QUON_PROTO_LIBP2P, true},
        {"yamux_alpn", client({sni("a.example"), alpn({"/yamux/1.0.0"})}), QUON_PROTO_LIBP2P,
         true},
        {"short_anydesk_is_nothing", client({sni("a.example"), alpn({"anydesk/"})}), 0, false},
        {"tor_encrypt_then_mac", client({sni("www.ab3cdefghi.com"), empty(22)}), QUON_PROTO_TOR,
         false},
        {"tor_needs_a_digit", client({sni("www.abcdefghij.com"), empty(22)}), 0, false},
        {"tor_not_with_alpn", client({sni("www.ab3cdefghi.com"), alpn({"h2"}), empty(22)}), 0,
         false},
        {"sni_of_a_known_service", client({sni("www.netflix.com"), alpn({"h2"})}),
         QUON_PROTO_NETFLIX, true},
    };
    for (const Row &row : rows) {
        HelloParse p;
        p.parse(row.hello.message());
        EXPECT_EQ(p.flow()->app_protocol, row.app) << row.name;
        if (row.app) {
            EXPECT_EQ(p.flow()->master_protocol, QUON_PROTO_TLS) << row.name;
        }
        EXPECT_EQ((p.tls().hello_flags & quon_tls_subclassified) != 0, row.subclassified)
            << row.name;
    }
}

TEST(TlsHello, SubclassificationKnobs) {
    struct Row {
        const char *name;
        uint32_t quic_version;
        const char *knob_protocol;
        bool expected;
    };
    for (const Row &row : {Row{"tls_on", 0, nullptr, true}, Row{"tls_off", 0, "tls", false},
                           Row{"quic_on", 1, nullptr, true}, Row{"quic_off", 1, "quic", false},
                           Row{"quic_ignores_tls_knob", 1, "tls", true}}) {
        HelloParse p(row.quic_version ? 17 : 6);
        if (row.knob_protocol)
            p.set(row.knob_protocol, "subclassification", "disable");
        p.parse(client({sni("www.netflix.com"), alpn({"h3"})}).message(), row.quic_version);
        EXPECT_EQ(p.flow()->app_protocol == QUON_PROTO_NETFLIX, row.expected) << row.name;
        if (row.expected) {
            EXPECT_EQ(p.flow()->master_protocol,
                      row.quic_version ? QUON_PROTO_QUIC : QUON_PROTO_TLS)
                << row.name;
        }
        EXPECT_EQ(p.tls().ja4[0], row.quic_version ? 'q' : 't') << row.name;
    }
}

TEST(TlsHello, ListsKeptWithJaData) {
    HelloParse p;
    p.set("tls", "metadata.ja_data", "enable");
    std::vector<uint16_t> long_signatures;
    for (uint16_t i = 0; i < 70; i++)
        long_signatures.push_back(static_cast<uint16_t>(0x0400 + i));
    p.parse(client({sni("a.example"), groups({0x2A2A, 0x001D, 0x0000, 0x0017}), {0x000B, {2, 0, 1}},
                    signatures(long_signatures), versions({0x3A3A, 0x0304}),
                    client_key_share({0x2A2A, 0x001D, 0x1A1A})},
                   {0x1301, 0x0A0A, 0xC02F})
                .message());
    const quon_tls_client_hello_data *data = p.client_data();
    ASSERT_NE(data, nullptr);
    auto values = [](const quon_tls_hello_list &list) {
        return std::vector<uint16_t>(list.values, list.values + list.count);
    };
    EXPECT_EQ(data->version, 0x0303);
    EXPECT_EQ(values(data->ciphers), (std::vector<uint16_t>{0x1301, 0xC02F}));
    EXPECT_EQ(values(data->extensions), (std::vector<uint16_t>{0, 10, 11, 13, 43, 51}));
    EXPECT_EQ(values(data->supported_groups), (std::vector<uint16_t>{0x001D, 0x0000, 0x0017}));
    EXPECT_EQ(values(data->point_formats), (std::vector<uint16_t>{0, 1}));
    // 140 bytes of algorithms: the first 64 (ceil(127 / 2)) are kept.
    EXPECT_EQ(values(data->signature_algorithms),
              std::vector<uint16_t>(long_signatures.begin(), long_signatures.begin() + 64));
    EXPECT_EQ(values(data->supported_versions), (std::vector<uint16_t>{0x3A3A, 0x0304}));
    // Only the GREASE value 0x2A2A is left out of the key shares.
    EXPECT_EQ(values(data->key_share_groups), (std::vector<uint16_t>{0x001D, 0x1A1A}));
    EXPECT_STREQ(p.tls().tls_supported_versions, "GREASE,TLSv1.3");
}

TEST(TlsHello, EncryptedClientHelloIsRecorded) {
    HelloParse p;
    p.parse(client({sni("a.example"), alpn({"h2"}), {0xFE0D, Bytes(8, 1)}}).message());
    EXPECT_EQ(p.tls().encrypted_client_hello, 0xFE0D);
    EXPECT_TRUE(p.risks().empty());
}

TEST(TlsHello, BrowserFlags) {
    const std::vector<uint16_t> family_a = {0x002F, 0x0035, 0x009C, 0x009D, 0xC013, 0xC014,
                                            0xC02B, 0xC02C, 0xC02F, 0xC030, 0xCCA8, 0xCCA9};
    std::vector<uint16_t> family_b = {0x1301, 0x1302, 0x1303, 0x002F, 0x0035, 0x009C, 0x009D,
                                      0xC013, 0xC014, 0xC02F, 0xC030, 0xCCA8, 0xCCA9};
    const std::vector<uint16_t> eight = {0x0403, 0x0804, 0x0401, 0x0503,
                                         0x0805, 0x0501, 0x0806, 0x0601};
    std::vector<uint16_t> eight_repeated = eight;
    eight_repeated.push_back(0x0401);
    std::vector<uint16_t> with_grease = family_a;
    with_grease.insert(with_grease.begin(), 0x0A0A);
    struct Row {
        const char *name;
        std::vector<uint16_t> ciphers;
        std::vector<uint16_t> signature_list;
        uint8_t flags;
    };
    const Row rows[] = {
        {"family_a_eight_signatures", family_a, eight, 0x01},
        {"family_a_with_grease", with_grease, eight, 0x00},
        {"family_b_eight_signatures", family_b, eight, 0x04},
        {"family_b_repeated_signature", family_b, eight_repeated, 0x01},
        {"sha512_rsa_clears_families", family_a, {0x0603, 0x0403}, 0x02},
        {"too_few_signatures", family_b, {0x0403}, 0x00},
    };
    for (const Row &row : rows) {
        HelloParse p;
        p.parse(client({sni("a.example"), signatures(row.signature_list)}, row.ciphers).message());
        EXPECT_EQ(p.tls().browser_flags, row.flags) << row.name;
    }
}

// ---- server hellos ------------------------------------------------------------

Bytes server_key_share(uint16_t group, uint16_t key_length) {
    Bytes data;
    put16(data, group);
    put16(data, key_length);
    data.insert(data.end(), key_length, 0x33);
    return data;
}

TEST(TlsHello, ServerHelloTable) {
    struct Row {
        const char *name;
        std::vector<uint16_t> cipher;
        std::vector<Extension> extensions;
        bool client_seen;
        uint16_t version;
        std::map<uint32_t, std::string> risks;
        const char *negotiated = nullptr;
    };
    const Row rows[] = {
        {"tls13_classic_group",
         {0x1301},
         {{43, {3, 4}}, {51, server_key_share(0x001D, 32)}},
         true,
         0x0304,
         {{QUON_NON_PQC_FLOW, "TLS 1.3 negotiated non-PQ group 0x001D"}}},
        {"tls13_hybrid_group",
         {0x1301},
         {{43, {3, 4}}, {51, server_key_share(0x11EC, 64)}},
         true,
         0x0304,
         {}},
        {"tls13_before_any_client_hello",
         {0x1301},
         {{43, {3, 4}}, {51, server_key_share(0x001D, 32)}},
         false,
         0x0304,
         {}},
        {"key_length_not_the_extension", {0x1301}, {{43, {3, 4}}, {51, {0, 0x1D, 0, 40, 1, 2}}},
         true, 0x0304, {}},
        {"weak_cipher",
         {0x000A},
         {},
         true,
         0x0303,
         {{QUON_TLS_WEAK_CIPHER, "Cipher TLS_RSA_WITH_3DES_EDE_CBC_SHA"}}},
        {"unprintable_alpn",
         {0xC02F},
         {alpn({"h\x01"})},
         true,
         0x0303,
         {{QUON_INVALID_CHARACTERS, "Invalid character 0x01 in ALPN: h?"},
          {QUON_TLS_UNCOMMON_ALPN, "h?"}},
         "h?"},
        {"alpn_past_the_extension",
         {0xC02F},
         {{16, {0, 4, 2, 'h', '2', 9, 'x'}}},
         true,
         0x0303,
         {{QUON_TLS_UNCOMMON_ALPN, "h2"}},
         "h2"},
    };
    for (const Row &row : rows) {
        HelloParse p;
        Hello hello;
        hello.type = 2;
        hello.ciphers = row.cipher;
        hello.extensions = row.extensions;
        if (row.client_seen)
            quon_claim_protocol_record<quon_tls_metadata>(p.flow(), QUON_PROTOCOL_DATA_TLS)
                ->hello_flags = quon_tls_client_hello_seen;
        p.parse(hello.message());
        EXPECT_EQ(p.tls().version, row.version) << row.name;
        EXPECT_EQ(p.risks(), row.risks) << row.name;
        EXPECT_STREQ(p.tls().negotiated_alpn ? p.tls().negotiated_alpn : "",
                     row.negotiated ? row.negotiated : "")
            << row.name;
        EXPECT_EQ(std::strlen(p.tls().ja3s), 32u) << row.name;
    }
}

TEST(TlsHello, ShortOrOversizedMessagesAreIgnored) {
    const Bytes hello = client({sni("a.example")}).message();
    Bytes long_declared = hello;
    long_declared[1] = 1; // a handshake length of 65536 or more
    // The 16-bit length counts the body: five more than the message holds
    // after its 4-byte header is more than the message.
    Bytes short_declared = hello;
    short_declared[3] = static_cast<uint8_t>(short_declared[3] + 5);
    const Bytes rows[] = {Bytes(hello.begin(), hello.begin() + 4),
                          Bytes(hello.begin(), hello.begin() + 38), long_declared,
                          short_declared};
    for (const Bytes &message : rows) {
        HelloParse p;
        p.parse(message);
        EXPECT_EQ(p.tls().version, 0);
        EXPECT_EQ(p.flow()->host_name, nullptr);
        EXPECT_TRUE(p.risks().empty());
    }
}

TEST(TlsHello, CutMessagesNeverReadPastTheirEnd) {
    // Every prefix of a full hello, with the declared lengths kept: reads
    // stay inside the message (the sanitizers watch), nothing is made up.
    Hello hello;
    hello.ciphers = example_ciphers;
    hello.extensions = example_extensions();
    const Bytes full = hello.message();
    HelloParse p;
    for (size_t length = 5; length < full.size(); length++) {
        Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length));
        cut[2] = static_cast<uint8_t>((length - 4) >> 8);
        cut[3] = static_cast<uint8_t>((length - 4) & 0xFF);
        p.reset();
        p.parse(cut);
        if (length <= 38) {
            EXPECT_EQ(p.tls().version, 0) << length;
        }
    }
}

// ---- through the engine -----------------------------------------------------

constexpr uint64_t start_ms = 1000000;

Bytes hello_record(const Hello &hello) { return zolt_test::tls_record(22, hello.message(), 1); }

TEST(TlsHelloFlow, BlockOfTheClientHelloLeavesOutVaryingParts) {
    struct Row {
        const char *name;
        const char *knob;
        int64_t reduction; // from the message length
    };
    const std::string host = "a.example";
    const Row rows[] = {
        {"sni_by_name_length", nullptr, static_cast<int64_t>(host.size())},
        {"sni_whole_extension", "metadata.quonfp_ignore_sni_tls_extn",
         static_cast<int64_t>(4 + sni(host).data.size())},
        {"ephemeral_too", "metadata.ja_ignore_ephemeral_tls_extn",
         static_cast<int64_t>(host.size() + 4 + 20 + 4)},
    };
    for (const Row &row : rows) {
        zolt_test::TlsFlow t;
        t.set("tls", "max_num_blocks_to_analyze", "4");
        if (row.knob)
            t.set("tls", row.knob, "enable");
        const Hello hello = client({sni(host), alpn({"h2"}), padding(20), empty(0x0023),
                                    {0xFE0D, Bytes(0, 0)}});
        t.handshake(start_ms);
        t.send(Side::client, hello_record(hello));
        const auto blocks = t.blocks();
        ASSERT_EQ(blocks.size(), 1u) << row.name;
        // ECH is always left out (4 bytes, no data).
        const int64_t expected = static_cast<int64_t>(hello.message().size() - 4) -
                                 row.reduction - 4;
        EXPECT_EQ(blocks[0].length, expected) << row.name;
        EXPECT_STREQ(t.flow()->host_name, host.c_str()) << row.name;
    }
}

TEST(TlsHelloFlow, SniOfAKnownServiceSubclassifies) {
    zolt_test::TlsFlow t;
    t.handshake(start_ms);
    t.send(Side::client, hello_record(client({sni("www.github.com"), alpn({"h2"})})));
    EXPECT_EQ(t.flow()->app_protocol, QUON_PROTO_GITHUB);
    EXPECT_EQ(t.flow()->master_protocol, QUON_PROTO_TLS);
    EXPECT_NE(t.tls().hello_flags & quon_tls_subclassified, 0);
}

TEST(TlsHelloFlow, FingerprintExport) {
    struct Row {
        const char *name;
        bool raw;
        bool with_name;
        const char *expected;
    };
    const Row rows[] = {
        {"ja4_and_sni", false, true,
         // Without a public-suffix list the name is its own domain.
         R"({"JA4":"t12d0202h2_c1929292aa6b_e3b0c44298fc","sni":"a.example.org",)"
         R"("sni_domain":"a.example.org"})"},
        {"raw_first", true, false,
         R"({"JA4r":"t12i0201h2_1301,c02f_","JA4":"t12i0201h2_c1929292aa6b_e3b0c44298fc"})"},
    };
    for (const Row &row : rows) {
        zolt_test::TlsFlow t;
        if (row.raw)
            t.set("tls", "metadata.ja4r_fingerprint", "enable");
        t.handshake(start_ms);
        std::vector<Extension> extensions = {alpn({"h2"})};
        if (row.with_name)
            extensions.insert(extensions.begin(), sni("a.example.org"));
        t.send(Side::client, hello_record(client(extensions)));
        quon_serializer s{};
        ASSERT_EQ(quon_serializer_init(&s, QUON_FORMAT_JSON), 0);
        EXPECT_TRUE(quon_serialize_flow_fingerprints(t.module(), t.flow(), &s)) << row.name;
        uint32_t length = 0;
        const char *text = quon_serializer_buffer(&s, &length);
        EXPECT_EQ(std::string(text, length), row.expected) << row.name;
        quon_serializer_destroy(&s);
    }
}

TEST(TlsHelloFlow, NoFingerprintsOutsideTheTlsFamily) {
    zolt_test::FlowHarness h;
    quon_serializer s{};
    ASSERT_EQ(quon_serializer_init(&s, QUON_FORMAT_JSON), 0);
    h.send(Side::client, "GET / HTTP/1.1\r\nHost: a.example\r\n\r\n");
    EXPECT_FALSE(quon_serialize_flow_fingerprints(h.module(), h.flow(), &s));
    quon_serializer_destroy(&s);
}

} // namespace
