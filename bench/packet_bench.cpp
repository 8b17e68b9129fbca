// Per-packet cost of the engine's first steps: parsing an IPv4 TCP packet,
// tracking its flow, and splitting an HTTP request into lines.

#include "quon/core/packet.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> http_request_packet(uint32_t sequence) {
    const std::string request = "GET /index.html HTTP/1.1\r\nHost: www.example.com\r\n"
                                "User-Agent: curl/7.88.1\r\nAccept: */*\r\n\r\n";
    std::vector<uint8_t> packet(40 + request.size(), 0);
    const size_t total = packet.size();
    const uint8_t ip[20] = {0x45, 0, static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total),
                            0, 1, 0x40, 0, 64, 6, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2};
    std::memcpy(packet.data(), ip, sizeof ip);
    uint8_t *tcp = packet.data() + 20;
    tcp[0] = 40000 >> 8, tcp[1] = 40000 & 0xFF, tcp[2] = 0, tcp[3] = 80;
    tcp[4] = static_cast<uint8_t>(sequence >> 24), tcp[5] = static_cast<uint8_t>(sequence >> 16);
    tcp[6] = static_cast<uint8_t>(sequence >> 8), tcp[7] = static_cast<uint8_t>(sequence);
    tcp[11] = 1;
    tcp[12] = 0x50, tcp[13] = 0x18, tcp[14] = 0xFF, tcp[15] = 0xFF;
    std::memcpy(packet.data() + 40, request.data(), request.size());
    return packet;
}

struct Engine {
    Engine() : module(quon_create_module(nullptr)) {
        flow = static_cast<quon_flow *>(quon_allocate_zeroed(1, quon_flow_size()));
    }
    ~Engine() {
        quon_release_memory(flow);
        quon_destroy_module(module);
    }
    quon_module *module;
    quon_flow *flow;
};

void parse_only(benchmark::State &state) {
    Engine engine;
    const std::vector<uint8_t> packet = http_request_packet(1);
    for (auto _ : state) {
        const int usable = quon_parse_packet(engine.module, engine.flow, &engine.flow->l4, 1,
                                             packet.data(), static_cast<uint16_t>(packet.size()),
                                             nullptr);
        benchmark::DoNotOptimize(usable);
    }
}
BENCHMARK(parse_only);

void parse_and_track(benchmark::State &state) {
    Engine engine;
    const std::vector<uint8_t> packet = http_request_packet(1);
    for (auto _ : state) {
        engine.flow->packets_seen++;
        quon_parse_packet(engine.module, engine.flow, &engine.flow->l4, 1, packet.data(),
                          static_cast<uint16_t>(packet.size()), nullptr);
        quon_track_connection(engine.module, engine.flow, &engine.flow->l4);
        benchmark::DoNotOptimize(engine.module->packet.retransmission);
    }
}
BENCHMARK(parse_and_track);

void parse_track_and_split_lines(benchmark::State &state) {
    Engine engine;
    const std::vector<uint8_t> packet = http_request_packet(1);
    for (auto _ : state) {
        engine.flow->packets_seen++;
        quon_parse_packet(engine.module, engine.flow, &engine.flow->l4, 1, packet.data(),
                          static_cast<uint16_t>(packet.size()), nullptr);
        quon_track_connection(engine.module, engine.flow, &engine.flow->l4);
        quon_parse_packet_lines(engine.module, engine.flow);
        benchmark::DoNotOptimize(engine.module->packet.host_line);
    }
}
BENCHMARK(parse_track_and_split_lines);

} // namespace
