// Feeds arbitrary packets of a few flows through packet processing, then
// releases the flows.
//
// The input is a series of records: a selector byte, a 16-bit length and
// that many bytes. The selector's low two bits pick one of four flows; the
// next two say how the bytes become a packet: as they are (from the IP
// header on), or behind a well-formed IPv4 header as a TCP segment, as a
// UDP datagram's payload, or behind an IPv6 header as a UDP payload. The
// wrapped forms reach the tracker and the payload checks quickly; the raw
// form keeps the parser honest.

#include "quon/core/quon.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

quon_module *shared_module() {
    static quon_module *module = [] {
        quon_module *created = quon_create_module(nullptr);
        if (created) {
            quon_set_config(created, nullptr, "fully_encrypted_heuristic", "1");
            quon_set_config(created, nullptr, "packets_limit_per_flow", "12");
            if (quon_finalize_initialization(created) != 0) {
                quon_destroy_module(created);
                created = nullptr;
            }
        }
        return created;
    }();
    return module;
}

void put16(std::vector<uint8_t> &out, size_t offset, size_t value) {
    out[offset] = static_cast<uint8_t>(value >> 8);
    out[offset + 1] = static_cast<uint8_t>(value);
}

std::vector<uint8_t> ipv4(uint8_t protocol, bool reverse, const uint8_t *l4, size_t length) {
    std::vector<uint8_t> out(20, 0);
    out[0] = 0x45;
    put16(out, 2, 20 + length);
    out[8] = 64;
    out[9] = protocol;
    const uint8_t a[4] = {10, 0, 0, 1};
    const uint8_t b[4] = {10, 0, 0, 2};
    std::memcpy(&out[12], reverse ? b : a, 4);
    std::memcpy(&out[16], reverse ? a : b, 4);
    out.insert(out.end(), l4, l4 + length);
    return out;
}

std::vector<uint8_t> udp_header(bool reverse, size_t payload_length) {
    std::vector<uint8_t> header(8, 0);
    put16(header, reverse ? 2 : 0, 40000);
    put16(header, reverse ? 0 : 2, 3478);
    put16(header, 4, 8 + payload_length);
    return header;
}

std::vector<uint8_t> make_packet(uint8_t form, bool reverse, const uint8_t *bytes, size_t length) {
    switch (form) {
    case 1:
        return ipv4(6, reverse, bytes, length);
    case 2: {
        std::vector<uint8_t> l4 = udp_header(reverse, length);
        l4.insert(l4.end(), bytes, bytes + length);
        return ipv4(17, reverse, l4.data(), l4.size());
    }
    case 3: {
        std::vector<uint8_t> out(40, 0);
        out[0] = 0x60;
        put16(out, 4, 8 + length);
        out[6] = 17;
        out[7] = 64;
        out[reverse ? 39 : 23] = 1;
        out[reverse ? 23 : 39] = 2;
        std::vector<uint8_t> l4 = udp_header(reverse, length);
        out.insert(out.end(), l4.begin(), l4.end());
        out.insert(out.end(), bytes, bytes + length);
        return out;
    }
    default:
        return {bytes, bytes + length};
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    quon_module *module = shared_module();
    if (!module)
        return 0;
    constexpr int flow_count = 4;
    quon_flow *flows[flow_count] = {};
    for (quon_flow *&flow : flows) {
        flow = static_cast<quon_flow *>(quon_allocate_flow(quon_flow_size()));
        if (flow)
            std::memset(flow, 0, quon_flow_size());
    }

    uint64_t time_ms = 1'000'000;
    size_t offset = 0;
    while (offset + 3 <= size) {
        const uint8_t selector = data[offset];
        size_t length = static_cast<size_t>(data[offset + 1]) << 8 | data[offset + 2];
        offset += 3;
        if (length > size - offset)
            length = size - offset;
        const std::vector<uint8_t> packet =
            make_packet((selector >> 2) & 3, (selector & 0x10) != 0, data + offset, length);
        offset += length;
        quon_flow *flow = flows[selector & 3];
        if (!flow || packet.size() > 65535)
            continue;
        quon_input_info info{};
        info.initiator = static_cast<uint8_t>((selector >> 5) % 3);
        quon_classify_packet(module, flow, packet.data(), static_cast<uint16_t>(packet.size()),
                             time_ms, (selector & 0x80) ? &info : nullptr);
        time_ms += selector;
    }

    for (quon_flow *flow : flows)
        quon_release_flow(flow);
    return 0;
}
