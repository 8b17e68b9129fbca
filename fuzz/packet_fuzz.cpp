// Feeds arbitrary bytes as the IP packets of one flow through parsing, the
// line split and flow tracking, checking that everything the parser points
// at lies inside the packet it was given.
//
// Input: a sequence of records, each a one-byte flag set (bit 0: host hint,
// bit 1: handshake hint), a big-endian u16 length and that many packet
// bytes (fewer when the input ends). Every packet is copied into a buffer of
// exactly its size so that a read past it is caught.

#include "quon/core/packet.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

bool inside(const uint8_t *pointer, size_t length, const std::vector<uint8_t> &packet) {
    const uint8_t *begin = packet.data();
    const uint8_t *end = begin + packet.size();
    return pointer >= begin && pointer <= end && length <= static_cast<size_t>(end - pointer);
}

quon_module *shared_module() {
    static quon_module *module = [] {
        quon_module *m = quon_create_module(nullptr);
        if (m) {
            m->payload_track_limit = 1024;
            m->config.tcp_ack_payload_heuristic = 1;
        }
        return m;
    }();
    return module;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    quon_module *module = shared_module();
    check(module != nullptr);
    auto *flow = static_cast<quon_flow *>(quon_allocate_zeroed(1, quon_flow_size()));
    check(flow != nullptr);

    size_t offset = 0;
    while (offset + 3 <= size) {
        const uint8_t flags = data[offset];
        size_t length = static_cast<size_t>(data[offset + 1]) << 8 | data[offset + 2];
        offset += 3;
        if (length > size - offset)
            length = size - offset;
        std::vector<uint8_t> packet(data + offset, data + offset + length);
        offset += length;

        // find_l4 without a module, on the same bytes.
        const uint8_t *l4 = nullptr;
        uint16_t l4_length = 0;
        uint8_t protocol = 0;
        if (quon_find_l4(packet.data(), static_cast<uint16_t>(packet.size()), &l4, &l4_length,
                         &protocol, 0) == 0)
            check(inside(l4, l4_length, packet));

        quon_input_info info{static_cast<uint8_t>(flags & 1 ? 1 : 0),
                             static_cast<uint8_t>(flags & 2 ? 1 : 0)};
        flow->packets_seen++;
        if (quon_parse_packet(module, flow, &flow->l4, offset, packet.data(),
                              static_cast<uint16_t>(packet.size()), &info) != 0)
            continue;
        const quon_packet_view &view = module->packet;
        check(inside(view.payload, view.payload_length, packet));
        if (view.tcp_header)
            check(inside(view.tcp_header, quon::tcp_header_of(view).size(), packet));
        if (view.udp_header)
            check(inside(view.udp_header, 8, packet));

        quon_track_connection(module, flow, &flow->l4);
        check(flow->payload_track_length <= 1024);

        quon_parse_packet_lines(module, flow);
        check(view.line_count <= quon_max_payload_lines);
        for (uint16_t i = 0; i < view.line_count; i++)
            if (view.lines[i].ptr)
                check(inside(reinterpret_cast<const uint8_t *>(view.lines[i].ptr),
                             view.lines[i].len, packet));
        check(flow->body_preview_length <= sizeof flow->body_preview);
        (void)quon_flow_to_broadcast(flow);
        (void)quon_packet_selection_mask(&view);
    }

    // Tracking and the line split may have raised risks with notes.
    quon_dispose_flow(flow);
    return 0;
}
