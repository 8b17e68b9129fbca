#pragma once

// Runs the packets of one flow through packet processing of a finalized
// module (every built-in dissector registered), so that a dissector is
// reached through dispatch and its extra-dissection callback exactly as in
// a host. Knobs may be set until the first packet; the module is finalized
// then.
//
// By default the flow is the TCP connection 10.0.0.1:40000 - 10.0.0.2:80;
// FlowEndpoints picks another transport (UDP, or any other IP protocol,
// whose packets then carry the payload right after the IP header), IPv6
// addresses and other ports. A TCP flow may start with handshake() or go
// straight to send(), as a capture that begins mid-connection does.

#include "quon/core/dissector.h"
#include "quon/core/packet.h"
#include "support/packet_builder.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

namespace zolt_test {

enum class Side { client, server };

// The options of a Linux client's SYN: MSS 1460, SACK permitted, time
// stamps, window scale 7.
inline const Bytes linux_syn_options = {2, 4, 0x05, 0xb4, 4, 2, 8, 10, 0, 0, 0, 1,
                                        0, 0, 0, 0, 1, 3, 3, 7};

struct FlowEndpoints {
    uint8_t ip_protocol = 6; // 6 TCP, 17 UDP, any other: payload after the IP header
    std::string client = "10.0.0.1"; // IPv6 when the text holds a ':'
    std::string server = "10.0.0.2";
    uint16_t client_port = 40000; // TCP and UDP only
    uint16_t server_port = 80;
};

class FlowHarness {
public:
    FlowHarness() : FlowHarness(FlowEndpoints{}) {}
    explicit FlowHarness(FlowEndpoints endpoints) : endpoints_(std::move(endpoints)) {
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

    // One packet of the flow from `side`: a TCP segment (ACK, PSH) with the
    // next sequence number of its side, a UDP datagram or a bare IP packet.
    // time_ms 0: a millisecond after the previous packet.
    quon_classification send(Side side, std::string_view payload, uint64_t time_ms = 0) {
        if (endpoints_.ip_protocol == 6)
            return segment(side, tcp_ack | tcp_psh, payload, time_ms);
        auto builder = packet(side);
        if (endpoints_.ip_protocol == 17)
            builder.udp(port(side, true), port(side, false));
        else
            builder.protocol(endpoints_.ip_protocol);
        return feed(builder.payload(payload).build(), time_ms);
    }

    // SYN, SYN+ACK and ACK from `time_ms` on, a millisecond apart; the SYN
    // carries `syn_options` (none by default, which the engine takes for a
    // mass scanner's SYN; linux_syn_options for an ordinary client).
    void handshake(uint64_t time_ms, Bytes syn_options = {}) {
        syn_options_ = std::move(syn_options);
        segment(Side::client, tcp_syn, {}, time_ms);
        syn_options_.clear();
        client_seq_++;
        segment(Side::server, tcp_syn | tcp_ack, {}, time_ms + 1);
        server_seq_++;
        segment(Side::client, tcp_ack, {}, time_ms + 2);
    }

    // One IP packet as captured. The harness keeps its bytes until the next
    // packet, so the module's packet view stays readable in between.
    quon_classification feed(const Bytes &bytes, uint64_t time_ms = 0) {
        if (!(module_->flags & QUON_MODULE_FINALIZED))
            quon_finalize_initialization(module_);
        clock_ms_ = time_ms != 0 ? time_ms : clock_ms_ + 1;
        time_ms = clock_ms_;
        last_packet_ = bytes;
        return quon_classify_packet(module_, flow_, last_packet_.data(),
                                    static_cast<uint16_t>(last_packet_.size()), time_ms, nullptr);
    }

    // The flow's "quon" block (quon_serialize_classification of its current
    // protocols) as JSON text; "" when the export failed.
    std::string classification_json();

    // The dissector of protocol `id` gave up on the flow.
    bool excluded(uint16_t id) {
        const quon_protocol_entry *entry = quon_protocol_entry_by_id(module_, id);
        return entry && entry->dissector_index != QUON_NO_DISSECTOR &&
               quon_dissector_excluded(flow_, entry->dissector_index);
    }

private:
    // An IP packet from `side` to the other end, without a transport yet.
    PacketBuilder packet(Side side) const {
        const bool from_client = side == Side::client;
        const std::string &source = from_client ? endpoints_.client : endpoints_.server;
        const std::string &destination = from_client ? endpoints_.server : endpoints_.client;
        return source.find(':') != std::string::npos ? PacketBuilder::ipv6(source, destination)
                                                     : PacketBuilder::ipv4(source, destination);
    }
    // The source (or destination) port of a packet from `side`.
    uint16_t port(Side side, bool source) const {
        return (side == Side::client) == source ? endpoints_.client_port : endpoints_.server_port;
    }

    quon_classification segment(Side side, uint8_t flags, std::string_view payload,
                                uint64_t time_ms) {
        uint32_t &seq = side == Side::client ? client_seq_ : server_seq_;
        const Bytes bytes = packet(side)
                                .tcp(port(side, true), port(side, false))
                                .flags(flags)
                                .seq(seq)
                                .tcp_options(syn_options_)
                                .payload(payload)
                                .build();
        seq += static_cast<uint32_t>(payload.size());
        return feed(bytes, time_ms);
    }

    FlowEndpoints endpoints_;
    Bytes last_packet_;
    Bytes syn_options_;

    quon_module *module_ = nullptr;
    quon_flow *flow_ = nullptr;
    uint32_t client_seq_ = 1000;
    uint32_t server_seq_ = 5000;
    uint64_t clock_ms_ = 1000;
};

// What `write` puts into a fresh JSON serializer; "" when it returns false.
template <typename Writer> std::string json_of(Writer write) {
    quon_serializer serializer{};
    std::string json;
    if (quon_serializer_init(&serializer, QUON_FORMAT_JSON) == 0 && write(&serializer)) {
        uint32_t length = 0;
        const char *text = quon_serializer_buffer(&serializer, &length);
        json.assign(text, length);
    }
    quon_serializer_destroy(&serializer);
    return json;
}

inline std::string FlowHarness::classification_json() {
    quon_classification classification{};
    classification.master = flow_->master_protocol;
    classification.app = flow_->app_protocol;
    return json_of([this, &classification](quon_serializer *serializer) {
        return quon_serialize_classification(module_, flow_, serializer, classification) == 0;
    });
}

inline bool has_risk(const quon_flow *flow, uint32_t risk) { return quon_has_risk(flow, risk); }

// The note kept with a raised risk, or "" when there is none.
inline std::string risk_note(const quon_flow *flow, uint32_t risk) {
    for (uint32_t i = 0; i < flow->risk_note_count; i++)
        if (flow->risk_notes[i].risk == risk && flow->risk_notes[i].text)
            return flow->risk_notes[i].text;
    return "";
}

} // namespace zolt_test
