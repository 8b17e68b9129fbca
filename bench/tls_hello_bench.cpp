// The hellos of one TLS connection through quon_classify_packet with the
// default knobs: a browser-sized ClientHello (GREASE, sixteen suites,
// eighteen extensions, 517 bytes with padding) as the first packet of a
// fresh flow, and then the ServerHello that answers it. Each iteration
// starts from a zeroed flow (released first), so the hello parser, the
// JA4 and the server-name match run every time.

#include "quon/core/quon.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <utility>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void put16(Bytes &out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8 & 0xFF));
    out.push_back(static_cast<uint8_t>(value & 0xFF));
}

void extension(Bytes &out, uint16_t type, const Bytes &data) {
    put16(out, type);
    put16(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
}

Bytes list16(std::initializer_list<uint16_t> values, bool one_byte_length = false) {
    Bytes out;
    if (one_byte_length)
        out.push_back(static_cast<uint8_t>(values.size() * 2));
    else
        put16(out, static_cast<uint32_t>(values.size() * 2));
    for (uint16_t value : values)
        put16(out, value);
    return out;
}

Bytes handshake_record(uint8_t type, const Bytes &body) {
    Bytes out = {22, 3, 1};
    put16(out, static_cast<uint32_t>(body.size() + 4));
    out.push_back(type);
    out.push_back(0);
    put16(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes client_hello() {
    Bytes body;
    body.reserve(1024); // one allocation (and no false bounds warning at -O3)
    body.push_back(3);
    body.push_back(3);
    body.insert(body.end(), 32, 0x5A);
    body.push_back(32);
    body.insert(body.end(), 32, 0x77);
    const Bytes suites = list16({0x4A4A, 0x1301, 0x1302, 0x1303, 0xC02B, 0xC02F, 0xC02C, 0xC030,
                                 0xCCA9, 0xCCA8, 0xC013, 0xC014, 0x009C, 0x009D, 0x002F, 0x0035});
    body.insert(body.end(), suites.begin(), suites.end());
    body.push_back(1); // one compression method: none
    body.push_back(0);
    Bytes extensions;
    extension(extensions, 0x3A3A, {});
    const std::string name = "www.github.com";
    Bytes server_name;
    put16(server_name, static_cast<uint32_t>(name.size() + 3));
    server_name.push_back(0);
    put16(server_name, static_cast<uint32_t>(name.size()));
    server_name.insert(server_name.end(), name.begin(), name.end());
    extension(extensions, 0x0000, server_name);
    extension(extensions, 0x0017, {});
    extension(extensions, 0xFF01, {0});
    extension(extensions, 0x000A, list16({0x8A8A, 0x11EC, 0x001D, 0x0017, 0x0018}));
    extension(extensions, 0x000B, {1, 0});
    extension(extensions, 0x0023, {});
    extension(extensions, 0x0010, {0, 12, 2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'});
    extension(extensions, 0x0005, {1, 0, 0, 0, 0});
    extension(extensions, 0x000D, list16({0x0403, 0x0804, 0x0401, 0x0503, 0x0805, 0x0501,
                                          0x0806, 0x0601}));
    extension(extensions, 0x0012, {});
    Bytes key_share;
    put16(key_share, 2 * 4 + 1 + 32);
    put16(key_share, 0x8A8A);
    put16(key_share, 1);
    key_share.push_back(0);
    put16(key_share, 0x001D);
    put16(key_share, 32);
    key_share.insert(key_share.end(), 32, 0x42);
    extension(extensions, 0x0033, key_share);
    extension(extensions, 0x002D, {1, 1});
    extension(extensions, 0x002B, list16({0xAAAA, 0x0304, 0x0303}, true));
    extension(extensions, 0x001B, {2, 0, 2});
    extension(extensions, 0x4469, {0, 3, 2, 'h', '2'});
    extension(extensions, 0xFE0D, Bytes(90, 0x10));
    extension(extensions, 0x2A2A, {0});
    const size_t so_far = body.size() + 2 + extensions.size() + 4;
    extension(extensions, 0x0015, Bytes(so_far < 513 ? 513 - so_far : 0, 0));
    put16(body, static_cast<uint32_t>(extensions.size()));
    body.insert(body.end(), extensions.begin(), extensions.end());
    return handshake_record(1, body);
}

Bytes server_hello() {
    Bytes body;
    body.reserve(256);
    body.push_back(3);
    body.push_back(3);
    body.insert(body.end(), 32, 0x66);
    body.push_back(32);
    body.insert(body.end(), 32, 0x77);
    put16(body, 0x1301);
    body.push_back(0);
    Bytes extensions;
    Bytes key_share;
    put16(key_share, 0x001D);
    put16(key_share, 32);
    key_share.insert(key_share.end(), 32, 0x24);
    extension(extensions, 0x0033, key_share);
    extension(extensions, 0x002B, {3, 4});
    put16(body, static_cast<uint32_t>(extensions.size()));
    body.insert(body.end(), extensions.begin(), extensions.end());
    return handshake_record(2, body);
}

// A segment 10.0.0.1:40000 -> 10.0.0.2:443 (or back), ACK and PSH.
Bytes segment(bool from_client, uint32_t seq, const Bytes &payload) {
    Bytes packet(40 + payload.size());
    const auto total = static_cast<uint16_t>(packet.size());
    const uint8_t ip[20] = {0x45, 0, static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total),
                            0,    1, 0, 0, 64, 6, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2};
    std::memcpy(packet.data(), ip, sizeof ip);
    if (!from_client)
        for (int i = 0; i < 4; i++)
            std::swap(packet[12 + i], packet[16 + i]);
    uint8_t *tcp = packet.data() + 20;
    const uint16_t source = from_client ? 40000 : 443;
    const uint16_t destination = from_client ? 443 : 40000;
    tcp[0] = static_cast<uint8_t>(source >> 8);
    tcp[1] = static_cast<uint8_t>(source);
    tcp[2] = static_cast<uint8_t>(destination >> 8);
    tcp[3] = static_cast<uint8_t>(destination);
    for (int i = 0; i < 4; i++)
        tcp[4 + i] = static_cast<uint8_t>(seq >> (24 - 8 * i));
    tcp[12] = 5 << 4;
    tcp[13] = 0x18;
    tcp[14] = 0xFF;
    tcp[15] = 0xFF;
    std::memcpy(tcp + 20, payload.data(), payload.size());
    return packet;
}

void run(benchmark::State &state, bool with_server) {
    quon_module *module = quon_create_module(nullptr);
    quon_finalize_initialization(module);
    const size_t flow_size = quon_flow_size();
    auto *flow = static_cast<quon_flow *>(quon_allocate_zeroed(1, flow_size));
    const Bytes client = segment(true, 1000, client_hello());
    const Bytes server = segment(false, 5000, server_hello());
    uint64_t time_ms = 1000;
    for (auto _ : state) {
        quon_release_flow_data(flow);
        std::memset(static_cast<void *>(flow), 0, flow_size);
        quon_classification result = quon_classify_packet(
            module, flow, client.data(), static_cast<uint16_t>(client.size()), time_ms++, nullptr);
        if (with_server)
            result = quon_classify_packet(module, flow, server.data(),
                                          static_cast<uint16_t>(server.size()), time_ms++,
                                          nullptr);
        benchmark::DoNotOptimize(result);
    }
    state.counters["client_hello_bytes"] = static_cast<double>(client.size() - 40);
    quon_release_flow(flow);
    quon_destroy_module(module);
}

void BM_TlsClientHello(benchmark::State &state) { run(state, false); }
void BM_TlsClientAndServerHello(benchmark::State &state) { run(state, true); }

BENCHMARK(BM_TlsClientHello);
BENCHMARK(BM_TlsClientAndServerHello);

} // namespace
