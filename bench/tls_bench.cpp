// One application-data packet of a TLS flow under extra dissection: the
// TLS callback appends the segment to its direction's buffer, walks the
// record, counts it and takes its decision. The flow is set up by a TCP
// handshake, a ClientHello and a ServerHello; before every packet the
// callback is put back, as the first application data after the hellos.

#include "quon/core/flow.h"
#include "quon/core/quon.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr size_t record_bytes = 512;

// A segment 10.0.0.1:40000 -> 10.0.0.2:443 (or back) with `payload`.
std::vector<uint8_t> segment(bool from_client, uint32_t seq, uint8_t flags,
                             const std::vector<uint8_t> &payload) {
    std::vector<uint8_t> packet(40 + payload.size());
    const auto total = static_cast<uint16_t>(packet.size());
    const uint8_t ip[20] = {0x45, 0, static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total),
                            0,    1, 0, 0, 64, 6, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2};
    std::memcpy(packet.data(), ip, sizeof ip);
    if (!from_client) {
        std::swap_ranges(packet.begin() + 12, packet.begin() + 16, packet.begin() + 16);
    }
    uint8_t *tcp = packet.data() + 20;
    const uint16_t ports[2] = {40000, 443};
    const uint16_t source = from_client ? ports[0] : ports[1];
    const uint16_t destination = from_client ? ports[1] : ports[0];
    tcp[0] = static_cast<uint8_t>(source >> 8);
    tcp[1] = static_cast<uint8_t>(source);
    tcp[2] = static_cast<uint8_t>(destination >> 8);
    tcp[3] = static_cast<uint8_t>(destination);
    for (int i = 0; i < 4; i++)
        tcp[4 + i] = static_cast<uint8_t>(seq >> (24 - 8 * i));
    tcp[12] = 5 << 4;
    tcp[13] = flags;
    tcp[14] = 0xFF;
    tcp[15] = 0xFF;
    std::memcpy(tcp + 20, payload.data(), payload.size());
    return packet;
}

std::vector<uint8_t> record(uint8_t type, const std::vector<uint8_t> &body) {
    std::vector<uint8_t> out(5 + body.size());
    out[0] = type;
    out[1] = 3;
    out[2] = 3;
    out[3] = static_cast<uint8_t>(body.size() >> 8);
    out[4] = static_cast<uint8_t>(body.size());
    std::memcpy(out.data() + 5, body.data(), body.size());
    return out;
}

// A hello message: type, 24-bit length 38, version 1.2, then filler.
std::vector<uint8_t> hello(uint8_t type) {
    std::vector<uint8_t> body(42, 0x11);
    const uint8_t header[6] = {type, 0, 0, 38, 3, 3};
    std::memcpy(body.data(), header, sizeof header);
    return record(22, body);
}

void BM_TlsApplicationData(benchmark::State &state) {
    quon_module *module = quon_create_module(nullptr);
    quon_set_config(module, nullptr, "packets_limit_per_flow", "0");
    quon_finalize_initialization(module);
    auto *flow = static_cast<quon_flow *>(quon_allocate_zeroed(1, quon_flow_size()));
    uint32_t client_seq = 1000, server_seq = 5000;
    uint64_t time_ms = 1000;
    auto feed = [&](const std::vector<uint8_t> &packet) {
        return quon_classify_packet(module, flow, packet.data(),
                                    static_cast<uint16_t>(packet.size()), time_ms++, nullptr);
    };
    feed(segment(true, client_seq++, 0x02, {}));
    feed(segment(false, server_seq++, 0x12, {}));
    feed(segment(true, client_seq, 0x10, {}));
    const std::vector<uint8_t> client_hello = hello(1), server_hello = hello(2);
    feed(segment(true, client_seq, 0x18, client_hello));
    client_seq += static_cast<uint32_t>(client_hello.size());
    feed(segment(false, server_seq, 0x18, server_hello));
    server_seq += static_cast<uint32_t>(server_hello.size());
    if (flow->app_protocol != QUON_PROTO_TLS || flow->extra_dissection == nullptr) {
        state.SkipWithError("the flow did not become TLS");
        return;
    }
    const quon_extra_dissection_fn callback = flow->extra_dissection;
    std::vector<uint8_t> packet =
        segment(true, client_seq, 0x18, record(23, std::vector<uint8_t>(record_bytes, 0xA5)));
    const auto step = static_cast<uint32_t>(packet.size() - 40);

    for (auto _ : state) {
        // As after the hellos: the callback installed, no end checks yet.
        flow->extra_dissection = callback;
        flow->extra_packets_done = 0;
        flow->state = QUON_FLOW_CLASSIFIED;
        flow->risk_checks_done = 1;
        for (int i = 0; i < 4; i++)
            packet[24 + i] = static_cast<uint8_t>(client_seq >> (24 - 8 * i));
        client_seq += step;
        benchmark::DoNotOptimize(feed(packet));
    }
    state.SetItemsProcessed(state.iterations());
    // The records were read: the client's application data was counted.
    if (!flow->tls_records_seen[0] && !flow->tls_records_seen[1])
        state.SkipWithError("no application data was seen");
    quon_dispose_flow(flow);
    quon_destroy_module(module);
}

BENCHMARK(BM_TlsApplicationData);

} // namespace
