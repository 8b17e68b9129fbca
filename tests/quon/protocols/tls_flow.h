#pragma once

// TLS records and handshake messages as bytes, and one TCP connection
// 10.0.0.1:40000 -> 10.0.0.2:<port> that carries them through packet
// processing (dispatch, then the extra-dissection callback).

#include "flow_harness.h"
#include "quon/protocols/tls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace zolt_test {

// The header and the body go into a buffer sized once: growing a short
// header by the body draws a false -Warray-bounds from GCC 12 at -O2.
inline Bytes tls_record(uint8_t type, const Bytes &body, uint8_t minor = 3) {
    Bytes out(5 + body.size());
    out[0] = type;
    out[1] = 3;
    out[2] = minor;
    out[3] = static_cast<uint8_t>(body.size() >> 8);
    out[4] = static_cast<uint8_t>(body.size() & 0xFF);
    std::copy(body.begin(), body.end(), out.begin() + 5);
    return out;
}

inline Bytes tls_message(uint8_t type, const Bytes &body) {
    Bytes out(4 + body.size());
    out[0] = type;
    out[1] = static_cast<uint8_t>(body.size() >> 16);
    out[2] = static_cast<uint8_t>(body.size() >> 8 & 0xFF);
    out[3] = static_cast<uint8_t>(body.size() & 0xFF);
    std::copy(body.begin(), body.end(), out.begin() + 4);
    return out;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A ClientHello body: version 1.2, random, no session, two suites, null
// compression, `padding` bytes of a padding extension.
inline Bytes client_hello_body(size_t padding = 0) {
    Bytes body = {3, 3};
    body.insert(body.end(), 32, 0x11);
    body.push_back(0);
    body.insert(body.end(), {0, 4, 0x13, 0x01, 0xC0, 0x2F, 1, 0});
    const size_t extensions = padding ? padding + 4 : 0;
    body.insert(body.end(), {static_cast<uint8_t>(extensions >> 8),
                             static_cast<uint8_t>(extensions & 0xFF)});
    if (padding) {
        body.insert(body.end(), {0, 21, static_cast<uint8_t>(padding >> 8),
                                 static_cast<uint8_t>(padding & 0xFF)});
        body.insert(body.end(), padding, 0);
    }
    return body;
}

inline Bytes server_hello_body() {
    Bytes body = {3, 3};
    body.insert(body.end(), 32, 0x22);
    body.insert(body.end(), {0, 0xC0, 0x2F, 0, 0, 0});
    return body;
}

inline Bytes client_hello_record(size_t padding = 0) {
    return tls_record(22, tls_message(1, client_hello_body(padding)), 1);
}
inline Bytes server_hello_record() { return tls_record(22, tls_message(2, server_hello_body())); }
inline Bytes change_cipher_spec() { return tls_record(20, {1}); }
inline Bytes application_data(size_t length) { return tls_record(23, Bytes(length, 0xA5)); }

class TlsFlow {
public:
    explicit TlsFlow(uint16_t server_port = 443) : server_port_(server_port) {}

    quon_module *module() { return harness_.module(); }
    quon_flow *flow() { return harness_.flow(); }
    FlowHarness &harness() { return harness_; }

    void set(const char *protocol, const char *parameter, const char *value) {
        ASSERT_EQ(quon_set_config(module(), protocol, parameter, value), 0) << parameter;
    }

    // SYN, SYN+ACK and ACK from time_ms on, a millisecond apart.
    void handshake(uint64_t time_ms) {
        segment(Side::client, tcp_syn, {}, time_ms);
        client_seq_++;
        segment(Side::server, tcp_syn | tcp_ack, {}, time_ms + 1);
        server_seq_++;
        segment(Side::client, tcp_ack, {}, time_ms + 2);
    }

    // One segment with the side's next sequence number.
    void send(Side side, const Bytes &payload, uint64_t time_ms = 0) {
        segment(side, tcp_ack | tcp_psh, payload, time_ms);
    }

    // One segment `ahead` bytes past the side's next sequence number; the
    // side's stream position does not move.
    void send_ahead(Side side, const Bytes &payload, uint32_t ahead) {
        uint32_t &seq = side == Side::client ? client_seq_ : server_seq_;
        seq += ahead;
        segment(side, tcp_ack | tcp_psh, payload, 0);
        seq -= ahead + static_cast<uint32_t>(payload.size());
    }

    // The bytes in pieces of at most `size`, one segment each.
    void send_in_pieces(Side side, const Bytes &payload, size_t size) {
        for (size_t at = 0; at < payload.size(); at += size)
            send(side, Bytes(payload.begin() + static_cast<std::ptrdiff_t>(at),
                             payload.begin() + static_cast<std::ptrdiff_t>(
                                                   std::min(at + size, payload.size()))));
    }

    const quon_tls_metadata &tls() {
        return quon_protocol_record_or_none<quon_tls_metadata>(harness_.flow(),
                                                               QUON_PROTOCOL_DATA_TLS);
    }
    std::vector<quon_tls_block> blocks() {
        const quon_tls_block *data = flow()->l4.tcp.tls_blocks;
        return data ? std::vector<quon_tls_block>(data, data + flow()->tls_block_count)
                    : std::vector<quon_tls_block>{};
    }

private:
    void segment(Side side, uint8_t flags, const Bytes &payload, uint64_t time_ms) {
        const bool from_client = side == Side::client;
        uint32_t &seq = from_client ? client_seq_ : server_seq_;
        auto builder = from_client
                           ? PacketBuilder::ipv4("10.0.0.1", "10.0.0.2").tcp(40000, server_port_)
                           : PacketBuilder::ipv4("10.0.0.2", "10.0.0.1").tcp(server_port_, 40000);
        const Bytes bytes = builder.flags(flags).seq(seq).payload(payload).build();
        seq += static_cast<uint32_t>(payload.size());
        harness_.feed(bytes, time_ms);
    }

    FlowHarness harness_;
    uint16_t server_port_;
    uint32_t client_seq_ = 1000;
    uint32_t server_seq_ = 5000;
};

} // namespace zolt_test
