// The dissectors beside HTTP (AJP, HTTP/2, PROXY header, FastCGI, JSON,
// JSON-RPC, MessagePack, MPEG-DASH) through packet processing. The first
// input byte picks the transport (bit 0: UDP) and the server port (bits
// 1-3, from the protocols' own ports); the rest is a run of packets of one
// flow, each a control byte, a length byte and that many payload bytes.
// Bit 0 of the control byte is the direction; bits 1-3 put one of the
// openings below in front of the bytes, so that short inputs get past the
// protocols' magic into their walks.

#include "quon/core/quon.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

using namespace std::string_view_literals;

constexpr std::string_view openings[8] = {
    ""sv,
    "\x12\x34\x00\x10\x02"sv,                       // AJP forward request
    "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"sv,           // HTTP/2 client preface
    "PROXY TCP4 "sv,                                // PROXY text header
    "\x01\x04\x00\x01\x00\x20\x00\x00"sv,           // FastCGI PARAMS header
    "{\"jsonrpc\":"sv,                              // JSON, JSON-RPC
    "\x92\xa3"sv,                                   // MessagePack array and string
    "GET /v/chunk-1.m4s HTTP/1.1\r\nContent-Type:"sv, // MPEG-DASH over HTTP
};
constexpr uint16_t server_ports[8] = {8009, 80, 8081, 9000, 9100, 9101, 8080, 443};

struct Flow {
    bool udp = false;
    uint16_t server_port = 0;
    uint32_t seq[2] = {1000, 5000};
};

void put16(uint8_t *at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

std::vector<uint8_t> packet(Flow &flow, int direction, const std::vector<uint8_t> &payload) {
    const size_t header = flow.udp ? 8 : 20;
    std::vector<uint8_t> bytes(20 + header + payload.size());
    uint8_t *ip = bytes.data();
    uint8_t *l4 = ip + 20;
    ip[0] = 0x45;
    put16(ip + 2, static_cast<uint16_t>(bytes.size()));
    ip[8] = 64;
    ip[9] = flow.udp ? 17 : 6;
    const uint8_t client[4] = {10, 0, 0, 1};
    const uint8_t server[4] = {10, 0, 0, 2};
    std::memcpy(ip + 12, direction ? server : client, 4);
    std::memcpy(ip + 16, direction ? client : server, 4);
    const uint16_t client_port = 40000;
    put16(l4, direction ? flow.server_port : client_port);
    put16(l4 + 2, direction ? client_port : flow.server_port);
    if (flow.udp) {
        put16(l4 + 4, static_cast<uint16_t>(8 + payload.size()));
    } else {
        uint32_t &seq = flow.seq[direction];
        for (int i = 0; i < 4; i++)
            l4[4 + i] = static_cast<uint8_t>(seq >> (24 - 8 * i));
        seq += static_cast<uint32_t>(payload.size());
        l4[12] = 5 << 4;
        l4[13] = 0x18; // PSH ACK
        put16(l4 + 14, 0xFFFF);
    }
    if (!payload.empty())
        std::memcpy(l4 + header, payload.data(), payload.size());
    return bytes;
}

quon_module *shared_module() {
    static quon_module *module = [] {
        quon_module *created = quon_create_module(nullptr);
        if (!created || quon_finalize_initialization(created) != 0)
            std::abort();
        return created;
    }();
    return module;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    quon_module *module = shared_module();
    auto *flow = static_cast<quon_flow *>(quon_allocate_zeroed(1, quon_flow_size()));
    if (!flow)
        return 0;
    Flow shape;
    shape.udp = data[0] & 1;
    shape.server_port = server_ports[(data[0] >> 1) & 7];
    uint64_t time_ms = 1000;
    size_t at = 1;
    while (at + 2 <= size) {
        const int direction = data[at] & 1;
        const std::string_view opening = openings[(data[at] >> 1) & 7];
        size_t length = data[at + 1];
        at += 2;
        if (length > size - at)
            length = size - at;
        std::vector<uint8_t> payload(opening.begin(), opening.end());
        payload.insert(payload.end(), data + at, data + at + length);
        at += length;
        const std::vector<uint8_t> bytes = packet(shape, direction, payload);
        quon_classify_packet(module, flow, bytes.data(), static_cast<uint16_t>(bytes.size()),
                             time_ms++, nullptr);
    }
    quon_release_flow(flow);
    return 0;
}
