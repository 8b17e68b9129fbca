// The server certificate of a TLS connection: names, validity,
// subjectAltName entries, the lists that judge them and the malformed
// messages, on small DER certificates built here field by field and played
// through packet processing after the hellos.

#include "tls_flow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace {

using zolt_test::Bytes;
using zolt_test::concat;
using zolt_test::Side;
using zolt_test::TlsFlow;
using zolt_test::tls_message;
using zolt_test::tls_record;

// ---- DER, as much as a certificate needs -------------------------------------

Bytes der(uint8_t tag, const Bytes &content) {
    Bytes out = {tag};
    const size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else if (n < 0x100) {
        out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
    } else {
        out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n & 0xFF)});
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes text_bytes(const std::string &text) { return Bytes(text.begin(), text.end()); }

// A Name: one RDN per attribute (id-at type, UTF8String value).
using Attributes = std::vector<std::pair<uint8_t, std::string>>;
Bytes name(const Attributes &attributes) {
    Bytes rdns;
    for (const auto &[type, value] : attributes) {
        const Bytes pair = der(0x30, concat({der(0x06, {0x55, 0x04, type}), der(0x0C, text_bytes(value))}));
        const Bytes rdn = der(0x31, pair);
        rdns.insert(rdns.end(), rdn.begin(), rdn.end());
    }
    return der(0x30, rdns);
}

std::string utc_time(int64_t seconds) {
    const time_t value = static_cast<time_t>(seconds);
    std::tm parts{};
    gmtime_r(&value, &parts);
    char text[80];
    std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02dZ", parts.tm_year % 100,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

int64_t utc_seconds(int year, int month, int day) {
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    return static_cast<int64_t>(timegm(&parts));
}

struct Certificate {
    Attributes issuer = {{6, "US"}, {10, "Example Org"}, {3, "portal.example.test"}};
    Attributes subject = {{6, "US"}, {10, "Example Org"}, {3, "portal.example.test"}};
    std::string not_before = "240101000000Z";
    std::string not_after = "241231000000Z";
    std::vector<std::pair<uint8_t, Bytes>> names; // GeneralName tag, value
    bool critical_names = false;

    Bytes build() const {
        const Bytes algorithm =
            der(0x30, concat({der(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B}),
                              Bytes{0x05, 0x00}}));
        const Bytes validity = der(0x30, concat({der(0x17, text_bytes(not_before)),
                                                 der(0x17, text_bytes(not_after))}));
        Bytes tbs = concat({der(0xA0, der(0x02, {2})), der(0x02, {1}), algorithm, name(issuer),
                            validity, name(subject), der(0x30, der(0x03, {0, 1, 2, 3}))});
        if (!names.empty()) {
            Bytes entries;
            for (const auto &[tag, value] : names) {
                const Bytes entry = der(tag, value);
                entries.insert(entries.end(), entry.begin(), entry.end());
            }
            Bytes extension = der(0x06, {0x55, 0x1D, 0x11});
            if (critical_names)
                extension = concat({extension, Bytes{0x01, 0x01, 0xFF}});
            extension = concat({extension, der(0x04, der(0x30, entries))});
            tbs = concat({tbs, der(0xA3, der(0x30, der(0x30, extension)))});
        }
        return der(0x30, concat({der(0x30, tbs), algorithm, der(0x03, {0, 0x5A, 0x5A})}));
    }
};

Bytes dns(const std::string &text) { return text_bytes(text); }

// A Certificate message carrying the given certificates.
Bytes certificate_message(const std::vector<Bytes> &certificates) {
    Bytes list;
    for (const Bytes &certificate : certificates) {
        const size_t n = certificate.size();
        list.insert(list.end(), {static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8 & 0xFF),
                                 static_cast<uint8_t>(n & 0xFF)});
        list.insert(list.end(), certificate.begin(), certificate.end());
    }
    const size_t t = list.size();
    Bytes body = {static_cast<uint8_t>(t >> 16), static_cast<uint8_t>(t >> 8 & 0xFF),
                  static_cast<uint8_t>(t & 0xFF)};
    body.insert(body.end(), list.begin(), list.end());
    return tls_message(11, body);
}

