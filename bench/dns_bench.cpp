// A DNS query and its four-answer response through quon_classify_packet:
// each iteration is a fresh flow that sees the query (classified DNS,
// extra dissection installed) and the response (four A records stored,
// extra dissection ended), then is released and zeroed again.

#include "quon/core/quon.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

void put16(std::vector<uint8_t> &out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

// The labels of www.example.test.
const uint8_t query_name[] = {3, 'w', 'w', 'w', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e',
                              4, 't', 'e', 's', 't', 0};

std::vector<uint8_t> message(bool response) {
    std::vector<uint8_t> out;
    put16(out, 0xBEEF);
    put16(out, response ? 0x8180 : 0x0120);
    put16(out, 1);
    put16(out, response ? 4 : 0);
    put16(out, 0);
    put16(out, 1);
    out.insert(out.end(), std::begin(query_name), std::end(query_name));
    put16(out, 1);
    put16(out, 1);
    for (int i = 0; response && i < 4; i++) {
        put16(out, 0xC00C); // the question's name
        put16(out, 1);
        put16(out, 1);
        put16(out, 0);
        put16(out, 300);
        put16(out, 4);
        const uint8_t address[4] = {192, 0, 2, static_cast<uint8_t>(10 + i)};
        out.insert(out.end(), address, address + 4);
    }
    // EDNS OPT with a UDP payload size of 1232.
    const uint8_t opt[] = {0, 0, 41, 0x04, 0xD0, 0, 0, 0, 0, 0, 0};
    out.insert(out.end(), opt, opt + sizeof(opt));
    return out;
}

std::vector<uint8_t> udp_packet(bool response) {
    const std::vector<uint8_t> payload = message(response);
    std::vector<uint8_t> packet(28 + payload.size());
    const uint16_t total = static_cast<uint16_t>(28 + payload.size());
    const uint8_t client[4] = {10, 0, 0, 1};
    const uint8_t server[4] = {10, 0, 0, 53};
    packet[0] = 0x45;
    packet[2] = static_cast<uint8_t>(total >> 8);
    packet[3] = static_cast<uint8_t>(total);
    packet[8] = 64;
    packet[9] = 17;
    std::memcpy(&packet[12], response ? server : client, 4);
    std::memcpy(&packet[16], response ? client : server, 4);
    const uint16_t source = response ? 53 : 40000;
    const uint16_t destination = response ? 40000 : 53;
    packet[20] = static_cast<uint8_t>(source >> 8);
    packet[21] = static_cast<uint8_t>(source);
    packet[22] = static_cast<uint8_t>(destination >> 8);
    packet[23] = static_cast<uint8_t>(destination);
    packet[24] = static_cast<uint8_t>((8 + payload.size()) >> 8);
    packet[25] = static_cast<uint8_t>(8 + payload.size());
    std::memcpy(&packet[28], payload.data(), payload.size());
    return packet;
}

void BM_DnsQueryAndResponse(benchmark::State &state) {
    quon_module *module = quon_create_module(nullptr);
    quon_finalize_initialization(module);
    const std::vector<uint8_t> query = udp_packet(false);
    const std::vector<uint8_t> response = udp_packet(true);
    const size_t flow_size = quon_flow_size();
    auto *flow = static_cast<quon_flow *>(quon_allocate_zeroed(1, flow_size));
    uint64_t time_ms = 1000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(quon_classify_packet(
            module, flow, query.data(), static_cast<uint16_t>(query.size()), time_ms, nullptr));
        benchmark::DoNotOptimize(quon_classify_packet(module, flow, response.data(),
                                                      static_cast<uint16_t>(response.size()),
                                                      time_ms + 1, nullptr));
        time_ms += 2;
        // A new zero flow for the next exchange, as a host hands in; timed
        // with it, since pausing the clock costs more than the reset.
        quon_release_flow_data(flow);
        std::memset(static_cast<void *>(flow), 0, flow_size);
    }
    // Two packets per iteration.
    state.SetItemsProcessed(2 * state.iterations());
    quon_dispose_flow(flow);
    quon_destroy_module(module);
}

BENCHMARK(BM_DnsQueryAndResponse);

} // namespace
