// The Protocol Buffers field walker on 1 KiB messages (bytes per second),
// and DCE/RPC's gathering of a 65,535-byte PDU from 1,448-byte segments of
// one TCP flow through quon_classify_packet (time per PDU, the engine's
// work on the 46 segments included).

#include "quon/core/flow.h"
#include "quon/core/quon.h"
#include "quon/protocols/protobuf.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr size_t message_length = 1024;

void put_varint(std::vector<uint8_t> &out, uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<uint8_t>(value));
}

// 32 fields of every wire type the walker takes, the strings sized so that
// the message is 1 KiB.
std::vector<uint8_t> one_kib_message() {
    std::vector<uint8_t> message;
    for (uint32_t field = 1; field <= 31; field++) {
        switch (field % 4) {
        case 0:
            put_varint(message, field << 3 | 0);
            put_varint(message, 0x0123456789ABCDEFull);
            break;
        case 1:
            put_varint(message, field << 3 | 1);
            message.insert(message.end(), 8, 0x11);
            break;
        case 2:
            put_varint(message, field << 3 | 2);
            put_varint(message, 40);
            message.insert(message.end(), 40, 'a');
            break;
        default:
            put_varint(message, field << 3 | 5);
            message.insert(message.end(), 4, 0x22);
            break;
        }
    }
    put_varint(message, 32 << 3 | 2);
    const size_t rest = message_length - message.size() - 2;
    put_varint(message, rest);
    message.insert(message.end(), rest, 'z');
    return message;
}

void BM_ProtobufWalker_1KiB(benchmark::State &state) {
    const std::vector<uint8_t> message = one_kib_message();
    if (message.size() != message_length) {
        state.SkipWithError("message is not 1 KiB");
        return;
    }
    uint32_t fields = 0, delimited = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            quon_walk_protobuf_fields(message.data(), message.size(), &fields, &delimited));
        benchmark::ClobberMemory();
    }
    if (fields != 32)
        state.SkipWithError("the walk stopped early");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
}

constexpr size_t pdu_length = 65535;
constexpr size_t segment_length = 1448;

// IPv4 TCP segment 10.0.0.1:40000 -> 10.0.0.2:135 with PSH ACK.
std::vector<uint8_t> segment(uint32_t sequence, const uint8_t *payload, size_t length,
                             uint8_t flags) {
    std::vector<uint8_t> packet(40 + length, 0);
    uint8_t *ip = packet.data();
    ip[0] = 0x45;
    ip[2] = static_cast<uint8_t>(packet.size() >> 8);
    ip[3] = static_cast<uint8_t>(packet.size());
    ip[8] = 64;
    ip[9] = 6;
    const uint8_t addresses[8] = {10, 0, 0, 1, 10, 0, 0, 2};
    std::memcpy(ip + 12, addresses, sizeof addresses);
    uint8_t *tcp = ip + 20;
    const uint8_t ports[4] = {0x9C, 0x40, 0x00, 0x87};
    std::memcpy(tcp, ports, sizeof ports);
    for (int i = 0; i < 4; i++)
        tcp[4 + i] = static_cast<uint8_t>(sequence >> (24 - 8 * i));
    tcp[12] = 5 << 4;
    tcp[13] = flags;
    tcp[14] = tcp[15] = 0xFF;
    if (length)
        std::memcpy(tcp + 20, payload, length);
    return packet;
}

// A little-endian request PDU of 65,535 bytes in 1,448-byte segments.
std::vector<std::vector<uint8_t>> request_segments() {
    std::vector<uint8_t> pdu(pdu_length, 0);
    const uint8_t header[] = {5, 0, 0, 3, 0x10, 0, 0, 0, 0xFF, 0xFF, 0, 0, 1, 0, 0, 0};
    std::memcpy(pdu.data(), header, sizeof header);
    std::vector<std::vector<uint8_t>> segments;
    uint32_t sequence = 1001;
    for (size_t at = 0; at < pdu.size(); at += segment_length) {
        const size_t length = std::min(segment_length, pdu.size() - at);
        segments.push_back(segment(sequence, pdu.data() + at, length, 0x18));
        sequence += static_cast<uint32_t>(length);
    }
    return segments;
}

void BM_DcerpcGather_65535(benchmark::State &state) {
    quon_module *module = quon_create_module(nullptr);
    // 46 segments and the SYN pass the default limit of 32 packets a flow.
    quon_set_config(module, nullptr, "packets_limit_per_flow", "64");
    quon_finalize_initialization(module);
    auto *flow = static_cast<quon_flow *>(quon_allocate_zeroed(1, quon_flow_size()));
    const auto segments = request_segments();
    const std::vector<uint8_t> syn = segment(1000, nullptr, 0, 0x02);
    uint64_t time_ms = 1700000000000;
    bool recognised = true;
    for (auto _ : state) {
        quon_release_flow_data(flow);
        std::memset(flow, 0, quon_flow_size());
        quon_classify_packet(module, flow, syn.data(), static_cast<uint16_t>(syn.size()),
                             time_ms++, nullptr);
        quon_classification result{};
        for (const std::vector<uint8_t> &packet : segments)
            result = quon_classify_packet(module, flow, packet.data(),
                                          static_cast<uint16_t>(packet.size()), time_ms++,
                                          nullptr);
        recognised &= result.app == QUON_PROTO_DCERPC;
    }
    if (!recognised)
        state.SkipWithError("the PDU was not recognised");
    state.SetItemsProcessed(state.iterations());
    quon_dispose_flow(flow);
    quon_destroy_module(module);
}

BENCHMARK(BM_ProtobufWalker_1KiB);
BENCHMARK(BM_DcerpcGather_65535)->Unit(benchmark::kMicrosecond);

} // namespace
