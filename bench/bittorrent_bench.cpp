// The BitTorrent dissector's search function alone, on a packet that
// packet processing parsed once: a 1,400-byte UDP datagram without a NUL
// byte that no earlier test takes, so that it runs through the uTP header
// walk, the version-0 test and all six late-signature searches; and the
// 68-byte peer handshake as the first TCP payload, which classifies the
// flow, copies the info hash and stores the five cache keys. The flow's
// dissector state is reset before each call.

#include "quon/core/flow.h"
#include "quon/core/protocol_ids.h"
#include "quon/core/quon.h"
#include "quon/protocols/dissectors.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// An IPv4 packet 10.0.0.1:50500 -> 10.0.0.2:6881 with `payload`.
std::vector<uint8_t> ip_packet(bool tcp, const std::string &payload) {
    const size_t header = tcp ? 20 : 8;
    std::vector<uint8_t> packet(20 + header + payload.size());
    const size_t total = packet.size();
    packet[0] = 0x45;
    packet[2] = static_cast<uint8_t>(total >> 8);
    packet[3] = static_cast<uint8_t>(total);
    packet[8] = 64;
    packet[9] = tcp ? 6 : 17;
    const uint8_t addresses[8] = {10, 0, 0, 1, 10, 0, 0, 2};
    std::memcpy(&packet[12], addresses, sizeof(addresses));
    const uint8_t ports[4] = {50500 >> 8, 50500 & 0xFF, 6881 >> 8, 6881 & 0xFF};
    std::memcpy(&packet[20], ports, sizeof(ports));
    if (tcp) {
        packet[32] = 5 << 4;     // data offset
        packet[33] = 0x18;       // ACK, PSH
        packet[34] = 0xFF;       // window
        packet[27] = 1;          // sequence number
    } else {
        packet[24] = static_cast<uint8_t>((8 + payload.size()) >> 8);
        packet[25] = static_cast<uint8_t>(8 + payload.size());
    }
    std::memcpy(&packet[20 + header], payload.data(), payload.size());
    return packet;
}

std::string handshake() {
    std::string h = "\x13"
                    "BitTorrent protocol";
    h += std::string("\0\0\0\0\0\x10\0\x05", 8);
    for (int i = 0; i < 20; i++)
        h.push_back(static_cast<char>(0xa0 + i));
    h += "-TR3000-0123456789ab";
    return h;
}

// Parses `packet` as the flow's first packet, leaving its view in the module.
struct Parsed {
    quon_module *module = quon_create_module(nullptr);
    quon_flow *flow = static_cast<quon_flow *>(quon_allocate_zeroed(1, quon_flow_size()));
    std::vector<uint8_t> packet;
    explicit Parsed(std::vector<uint8_t> bytes) : packet(std::move(bytes)) {
        quon_finalize_initialization(module);
        quon_classify_packet(module, flow, packet.data(), static_cast<uint16_t>(packet.size()),
                             1700000000000ull, nullptr);
    }
    ~Parsed() {
        quon_dispose_flow(flow);
        quon_destroy_module(module);
    }
};

void BM_BitTorrentUdpLateSignatures(benchmark::State &state) {
    Parsed parsed(ip_packet(false, std::string(1400, 'Z')));
    for (auto _ : state) {
        parsed.flow->app_protocol = 0;
        parsed.flow->bittorrent_packets = 0;
        quon_search_bittorrent(parsed.module, parsed.flow);
    }
    if (parsed.flow->app_protocol != 0 || parsed.flow->bittorrent_packets != 1)
        state.SkipWithError("the datagram did not end at the late signatures");
}
BENCHMARK(BM_BitTorrentUdpLateSignatures);

void BM_BitTorrentTcpHandshake(benchmark::State &state) {
    Parsed parsed(ip_packet(true, handshake()));
    for (auto _ : state) {
        parsed.flow->app_protocol = 0;
        parsed.flow->protocol_data_kind = QUON_PROTOCOL_DATA_NONE;
        std::memset(parsed.flow->protocol_data.bittorrent.hash, 0, 20);
        quon_search_bittorrent(parsed.module, parsed.flow);
    }
    if (parsed.flow->app_protocol != QUON_PROTO_BITTORRENT ||
        parsed.flow->protocol_data.bittorrent.hash[0] != 0xa0)
        state.SkipWithError("the handshake did not classify the flow");
}
BENCHMARK(BM_BitTorrentTcpHandshake);

} // namespace