// The packet time of the certificate: 2024-06-01 00:00:00 UTC.
const int64_t packet_time = utc_seconds(2024, 6, 1);

// Hellos, then the server's certificate message in one record at
// packet_time; `host` is the flow's host name as the SNI would leave it.
// `hello_flags` are added to what the ClientHello left, as its parser
// would.
void play(TlsFlow &tls, const Bytes &message, const char *host = nullptr,
          uint8_t hello_flags = 0) {
    const uint64_t start_ms = static_cast<uint64_t>(packet_time) * 1000 - 10;
    tls.handshake(start_ms);
    tls.send(Side::client, zolt_test::client_hello_record(), start_ms + 3);
    if (host)
        quon_set_flow_host_name(tls.flow(), host, std::strlen(host), 0);
    tls.flow()->protocol_data.tls->hello_flags |= hello_flags;
    tls.send(Side::server, concat({zolt_test::server_hello_record(), tls_record(22, message)}),
             static_cast<uint64_t>(packet_time) * 1000);
}

std::string text_of(const char *text) { return text ? text : "(none)"; }

// ---- names, validity and alternative names ---------------------------------------

struct Row {
    const char *name;
    Certificate certificate;
    const char *host;
    std::string issuer, subject, server_names;
    uint32_t risk;         // 0: none of the certificate risks
    std::string note;      // of `risk`
};

constexpr uint32_t certificate_risks[] = {
    QUON_TLS_SELFSIGNED_CERTIFICATE,      QUON_TLS_CERT_VALIDITY_TOO_LONG,
    QUON_TLS_CERTIFICATE_EXPIRED,         QUON_TLS_CERTIFICATE_ABOUT_TO_EXPIRE,
    QUON_TLS_CERTIFICATE_MISMATCH,        QUON_TLS_SUSPICIOUS_EXTENSION,
    QUON_INVALID_CHARACTERS,              QUON_MALFORMED_PACKET,
};

Certificate signed_by_ca() {
    Certificate certificate;
    certificate.issuer = {{3, "Zolt Test CA"}};
    return certificate;
}

Certificate valid_between(int64_t from, int64_t to) {
    Certificate certificate = signed_by_ca();
    certificate.not_before = utc_time(from);
    certificate.not_after = utc_time(to);
    return certificate;
}

Certificate with_names(std::vector<std::pair<uint8_t, Bytes>> names, bool critical = false) {
    Certificate certificate = signed_by_ca();
    certificate.names = std::move(names);
    certificate.critical_names = critical;
    return certificate;
}

