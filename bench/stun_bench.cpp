// STUN through quon_classify_packet: a Binding request and its response
// (XOR-MAPPED-ADDRESS, SOFTWARE) on a fresh flow, which classifies the
// flow and installs the STUN callback; and one RTP packet on a flow that
// STUN watches in the monitoring state (STUN in the monitoring set), the
// steady per-packet cost of a call's media path.

#include "quon/core/flow.h"
#include "quon/core/protocol_ids.h"
#include "quon/core/quon.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint64_t start_ms = 1'700'000'000'000;

// A UDP packet 10.0.0.1:50000 <-> 10.0.0.2:3478 with `payload`.
std::vector<uint8_t> udp_packet(bool from_client, const std::string &payload) {
    std::vector<uint8_t> packet(28 + payload.size());
    packet[0] = 0x45;
    packet[2] = static_cast<uint8_t>(packet.size() >> 8);
    packet[3] = static_cast<uint8_t>(packet.size());
    packet[8] = 64;
    packet[9] = 17;
    const uint8_t client[4] = {10, 0, 0, 1}, server[4] = {10, 0, 0, 2};
    std::memcpy(&packet[12], from_client ? client : server, 4);
    std::memcpy(&packet[16], from_client ? server : client, 4);
    const uint16_t ports[2] = {50000, 3478};
    const uint16_t source = from_client ? ports[0] : ports[1];
    const uint16_t destination = from_client ? ports[1] : ports[0];
    packet[20] = static_cast<uint8_t>(source >> 8);
    packet[21] = static_cast<uint8_t>(source);
    packet[22] = static_cast<uint8_t>(destination >> 8);
    packet[23] = static_cast<uint8_t>(destination);
    packet[24] = static_cast<uint8_t>((8 + payload.size()) >> 8);
    packet[25] = static_cast<uint8_t>(8 + payload.size());
    std::memcpy(&packet[28], payload.data(), payload.size());
    return packet;
}

const std::string header_tail("\x21\x12\xa4\x42\xb7\xe7\xa7\x01\xbc\x34\xd6\x86\xfa\x87\xdf\xae", 16);

const std::string binding_request = std::string("\x00\x01\x00\x00", 4) + header_tail;
const std::string binding_response =
    std::string("\x01\x01\x00\x1c", 4) + header_tail +
    std::string("\x00\x20\x00\x08\x00\x01\xa1\x47\xe1\x12\xa6\x43", 12) +
    std::string("\x80\x22\x00\x0c", 4) + "test vector ";
const std::string google_realm =
    std::string("\x01\x13\x00\x14", 4) + header_tail + std::string("\x00\x14\x00\x0f", 4) +
    "turn.google.com" + std::string(1, '\0');
// Version 2, payload type 111, a 160-byte Opus-sized payload.
const std::string rtp_packet =
    std::string("\x80\x6f\x12\x34\x00\x00\x10\x00\xde\xad\xbe\xef", 12) + std::string(160, 'x');

struct Module {
    quon_module *module = quon_create_module(nullptr);
    quon_flow *flow = static_cast<quon_flow *>(quon_allocate_zeroed(1, quon_flow_size()));
    explicit Module(bool monitor) {
        if (monitor)
            quon_set_config(module, "STUN", "monitoring", "enable");
        quon_finalize_initialization(module);
    }
    ~Module() {
        quon_dispose_flow(flow);
        quon_destroy_module(module);
    }
    void feed(const std::vector<uint8_t> &packet, uint64_t time_ms) {
        quon_classify_packet(module, flow, packet.data(), static_cast<uint16_t>(packet.size()),
                             time_ms, nullptr);
    }
};

void BM_StunBindingExchange(benchmark::State &state) {
    Module m(false);
    const std::vector<uint8_t> request = udp_packet(true, binding_request);
    const std::vector<uint8_t> response = udp_packet(false, binding_response);
    uint64_t now = start_ms;
    for (auto _ : state) {
        quon_release_flow_data(m.flow);
        std::memset(m.flow, 0, quon_flow_size());
        m.feed(request, now++);
        m.feed(response, now++);
        benchmark::DoNotOptimize(m.flow->app_protocol);
    }
    if (m.flow->app_protocol != QUON_PROTO_STUN)
        state.SkipWithError("the exchange is not STUN");
}
BENCHMARK(BM_StunBindingExchange);

void BM_StunMonitoredRtpPacket(benchmark::State &state) {
    Module m(true);
    uint64_t now = start_ms;
    m.feed(udp_packet(false, google_realm), now++);
    const std::vector<uint8_t> request = udp_packet(true, binding_request);
    for (int i = 0; i < 16 && m.flow->state != QUON_FLOW_MONITORING; i++)
        m.feed(request, now++);
    if (m.flow->state != QUON_FLOW_MONITORING) {
        state.SkipWithError("the flow is not monitored");
        return;
    }
    const std::vector<uint8_t> rtp = udp_packet(true, rtp_packet);
    for (auto _ : state) {
        m.feed(rtp, now++);
        benchmark::DoNotOptimize(quon_stun_record(m.flow).rtp_last_time);
    }
}
BENCHMARK(BM_StunMonitoredRtpPacket);

} // namespace
