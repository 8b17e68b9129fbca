#pragma once

// Runs the packets of one TCP connection or UDP flow through packet
// processing of a finalized module, so that a dissector is reached through
// dispatch and its extra-dissection callback exactly as in a host. Knobs may
// be set until the first packet; the module is finalized then.

#include "quon/core/dissector.h"
#include "quon/core/packet.h"
#include "support/packet_builder.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

namespace zolt_test {

enum class Side { client, server };
enum class Transport { tcp, udp };

// The flow's two ends: IPv4 or IPv6 addresses as text, ports in host order.
struct Endpoints {
    Transport transport = Transport::tcp;
    std::string client = "10.0.0.1";
    std::string server = "10.0.0.2";
    uint16_t client_port = 40000;
    uint16_t server_port = 80;
};

class FlowHarness {
public:
    explicit FlowHarness(Endpoints endpoints = {}) : endpoints_(std::move(endpoints)) {
        module_ = quon_create_module(nullptr);
        flow_ = static_cast<quon_flow *>(std::calloc(1, quon_flow_size()));
    }
    ~FlowHarness() {
        quon_release_flow_data(flow_);
        std::free(flow_);
        quon_destroy_module(module_);
    }
    FlowHarness(const FlowHarness &) = delete;
    FlowHarness &operator=(const FlowHarness &) = delete;

    quon_module *module() { return module_; }
    quon_flow *flow() { return flow_; }
    const quon_http_metadata &http() const { return flow_->http; }

    // One packet of the flow (by default the TCP connection 10.0.0.1:40000 -
    // 10.0.0.2:80): a segment with the next sequence number of its side, or
    // a UDP datagram.
    // time_ms 0: a millisecond after the previous packet.
    void send(Side side, std::string_view payload, uint64_t time_ms = 0) {
        segment(side, tcp_ack | tcp_psh, payload, time_ms);
    }

    // SYN, SYN+ACK and ACK from `time_ms` on, a millisecond apart.
    void handshake(uint64_t time_ms) {
        segment(Side::client, tcp_syn, {}, time_ms);
        client_seq_++;
        segment(Side::server, tcp_syn | tcp_ack, {}, time_ms + 1);
        server_seq_++;
        segment(Side::client, tcp_ack, {}, time_ms + 2);
    }

    // One IP packet as captured.
    quon_classification feed(const Bytes &bytes, uint64_t time_ms = 0) {
        if (!(module_->flags & QUON_MODULE_FINALIZED))
            quon_finalize_initialization(module_);
        clock_ms_ = time_ms != 0 ? time_ms : clock_ms_ + 1;
        time_ms = clock_ms_;
        return quon_classify_packet(module_, flow_, bytes.data(),
                                    static_cast<uint16_t>(bytes.size()), time_ms, nullptr);
    }

    // The dissector of protocol `id` gave up on the flow.
    bool excluded(uint16_t id) {
        const quon_protocol_entry *entry = quon_protocol_entry_by_id(module_, id);
        return entry && entry->dissector_index != QUON_NO_DISSECTOR &&
               quon_dissector_excluded(flow_, entry->dissector_index);
    }

private:
    void segment(Side side, uint8_t flags, std::string_view payload, uint64_t time_ms) {
        const bool from_client = side == Side::client;
        const Endpoints &e = endpoints_;
        const std::string &source = from_client ? e.client : e.server;
        const std::string &destination = from_client ? e.server : e.client;
        const bool ipv6 = source.find(':') != std::string::npos;
        auto builder = ipv6 ? PacketBuilder::ipv6(source, destination)
                            : PacketBuilder::ipv4(source, destination);
        const uint16_t source_port = from_client ? e.client_port : e.server_port;
        const uint16_t destination_port = from_client ? e.server_port : e.client_port;
        if (e.transport == Transport::udp) {
            feed(builder.udp(source_port, destination_port).payload(payload).build(), time_ms);
            return;
        }
        uint32_t &seq = from_client ? client_seq_ : server_seq_;
        const Bytes bytes = builder.tcp(source_port, destination_port)
                                .flags(flags)
                                .seq(seq)
                                .payload(payload)
                                .build();
        seq += static_cast<uint32_t>(payload.size());
        feed(bytes, time_ms);
    }

    Endpoints endpoints_;
    quon_module *module_ = nullptr;
    quon_flow *flow_ = nullptr;
    uint32_t client_seq_ = 1000;
    uint32_t server_seq_ = 5000;
    uint64_t clock_ms_ = 1000;
};

inline bool has_risk(const quon_flow *flow, uint32_t risk) { return quon_has_risk(flow, risk); }

// The note kept with a raised risk, or "" when there is none.
inline std::string risk_note(const quon_flow *flow, uint32_t risk) {
    for (uint32_t i = 0; i < flow->risk_note_count; i++)
        if (flow->risk_notes[i].risk == risk && flow->risk_notes[i].text)
            return flow->risk_notes[i].text;
    return "";
}

} // namespace zolt_test
