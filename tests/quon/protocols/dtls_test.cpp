// The DTLS record layer: the record probe, the walk over a datagram's
// records with its return values, and the reassembly of fragmented
// handshake messages, on records built after the DTLS record and handshake
// layouts (RFC 6347 sections 4.1 and 4.2.2).

#include "flow_harness.h"
#include "quon/protocols/dissectors.h"
#include "quon/protocols/tls.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using zolt_test::Bytes;
using zolt_test::FlowEndpoints;
using zolt_test::FlowHarness;
using zolt_test::Side;

void put16(Bytes &out, size_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8 & 0xFF));
    out.push_back(static_cast<uint8_t>(value & 0xFF));
}

void put24(Bytes &out, size_t value) {
    out.push_back(static_cast<uint8_t>(value >> 16 & 0xFF));
    put16(out, value & 0xFFFF);
}

Bytes record(uint8_t type, const Bytes &body, uint16_t version = 0xFEFD) {
    Bytes out = {type};
    put16(out, version);
    out.insert(out.end(), {0, 0, 0, 0, 0, 0, 0, 1}); // epoch 0, sequence 1
    put16(out, body.size());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A ClientHello body of DTLS 1.2: no session, an empty cookie, two suites,
// null compression, the server name and a padding extension that brings
// the body to `size` bytes (when it is larger than the rest).
Bytes client_hello_body(const std::string &name, size_t size = 0) {
    Bytes body;
    put16(body, 0xFEFD);
    body.insert(body.end(), 32, 0x5A);
    body.insert(body.end(), {0, 0});                   // session id, cookie
    body.insert(body.end(), {0, 4, 0xC0, 0x2B, 0xC0, 0x2F, 1, 0});
    Bytes extensions;
    put16(extensions, 0);                               // server_name
    put16(extensions, name.size() + 5);
    put16(extensions, name.size() + 3);
    extensions.push_back(0);
    put16(extensions, name.size());
    extensions.insert(extensions.end(), name.begin(), name.end());
    const size_t so_far = body.size() + 2 + extensions.size();
    if (size > so_far + 4) {
        put16(extensions, 21);                          // padding
        put16(extensions, size - so_far - 4);
        extensions.insert(extensions.end(), size - so_far - 4, 0);
    }
    put16(body, extensions.size());
    body.insert(body.end(), extensions.begin(), extensions.end());
    return body;
}

// One fragment of a handshake message: its 12-byte header and the bytes
// [offset, offset + length) of the body (zeros where a fragment claims more
// than the body has).
Bytes fragment(uint8_t type, uint16_t sequence, const Bytes &body, size_t offset, size_t length) {
    Bytes out = {type};
    put24(out, body.size());
    put16(out, sequence);
    put24(out, offset);
    put24(out, length);
    for (size_t i = offset; i < offset + length; i++)
        out.push_back(i < body.size() ? body[i] : 0);
    return out;
}

Bytes message(uint8_t type, const Bytes &body, uint16_t sequence = 0) {
    return fragment(type, sequence, body, 0, body.size());
}

std::string_view text(const Bytes &bytes) {
    return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

// ---- the record probe -------------------------------------------------------

struct ProbeRow {
    const char *name;
    Bytes data;
    int result;
    int written; // the record length written, -1: left alone
};

TEST(DtlsProbe, Table) {
    const Bytes alert = record(21, {1, 0});
    auto with = [&](size_t at, uint8_t value) {
        Bytes out = alert;
        out[at] = value;
        return out;
    };
    Bytes long_claim = alert;
    long_claim[12] = 3; // one byte more than there is
    const ProbeRow rows[] = {
        {"dtls12_alert", alert, 1, 2},
        {"dtls10", record(21, {1, 0}, 0xFEFF), 1, 2},
        {"dtls13", record(21, {1, 0}, 0xFEFC), 1, 2},
        {"pre_standard", record(21, {1, 0}, 0x0100), 1, 2},
        {"change_cipher_spec", record(20, {1}), 1, 1},
        {"application_data", record(23, {9, 9, 9}), 1, 3},
        {"version_fefe", record(21, {1, 0}, 0xFEFE), 0, -1},
        {"tls12_version", record(21, {1, 0}, 0x0303), 0, -1},
        {"type_19", with(0, 19), 0, -1},
        {"type_24", with(0, 24), 0, -1},
        {"empty_record", concat({record(23, {}), {0}}), 0, 0},
        {"past_the_end", long_claim, 0, 3},
        {"header_only", Bytes(alert.begin(), alert.begin() + 13), 0, -1},
    };
    for (const ProbeRow &row : rows) {
        SCOPED_TRACE(row.name);
        uint16_t length = 0xABCD;
        EXPECT_EQ(quon_probe_dtls_record(row.data.data(), row.data.size(), &length), row.result);
        EXPECT_EQ(length, row.written < 0 ? 0xABCD : row.written);
    }
    EXPECT_EQ(quon_probe_dtls_record(nullptr, 20, nullptr), 0);
    EXPECT_EQ(quon_probe_dtls_record(alert.data(), alert.size(), nullptr), 1);
}

// ---- the walk over one datagram --------------------------------------------

// The record walk called directly on `payload`, as the entry and the
// extra-dissection callback call it, on a UDP flow whose first datagram
// has been classified.
struct DirectWalk {
    explicit DirectWalk(bool handshake_done = false)
        : harness(FlowEndpoints{17, "10.0.0.1", "10.0.0.2", 40000, 4433}) {
        harness.send(Side::client, "x");
        if (handshake_done)
            harness.flow()->tls_flags |= quon_tls_handshake_done;
    }
    int run(const Bytes &payload) {
        bytes = payload;
        quon_packet_view &view = harness.module()->packet;
        view.payload = bytes.data();
        view.payload_length = static_cast<uint16_t>(bytes.size());
        const int result = quon_process_dtls_records(harness.module(), harness.flow());
        EXPECT_EQ(view.payload, bytes.data());
        EXPECT_EQ(view.payload_length, bytes.size());
        return result;
    }
    FlowHarness harness;
    Bytes bytes;
};

struct WalkRow {
    const char *name;
    Bytes payload;
    bool handshake_done; // before the call
    int result;
};

TEST(DtlsRecords, EndOfDatagramRule) {
    const Bytes warning = record(21, {1, 0});
    const Bytes hello = record(22, message(1, client_hello_body("a.example")));
    const Bytes short_handshake = record(22, Bytes(20, 0));
    const Bytes trailer = {1, 2, 3, 4, 5};
    const Bytes fragment_record =
        record(22, fragment(1, 0, client_hello_body("a.example", 200), 0, 100));
    const WalkRow rows[] = {
        {"empty", {}, false, 1},
        {"empty_after_handshake", {}, true, 0},
        {"one_byte", {22}, false, 0},
        {"thirteen_bytes", Bytes(warning.begin(), warning.begin() + 13), false, 0},
        {"one_alert", warning, false, 1},
        {"one_alert_after_handshake", warning, true, 0},
        {"two_records", concat({warning, warning}), false, 1},
        {"dtls13_record", record(21, {1, 0}, 0xFEFC), false, 1},
        {"dtls10_record", record(21, {1, 0}, 0xFEFF), false, 1},
        {"version_fefe", record(21, {1, 0}, 0xFEFE), false, 0},
        {"alert_then_trailer", concat({warning, trailer}), false, 0},
        {"alert_then_13_bytes", concat({warning, Bytes(13, 0)}), false, 0},
        {"hello_then_trailer", concat({hello, trailer}), false, 1},
        {"fragment_then_trailer", concat({fragment_record, trailer}), false, 1},
        {"short_handshake_then_trailer", concat({short_handshake, trailer}), false, 0},
        {"short_handshake", short_handshake, false, 1},
        {"not_dtls_after_a_record", concat({warning, Bytes(20, 0x41)}), false, 0},
        // The second record's length reaches one byte past the datagram.
        {"second_record_past_the_end",
         [&] {
             Bytes out = concat({warning, record(21, {1, 0, 0})});
             out.pop_back();
             return out;
         }(),
         false, 0},
        {"record_longer_than_its_message",
         record(22, concat({message(1, client_hello_body("a.example")), {0}})), false, 0},
        {"fragment_longer_than_its_record",
         [&] {
             Bytes out = fragment(1, 0, client_hello_body("a.example", 200), 0, 100);
             out[11] = 101; // fragment length 101 over 100 bytes
             return record(22, out);
         }(),
         false, 0},
        {"fragment_past_its_message",
         record(22, fragment(1, 0, client_hello_body("a.example", 200), 150, 100)), false, 0},
        {"change_cipher_spec", record(20, {1}), false, 0},
        {"application_data", record(23, Bytes(30, 7)), false, 0},
    };
    for (const WalkRow &row : rows) {
        SCOPED_TRACE(row.name);
        DirectWalk walk(row.handshake_done);
        EXPECT_EQ(walk.run(row.payload), row.result);
    }
}

TEST(DtlsRecords, ChangeCipherSpecEndsTheHandshake) {
    DirectWalk walk;
    EXPECT_EQ(walk.run(concat({record(21, {1, 0}), record(20, {1})})), 0);
    EXPECT_TRUE(walk.harness.flow()->tls_flags & quon_tls_handshake_done);
}

TEST(DtlsRecords, ApplicationDataSetsDtls) {
    DirectWalk walk;
    EXPECT_EQ(walk.run(record(23, Bytes(30, 7))), 0);
    const quon_flow *flow = walk.harness.flow();
    EXPECT_EQ(flow->app_protocol, QUON_PROTO_DTLS);
    EXPECT_EQ(flow->master_protocol, 0);
    EXPECT_EQ(flow->confidence, QUON_CONFIDENCE_DPI);
    EXPECT_TRUE(flow->tls_flags & quon_tls_handshake_done);
    EXPECT_EQ(flow->category, quon_pair_category(walk.harness.module(),
                                                 quon_pack_pair(0, QUON_PROTO_DTLS)));
}

TEST(DtlsRecords, FatalAlertRaisesItsRisk) {
    struct Row {
        const char *name;
        Bytes body;
        bool raised;
    };
    const Row rows[] = {
        {"fatal_handshake_failure", {2, 40}, true},
        {"warning_close_notify", {1, 0}, false},
        {"fatal_with_a_third_byte", {2, 40, 0}, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        DirectWalk walk;
        EXPECT_EQ(walk.run(record(21, row.body)), 1);
        EXPECT_EQ(zolt_test::has_risk(walk.harness.flow(), QUON_TLS_FATAL_ALERT), row.raised);
        if (row.raised) {
            EXPECT_EQ(zolt_test::risk_note(walk.harness.flow(), QUON_TLS_FATAL_ALERT),
                      "Found fatal TLS alert");
        }
    }
}

// ---- whole flows through packet processing ---------------------------------

struct DtlsFlow {
    DtlsFlow() : harness(FlowEndpoints{17, "10.0.0.1", "10.0.0.2", 40000, 4433}) {}
    // Packets carry a clock of this century: near 1970 the zero epoch and
    // sequence bytes of a record header look like a fresh uTP time stamp.
    quon_classification send(Side side, const Bytes &payload) {
        return harness.send(side, text(payload), next_ms++);
    }
    std::string host_name() const {
        const char *name = harness_flow()->host_name;
        return name ? name : "";
    }
    const quon_flow *harness_flow() const { return const_cast<FlowHarness &>(harness).flow(); }
    const quon_tls_reassembly &buffer(int direction) const {
        return harness_flow()->tls_reassembly[direction];
    }
    FlowHarness harness;
    uint64_t next_ms = 1700000000000; // 2023-11-14
};

TEST(DtlsFlow, WholeClientHelloClassifiesAndWatches) {
    DtlsFlow dtls;
    dtls.send(Side::client, record(22, message(1, client_hello_body("media.example"))));
    EXPECT_EQ(dtls.harness.flow()->app_protocol, QUON_PROTO_DTLS);
    EXPECT_EQ(dtls.host_name(), "media.example");
    EXPECT_EQ(dtls.harness.flow()->extra_dissection, quon_search_dtls_again);
    // The server's ChangeCipherSpec ends the watch.
    dtls.send(Side::server, record(20, {1}));
    EXPECT_EQ(dtls.harness.flow()->extra_dissection, nullptr);
}

TEST(DtlsFlow, NotDtlsExcludesTheDissector) {
    DtlsFlow dtls;
    dtls.send(Side::client, Bytes(40, 0x41));
    EXPECT_EQ(dtls.harness.flow()->app_protocol, 0);
    EXPECT_TRUE(dtls.harness.excluded(QUON_PROTO_DTLS));
}

// A 1,400-byte ClientHello in two fragments of one datagram is read from
// the second record.
TEST(DtlsFlow, TwoFragmentsOfOneDatagram) {
    const Bytes body = client_hello_body("split.example", 1388);
    ASSERT_EQ(body.size() + 12, 1400u);
    DtlsFlow dtls;
    dtls.send(Side::client, concat({record(22, fragment(1, 0, body, 0, 988)),
                                    record(22, fragment(1, 0, body, 988, 400))}));
    EXPECT_EQ(dtls.host_name(), "split.example");
    EXPECT_EQ(dtls.harness.flow()->app_protocol, QUON_PROTO_DTLS);
    EXPECT_EQ(dtls.buffer(0).data, nullptr);
    EXPECT_EQ(dtls.buffer(1).data, nullptr);
}

// Fragments over several datagrams, by direction value of the client.
struct FragmentRow {
    const char *name;
    std::vector<Bytes> datagrams;
    std::string host_name; // "" when the hello is never read
};

TEST(DtlsFlow, FragmentOrder) {
    const Bytes first = client_hello_body("first.example", 900);
    const Bytes second = client_hello_body("second.example", 900);
    auto piece = [](const Bytes &body, uint16_t sequence, size_t offset, size_t length) {
        return record(22, fragment(1, sequence, body, offset, length));
    };
    const FragmentRow rows[] = {
        {"in_order", {piece(first, 0, 0, 300), piece(first, 0, 300, 300),
                      piece(first, 0, 600, first.size() - 600)},
         "first.example"},
        {"out_of_order",
         {piece(first, 0, 300, first.size() - 300), piece(first, 0, 0, 300)},
         ""},
        {"gap", {piece(first, 0, 0, 300), piece(first, 0, 400, first.size() - 400)}, ""},
        {"repeated_first_fragment",
         {piece(first, 0, 0, 300), piece(first, 0, 0, 300),
          piece(first, 0, 300, first.size() - 300)},
         "first.example"},
        // The second message's fragments are dropped while the first one
        // is collected, and its last fragment finds an empty buffer.
        {"two_messages_interleaved",
         {piece(first, 0, 0, 300), piece(second, 1, 0, 300),
          piece(first, 0, 300, first.size() - 300), piece(second, 1, 300, second.size() - 300)},
         "first.example"},
        {"other_message_sequence_continues",
         {piece(first, 0, 0, 300), piece(first, 1, 300, first.size() - 300)},
         ""},
    };
    for (const FragmentRow &row : rows) {
        SCOPED_TRACE(row.name);
        DtlsFlow dtls;
        for (const Bytes &datagram : row.datagrams)
            dtls.send(Side::client, datagram);
        EXPECT_EQ(dtls.host_name(), row.host_name);
    }
}

// A whole hello, then a later flight's message that stays incomplete: the
// buffer holds only that message's bytes, header first.
TEST(DtlsFlow, BufferHoldsTheMessageWithItsHeader) {
    const Bytes body = client_hello_body("held.example", 600);
    DtlsFlow dtls;
    dtls.send(Side::client, record(22, fragment(1, 0, body, 0, 250)));
    const quon_tls_reassembly &held = dtls.buffer(dtls.harness.module()->packet.direction);
    ASSERT_EQ(held.used, 262u);
    const Bytes expected = fragment(1, 0, body, 0, 250);
    EXPECT_EQ(Bytes(held.data, held.data + held.used), expected);
    EXPECT_EQ(dtls.host_name(), "");
    dtls.send(Side::client, record(22, fragment(1, 0, body, 250, body.size() - 250)));
    EXPECT_EQ(dtls.host_name(), "held.example");
    EXPECT_EQ(held.data, nullptr);
}

} // namespace