TEST(TlsCertificate, NamesValidityAndRisks) {
    const std::string portal = "C=US, O=Example Org, CN=portal.example.test";
    const int64_t day = 86400;
    Certificate bell = signed_by_ca();
    bell.subject = {{6, "US"}, {10, std::string("Bell\x07Org")}, {3, "bell.example.test"}};
    const Row rows[] = {
        {"self-signed, three names", [] {
             Certificate c;
             c.names = {{0x82, dns("a.test")}, {0x82, dns("b.test")}, {0x87, {192, 0, 2, 1}}};
             return c;
         }(),
         nullptr, portal, portal, "a.test,b.test,192.0.2.1", QUON_TLS_SELFSIGNED_CERTIFICATE,
         portal},
        {"signed by a CA", signed_by_ca(), nullptr, "CN=Zolt Test CA", portal, "", 0, ""},
        {"825 days from 2023", valid_between(utc_seconds(2023, 1, 1), utc_seconds(2023, 1, 1) + 825 * day),
         nullptr, "CN=Zolt Test CA", portal, "", QUON_TLS_CERT_VALIDITY_TOO_LONG,
         "TLS Cert lasts 825 days"},
        {"825 days from 2019", valid_between(utc_seconds(2019, 3, 1), utc_seconds(2019, 3, 1) + 825 * day),
         nullptr, "CN=Zolt Test CA", portal, "", QUON_TLS_CERTIFICATE_EXPIRED,
         "01/Mar/2019 00:00:00 - 03/Jun/2021 00:00:00"},
        {"398 days is still fine", valid_between(packet_time - 100 * day, packet_time + 298 * day),
         nullptr, "CN=Zolt Test CA", portal, "", 0, ""},
        {"ended yesterday", valid_between(packet_time - 90 * day, packet_time - day), nullptr,
         "CN=Zolt Test CA", portal, "", QUON_TLS_CERTIFICATE_EXPIRED,
         "03/Mar/2024 00:00:00 - 31/May/2024 00:00:00"},
        {"not yet valid", valid_between(packet_time + day, packet_time + 90 * day), nullptr,
         "CN=Zolt Test CA", portal, "", QUON_TLS_CERTIFICATE_EXPIRED,
         "02/Jun/2024 00:00:00 - 30/Aug/2024 00:00:00"},
        {"ends in ten days", valid_between(packet_time - 80 * day, packet_time + 10 * day), nullptr,
         "CN=Zolt Test CA", portal, "", QUON_TLS_CERTIFICATE_ABOUT_TO_EXPIRE,
         "13/Mar/2024 00:00:00 - 11/Jun/2024 00:00:00"},
        {"ends in 31 days", valid_between(packet_time - 80 * day, packet_time + 31 * day), nullptr,
         "CN=Zolt Test CA", portal, "", 0, ""},
        {"wildcard covers the host", with_names({{0x82, dns("*.example.test")}}), "app.example.test",
         "CN=Zolt Test CA", portal, "*.example.test", 0, ""},
        {"plain name does not", with_names({{0x82, dns("example.test")}}), "app.example.test",
         "CN=Zolt Test CA", portal, "example.test", QUON_TLS_CERTIFICATE_MISMATCH,
         "app.example.test vs example.test"},
        {"wildcard does not reach above the first dot", with_names({{0x82, dns("*.app.example.test")}}),
         "example.test", "CN=Zolt Test CA", portal, "*.app.example.test",
         QUON_TLS_CERTIFICATE_MISMATCH, "example.test vs *.app.example.test"},
        {"second name matches, upper case", with_names({{0x82, dns("other.test")}, {0x82, dns("APP.Example.test")}}),
         "app.example.test", "CN=Zolt Test CA", portal, "other.test,app.example.test", 0, ""},
        {"critical extension, mail and IPv6",
         with_names({{0x81, dns("ops@example.test")},
                     {0x87, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}},
                    true),
         nullptr, "CN=Zolt Test CA", portal, "ops@example.test,2001:db8::1", 0, ""},
        {"an address of another length is empty", with_names({{0x87, {10, 0, 0}}, {0x82, dns("c.test")}}),
         nullptr, "CN=Zolt Test CA", portal, ",c.test", 0, ""},
        {"a name stops at its NUL", with_names({{0x82, {'a', '.', 't', 0, 'x'}}}), nullptr,
         "CN=Zolt Test CA", portal, "a.t", 0, ""},
        {"a URI ends the list", with_names({{0x82, dns("a.test")}, {0x86, dns("http://x/")}, {0x82, dns("b.test")}}),
         nullptr, "CN=Zolt Test CA", portal, "a.test", 0, ""},
        {"organisation with a bell byte", bell, nullptr, "CN=Zolt Test CA",
         "C=US, CN=bell.example.test", "", 0, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TlsFlow tls;
        play(tls, certificate_message({row.certificate.build()}), row.host);
        const quon_tls_metadata &meta = tls.tls();
        EXPECT_EQ(text_of(meta.issuer_dn), row.issuer);
        EXPECT_EQ(text_of(meta.subject_dn), row.subject);
        EXPECT_EQ(meta.server_names ? meta.server_names : "", row.server_names);
        EXPECT_EQ(meta.server_names_length, row.server_names.size());
        for (const uint32_t risk : certificate_risks)
            EXPECT_EQ(quon_has_risk(tls.flow(), risk), risk == row.risk) << "risk " << risk;
        if (row.risk) {
            EXPECT_EQ(zolt_test::risk_note(tls.flow(), row.risk), row.note);
        }
        EXPECT_TRUE(tls.flow()->tls_flags & quon_tls_handshake_done);
    }
}

TEST(TlsCertificate, ValidityFieldsAndFingerprint) {
    TlsFlow tls;
    Certificate certificate = signed_by_ca();
    const Bytes der_bytes = certificate.build();
    play(tls, certificate_message({der_bytes, signed_by_ca().build()}));
    EXPECT_EQ(tls.tls().not_before, static_cast<uint32_t>(utc_seconds(2024, 1, 1)));
    EXPECT_EQ(tls.tls().not_after, static_cast<uint32_t>(utc_seconds(2024, 12, 31)));
    uint8_t expected[20];
    quon_sha1_context context;
    quon_sha1_init(&context);
    quon_sha1_update(&context, der_bytes.data(), static_cast<uint32_t>(der_bytes.size()));
    quon_sha1_final(expected, &context);
    EXPECT_EQ(std::memcmp(tls.tls().certificate_sha1, expected, 20), 0);
    EXPECT_TRUE(tls.tls().hello_flags & quon_tls_certificate_hashed);
}

TEST(TlsCertificate, UnparseableDateKeepsTheOtherAndRaisesNothing) {
    TlsFlow tls;
    Certificate certificate = signed_by_ca();
    certificate.not_after = "2401xx000000Z"; // no day
    play(tls, certificate_message({certificate.build()}));
    EXPECT_EQ(tls.tls().not_before, static_cast<uint32_t>(utc_seconds(2024, 1, 1)));
    EXPECT_EQ(tls.tls().not_after, 0u);
    EXPECT_FALSE(quon_has_risk(tls.flow(), QUON_TLS_CERTIFICATE_EXPIRED));
    EXPECT_FALSE(quon_has_risk(tls.flow(), QUON_TLS_CERTIFICATE_ABOUT_TO_EXPIRE));
}

TEST(TlsCertificate, KnobsTurnThePartsOff) {
    TlsFlow tls;
    for (const char *knob : {"metadata.sha1_fingerprint", "metadata.cert_server_names",
                             "metadata.cert_validity", "metadata.cert_issuer",
                             "metadata.cert_subject", "subclassification"})
        tls.set("tls", knob, "disable");
    Certificate certificate;
    certificate.names = {{0x82, dns("a.test")}};
    certificate.not_after = utc_time(packet_time - 86400);
    play(tls, certificate_message({certificate.build()}));
    EXPECT_EQ(tls.tls().issuer_dn, nullptr);
    EXPECT_EQ(tls.tls().subject_dn, nullptr);
    EXPECT_EQ(tls.tls().server_names, nullptr);
    EXPECT_EQ(tls.tls().not_after, 0u);
    EXPECT_FALSE(tls.tls().hello_flags & quon_tls_certificate_hashed);
    for (const uint32_t risk : certificate_risks)
        EXPECT_FALSE(quon_has_risk(tls.flow(), risk)) << risk;
}

TEST(TlsCertificate, ThresholdKnobMovesAboutToExpire) {
    TlsFlow tls;
    tls.set("tls", "certificate_expiration_threshold", "5");
    play(tls, certificate_message(
                  {valid_between(packet_time - 80 * 86400, packet_time + 10 * 86400).build()}));
    EXPECT_FALSE(quon_has_risk(tls.flow(), QUON_TLS_CERTIFICATE_ABOUT_TO_EXPIRE));
}

TEST(TlsCertificate, InvalidCharacterInAName) {
    TlsFlow tls;
    play(tls, certificate_message({with_names({{0x82, {'a', 0x01, '.', 't'}}}).build()}));
    EXPECT_EQ(zolt_test::risk_note(tls.flow(), QUON_INVALID_CHARACTERS),
              "Invalid character 0x01 in dnsName name: a?.t");
    EXPECT_EQ(zolt_test::risk_note(tls.flow(), QUON_POSSIBLE_EXPLOIT), "Invalid dNSName name");
}

// ---- lists and caches ------------------------------------------------------------

TEST(TlsCertificate, MaliciousFingerprintListNamesTheHash) {
    const Bytes der_bytes = Certificate{}.build();
    uint8_t digest[20];
    quon_sha1_context context;
    quon_sha1_init(&context);
    quon_sha1_update(&context, der_bytes.data(), static_cast<uint32_t>(der_bytes.size()));
    quon_sha1_final(digest, &context);
    char upper[41];
    quon_bytes_to_hex_upper(upper, sizeof upper, digest, 20);
    char *lower = quon_hex_lower(digest, 20);
    // The list may hold the lower-case form; the risk names the upper-case one.
    const std::string list = std::string(lower) + "\n";
    quon_release_memory(lower);

    TlsFlow tls;
    FILE *stream = fmemopen(const_cast<char *>(list.data()), list.size(), "r");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(quon_load_cert_sha1_list_stream(tls.module(), stream), 1);
    std::fclose(stream);
    play(tls, certificate_message({der_bytes}));
    EXPECT_EQ(zolt_test::risk_note(tls.flow(), QUON_MALICIOUS_SHA1_CERTIFICATE), upper);

    TlsFlow other;
    play(other, certificate_message({signed_by_ca().build()}));
    EXPECT_FALSE(quon_has_risk(other.flow(), QUON_MALICIOUS_SHA1_CERTIFICATE));
}

TEST(TlsCertificate, TrustedIssuerAndSrtpSpareTheSelfSigned) {
    TlsFlow trusted;
    ASSERT_EQ(quon_add_trusted_issuer_dn(trusted.module(), "C=US, O=Example Org, CN=portal.example.test"), 0);
    play(trusted, certificate_message({Certificate{}.build()}));
    EXPECT_FALSE(quon_has_risk(trusted.flow(), QUON_TLS_SELFSIGNED_CERTIFICATE));
    EXPECT_STREQ(trusted.tls().issuer_dn, "C=US, O=Example Org, CN=portal.example.test");

    TlsFlow srtp;
    play(srtp, certificate_message({Certificate{}.build()}), nullptr, quon_tls_srtp_offered);
    EXPECT_FALSE(quon_has_risk(srtp.flow(), QUON_TLS_SELFSIGNED_CERTIFICATE));
    EXPECT_STREQ(srtp.tls().subject_dn, "C=US, O=Example Org, CN=portal.example.test");
}

// A second connection to the same server, on the module of the first.
class SecondConnection {
public:
    explicit SecondConnection(quon_module *module)
        : module_(module), flow_(static_cast<quon_flow *>(std::calloc(1, quon_flow_size()))) {}
    ~SecondConnection() {
        quon_release_flow_data(flow_);
        std::free(flow_);
    }
    SecondConnection(const SecondConnection &) = delete;
    SecondConnection &operator=(const SecondConnection &) = delete;

    quon_flow *flow() { return flow_; }
    void client(uint8_t flags, const Bytes &payload, uint64_t time_ms) {
        packet_ = zolt_test::PacketBuilder::ipv4("10.0.0.1", "10.0.0.2")
                      .tcp(40001, 443)
                      .flags(flags)
                      .seq(seq_)
                      .payload(payload)
                      .build();
        seq_ += static_cast<uint32_t>(payload.size());
        result_ = quon_classify_packet(module_, flow_, packet_.data(),
                                       static_cast<uint16_t>(packet_.size()), time_ms, nullptr);
    }

private:
    quon_module *module_;
    quon_flow *flow_;
    Bytes packet_;
    uint32_t seq_ = 7000;
    quon_classification result_{};
};

TEST(TlsCertificate, SubjectFragmentClassifiesAndTheCacheNamesTheNextConnection) {
    TlsFlow tls;
    Certificate certificate = signed_by_ca();
    certificate.subject = {{6, "US"}, {10, "Cloudflare"}, {3, "edge.example.test"}};
    play(tls, certificate_message({certificate.build()}));
    EXPECT_EQ(tls.flow()->app_protocol, QUON_PROTO_CLOUDFLARE);
    EXPECT_EQ(tls.flow()->master_protocol, QUON_PROTO_TLS);
    EXPECT_EQ(tls.flow()->confidence, QUON_CONFIDENCE_DPI);

    SecondConnection second(tls.module());
    const uint64_t later_ms = static_cast<uint64_t>(packet_time) * 1000 + 5000;
    second.client(zolt_test::tcp_ack | zolt_test::tcp_psh, zolt_test::client_hello_record(),
                  later_ms + 2);
    EXPECT_EQ(second.flow()->app_protocol, QUON_PROTO_CLOUDFLARE);
    EXPECT_EQ(second.flow()->master_protocol, QUON_PROTO_TLS);
    EXPECT_EQ(second.flow()->confidence, QUON_CONFIDENCE_DPI_CACHE);
}

TEST(TlsCertificate, NoSubclassificationWithoutTheKnob) {
    TlsFlow tls;
    tls.set("tls", "subclassification", "disable");
    Certificate certificate = signed_by_ca();
    certificate.subject = {{10, "Cloudflare"}};
    play(tls, certificate_message({certificate.build()}));
    EXPECT_EQ(tls.flow()->app_protocol, QUON_PROTO_TLS);
}

// ---- malformed messages ----------------------------------------------------------

// One message as the payload the record layer would hand over, parsed
// directly: over TCP the record layer frames each message by its own
// length, so a message length that disagrees with its bytes only reaches
// the parser by this road (and by DTLS's).
struct DirectParse {
    explicit DirectParse(const Bytes &message, bool dtls = false)
        : harness(zolt_test::FlowEndpoints{static_cast<uint8_t>(dtls ? 17 : 6), "10.0.0.1",
                                           "10.0.0.2", 40000, 4433}),
          bytes(message) {
        harness.send(Side::server, "x", static_cast<uint64_t>(packet_time) * 1000);
        EXPECT_EQ(harness.flow()->protocol_data_kind, QUON_PROTOCOL_DATA_NONE);
        quon_claim_protocol_record<quon_tls_metadata>(harness.flow(), QUON_PROTOCOL_DATA_TLS);
        quon_packet_view &view = harness.module()->packet;
        if (dtls)
            view.udp_header = udp_header;
        view.payload = bytes.data();
        view.payload_length = static_cast<uint16_t>(bytes.size());
        result = quon_parse_tls_certificates(harness.module(), harness.flow());
    }
    const quon_tls_metadata &tls() {
        return quon_protocol_record_or_none<quon_tls_metadata>(harness.flow(),
                                                               QUON_PROTOCOL_DATA_TLS);
    }

    zolt_test::FlowHarness harness;
    Bytes bytes;
    uint8_t udp_header[8] = {};
    int result = 0;
};

// A certificate message with one byte changed.
struct MalformedRow {
    const char *name;
    size_t offset;
    int value;
    int result;
    uint32_t risk;
    const char *note;
};

TEST(TlsCertificate, MalformedMessages) {
    Certificate certificate = signed_by_ca();
    certificate.names = {{0x82, dns("a.test")}};
    const Bytes good = certificate_message({certificate.build()});
    // The dNSName entry sits just before the signature algorithm.
    const Bytes name_tail = {0x82, 6, 'a', '.', 't', 'e', 's', 't'};
    const size_t name_at = static_cast<size_t>(
        std::search(good.begin(), good.end(), name_tail.begin(), name_tail.end()) - good.begin());
    ASSERT_LT(name_at, good.size());
    const MalformedRow rows[] = {
        {"unchanged", 0, good[0], 1, 0, ""},
        {"length high byte", 1, 1, -1, QUON_MALFORMED_PACKET, "Unvalid lenght"},
        {"message longer than its bytes", 3, good[3] + 1, -1, QUON_MALFORMED_PACKET,
         "Unvalid lenght"},
        {"message shorter than its bytes", 3, good[3] - 1, -1, QUON_MALFORMED_PACKET,
         "Unvalid lenght"},
        {"list length off by one", 6, good[6] - 1, -2, QUON_MALFORMED_PACKET,
         "Invalid certificate offset"},
        {"list length high byte", 4, 1, -2, QUON_MALFORMED_PACKET, "Invalid certificate offset"},
        {"first certificate longer than the list", 9, good[9] + 1, -2, QUON_MALFORMED_PACKET,
         "Invalid certificate offset"},
        {"name running past the payload", name_at + 1, 0x7F, 1, QUON_TLS_SUSPICIOUS_EXTENSION,
         "Unknown extension 82"},
    };
    for (const MalformedRow &row : rows) {
        SCOPED_TRACE(row.name);
        Bytes message = good;
        message[row.offset] = static_cast<uint8_t>(row.value);
        DirectParse parse(message);
        EXPECT_EQ(parse.result, row.result);
        for (const uint32_t risk : certificate_risks)
            EXPECT_EQ(quon_has_risk(parse.harness.flow(), risk), risk == row.risk) << risk;
        if (row.risk) {
            EXPECT_EQ(zolt_test::risk_note(parse.harness.flow(), row.risk), row.note);
        }
    }
}

// Through the record layer a list length that disagrees is still caught,
// and the handshake counts as done.
TEST(TlsCertificate, MalformedListThroughTheRecords) {
    Bytes message = certificate_message({Certificate{}.build()});
    message[6]--;
    TlsFlow tls;
    play(tls, message);
    EXPECT_EQ(zolt_test::risk_note(tls.flow(), QUON_MALFORMED_PACKET), "Invalid certificate offset");
    EXPECT_TRUE(tls.flow()->tls_flags & quon_tls_handshake_done);
    EXPECT_EQ(tls.tls().subject_dn, nullptr);
}

// The certificate's last byte is the payload's last byte: the attribute
// value that ends there is read, one byte more is not.
TEST(TlsCertificate, CertificateEndingAtThePayloadEnd) {
    // A bare run of name attributes is enough for the scan.
    const Bytes tail = concat({der(0x06, {0x55, 0x04, 0x03}), der(0x0C, text_bytes("end.test"))});
    const Bytes front = concat({name({{10, "Org"}}), der(0x30, der(0x17, text_bytes("x")))});
    TlsFlow whole;
    play(whole, certificate_message({concat({front, tail})}));
    EXPECT_EQ(text_of(whole.tls().subject_dn), "O=Org, CN=end.test");

    Bytes cut = concat({front, tail});
    cut.pop_back();
    TlsFlow short_one;
    // The value's length still claims the missing byte.
    play(short_one, certificate_message({cut}));
    EXPECT_EQ(text_of(short_one.tls().subject_dn), "O=Org");
}

// DTLS carries the same message behind a 12-byte handshake header.
TEST(TlsCertificate, DtlsHeader) {
    Certificate certificate;
    certificate.names = {{0x82, dns("a.test")}};
    const Bytes tls_form = certificate_message({certificate.build()});
    Bytes dtls_form(tls_form.begin(), tls_form.begin() + 4);
    dtls_form.insert(dtls_form.end(), {0, 1, 0, 0, 0, tls_form[1], tls_form[2], tls_form[3]});
    dtls_form.insert(dtls_form.end(), tls_form.begin() + 4, tls_form.end());

    DirectParse dtls(dtls_form, true);
    EXPECT_EQ(dtls.result, 1);
    EXPECT_EQ(text_of(dtls.tls().subject_dn), "C=US, O=Example Org, CN=portal.example.test");
    EXPECT_EQ(text_of(dtls.tls().server_names), "a.test");

    DirectParse tls_form_over_udp(tls_form, true);
    EXPECT_EQ(tls_form_over_udp.result, -1);
    DirectParse dtls_form_over_tcp(dtls_form);
    EXPECT_EQ(dtls_form_over_tcp.result, -1);
}

} // namespace
