// DNS dissector through packet processing. The first input byte picks the
// transport (bit 0: TCP, else UDP), the server port (bits 1-2: 53, 5353,
// 5355, or 5300 with the dns custom_port knob at 0 in a second module)
// and IPv6 (bit 3). The rest is a run of segments, each a control byte, a
// length byte and that many payload bytes; bit 0 of the control byte is the
// direction, bit 1 puts a well-formed DNS header (a query, or a response
// with counts from the next bytes) in front, so that short runs reach the
// name reader and the record walks. TCP segments carry consistent sequence
// numbers, so that messages are put back together across them.

#include "quon/core/quon.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

quon_module *make_module(bool custom_port) {
    quon_module *module = quon_create_module(nullptr);
    if (!module)
        std::abort();
    if (custom_port)
        quon_set_config(module, "dns", "custom_port", "0");
    quon_set_config(module, nullptr, "dpi.address_cache_size", "128");
    quon_set_config(module, nullptr, "hostname_dns_check", "1");
    if (quon_finalize_initialization(module) != 0)
        std::abort();
    return module;
}

quon_module *shared_module(bool custom_port) {
    static quon_module *plain = make_module(false);
    static quon_module *custom = make_module(true);
    return custom_port ? custom : plain;
}

struct Endpoints {
    bool tcp;
    bool ipv6;
    uint16_t server_port;
    uint32_t seq[2] = {1000, 5000};
};

void put16(uint8_t *at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

std::vector<uint8_t> packet(Endpoints &e, int direction, const std::vector<uint8_t> &payload) {
    const size_t ip_length = e.ipv6 ? 40 : 20;
    const size_t l4_length = e.tcp ? 20 : 8;
    std::vector<uint8_t> out(ip_length + l4_length + payload.size());
    uint8_t *ip = out.data();
    if (e.ipv6) {
        ip[0] = 0x60;
        put16(ip + 4, static_cast<uint16_t>(l4_length + payload.size()));
        ip[6] = e.tcp ? 6 : 17;
        ip[7] = 64;
        ip[8] = 0xFE;
        ip[9] = 0x80;
        ip[23] = direction ? 2 : 1;
        ip[24] = 0xFE;
        ip[25] = 0x80;
        ip[39] = direction ? 1 : 2;
    } else {
        ip[0] = 0x45;
        put16(ip + 2, static_cast<uint16_t>(out.size()));
        ip[8] = 64;
        ip[9] = e.tcp ? 6 : 17;
        const uint8_t client[4] = {10, 0, 0, 1};
        const uint8_t server[4] = {10, 0, 0, 2};
        std::memcpy(ip + 12, direction ? server : client, 4);
        std::memcpy(ip + 16, direction ? client : server, 4);
    }
    uint8_t *l4 = ip + ip_length;
    const uint16_t client_port = 40000;
    put16(l4, direction ? e.server_port : client_port);
    put16(l4 + 2, direction ? client_port : e.server_port);
    if (e.tcp) {
        uint32_t &seq = e.seq[direction];
        for (int i = 0; i < 4; i++)
            l4[4 + i] = static_cast<uint8_t>(seq >> (24 - 8 * i));
        seq += static_cast<uint32_t>(payload.size());
        l4[12] = 5 << 4;
        l4[13] = 0x18; // PSH ACK
        put16(l4 + 14, 0xFFFF);
    } else {
        put16(l4 + 4, static_cast<uint16_t>(8 + payload.size()));
    }
    if (!payload.empty())
        std::memcpy(l4 + l4_length, payload.data(), payload.size());
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    constexpr uint16_t ports[4] = {53, 5353, 5355, 5300};
    Endpoints endpoints{(data[0] & 1) != 0, (data[0] & 8) != 0, ports[(data[0] >> 1) & 3]};
    quon_module *module = shared_module(endpoints.server_port == 5300);
    auto *flow = static_cast<quon_flow *>(quon_allocate_zeroed(1, quon_flow_size()));
    if (!flow)
        return 0;
    uint64_t time_ms = 1000;
    size_t at = 1;
    while (at + 2 <= size) {
        const int direction = data[at] & 1;
        const bool with_header = (data[at] & 2) != 0;
        size_t length = data[at + 1];
        at += 2;
        if (length > size - at)
            length = size - at;
        std::vector<uint8_t> message;
        if (with_header) {
            // id, flags (a query, or a response), qd 1, then an, ns, ar
            // from the payload's first bytes when present.
            const uint8_t counts = length > 0 ? data[at] : 0;
            message = {0x12, 0x34, static_cast<uint8_t>(direction ? 0x81 : 0x01),
                       static_cast<uint8_t>(direction ? 0x80 : 0x00), 0, 1, 0,
                       static_cast<uint8_t>(counts & 0x0F), 0,
                       static_cast<uint8_t>((counts >> 4) & 3), 0,
                       static_cast<uint8_t>((counts >> 6) & 3)};
        }
        message.insert(message.end(), data + at, data + at + length);
        at += length;
        std::vector<uint8_t> payload;
        if (endpoints.tcp && with_header) {
            payload.resize(2);
            put16(payload.data(), static_cast<uint16_t>(message.size()));
        }
        payload.insert(payload.end(), message.begin(), message.end());
        const std::vector<uint8_t> bytes = packet(endpoints, direction, payload);
        quon_classify_packet(module, flow, bytes.data(), static_cast<uint16_t>(bytes.size()),
                             time_ms++, nullptr);
    }
    quon_release_flow(flow);
    return 0;
}
