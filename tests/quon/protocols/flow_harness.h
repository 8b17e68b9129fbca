#pragma once

// Runs packets of one TCP connection through the engine's parser and flow
// tracker and hands them to a dissector the way dispatch does: the search
// function while the flow is unclassified and the dissector not excluded,
// the flow's extra-dissection callback while it is set and its budget lasts.

#include "quon/core/dissector.h"
#include "quon/core/packet.h"
#include "support/packet_builder.h"

#include <cstdlib>
#include <string>
#include <string_view>

namespace zolt_test {

enum class Side { client, server };

class FlowHarness {
public:
    explicit FlowHarness(quon_dissector_fn search) : search_(search) {
        module_ = quon_create_module(nullptr);
        flow_ = static_cast<quon_flow *>(std::calloc(1, quon_flow_size()));
    }
    ~FlowHarness();
    FlowHarness(const FlowHarness &) = delete;
    FlowHarness &operator=(const FlowHarness &) = delete;

    quon_module *module() { return module_; }
    quon_flow *flow() { return flow_; }
    const quon_http_metadata &http() const { return flow_->http; }

    // Client 10.0.0.1:40000, server 10.0.0.2:80 unless changed before the
    // first packet.
    void set_endpoints(std::string client, std::string server, uint16_t client_port,
                       uint16_t server_port) {
        client_ = std::move(client);
        server_ = std::move(server);
        client_port_ = client_port;
        server_port_ = server_port;
    }

    // One segment with the next sequence number of its side.
    void send(Side side, std::string_view payload) {
        const bool from_client = side == Side::client;
        uint32_t &seq = from_client ? client_seq_ : server_seq_;
        auto builder = from_client ? PacketBuilder::ipv4(client_, server_)
                                         .tcp(client_port_, server_port_)
                                   : PacketBuilder::ipv4(server_, client_)
                                         .tcp(server_port_, client_port_);
        const Bytes bytes = builder.flags(tcp_ack | tcp_psh).seq(seq).payload(payload).build();
        seq += static_cast<uint32_t>(payload.size());
        feed(bytes);
    }

    // One IP packet as captured.
    void feed(const Bytes &bytes, uint64_t time_ms = 0) {
        if (time_ms == 0)
            time_ms = ++clock_ms_;
        if (quon_parse_packet(module_, flow_, &flow_->l4, time_ms, bytes.data(),
                              static_cast<uint16_t>(bytes.size()), nullptr) != 0)
            return;
        quon_track_connection(module_, flow_, &flow_->l4);
        const quon_packet_view &packet = quon::packet_of(module_);
        if (flow_->extra_dissection) {
            const int again = flow_->extra_dissection(module_, flow_);
            flow_->extra_packets_done++;
            if (!again || flow_->extra_packets_done >= flow_->extra_packet_budget)
                flow_->extra_dissection = nullptr;
            return;
        }
        if (flow_->app_protocol != 0 || packet.payload_length == 0 || packet.retransmission ||
            quon_dissector_excluded(flow_, 0))
            return;
        module_->current_dissector = 0;
        search_calls_++;
        search_(module_, flow_);
    }

    bool excluded() const { return quon_dissector_excluded(flow_, 0); }
    int search_calls() const { return search_calls_; }

private:
    quon_dissector_fn search_;
    quon_module *module_ = nullptr;
    quon_flow *flow_ = nullptr;
    std::string client_ = "10.0.0.1";
    std::string server_ = "10.0.0.2";
    uint16_t client_port_ = 40000;
    uint16_t server_port_ = 80;
    uint32_t client_seq_ = 1000;
    uint32_t server_seq_ = 5000;
    uint64_t clock_ms_ = 1000;
    int search_calls_ = 0;
};

inline FlowHarness::~FlowHarness() {
    if (flow_) {
        for (uint32_t i = 0; i < flow_->risk_note_count; i++)
            quon_release_memory(flow_->risk_notes[i].text);
        quon_release_http_texts(&flow_->http);
        quon_release_memory(flow_->host_name);
        quon_release_memory(flow_->payload_track);
        std::free(flow_);
    }
    quon_destroy_module(module_);
}

inline bool has_risk(const quon_flow *flow, uint32_t risk) {
    return (flow->risk >> risk) & 1;
}

// The note kept with a raised risk, or "" when there is none.
inline std::string risk_note(const quon_flow *flow, uint32_t risk) {
    for (uint32_t i = 0; i < flow->risk_note_count; i++)
        if (flow->risk_notes[i].risk == risk && flow->risk_notes[i].text)
            return flow->risk_notes[i].text;
    return "";
}

} // namespace zolt_test
