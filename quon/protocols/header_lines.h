// Small helpers of the dissectors that read a packet's text lines (the
// packet view's `lines` and header slots), shared by HTTP's sub-protocols.
#ifndef QUON_PROTOCOLS_HEADER_LINES_H
#define QUON_PROTOCOLS_HEADER_LINES_H

#include "quon/core/dissector.h"
#include "quon/lib/text_checks.h"

#include <string_view>

namespace quon {

inline std::string_view line_text(const quon_text_slice &line) {
    return line.ptr ? std::string_view(line.ptr, line.len) : std::string_view();
}

inline packet_reader reader_of(std::string_view text) {
    return {reinterpret_cast<const uint8_t *>(text.data()), text.size()};
}

// The packet's lines, split on first use.
inline const quon_packet_view &lines_of(quon_module *module, quon_flow *flow) {
    quon_packet_view &packet = packet_of(module);
    if (!packet.lines_parsed)
        quon_parse_packet_lines(module, flow);
    return packet;
}

inline bool is_http(const quon_flow *flow) {
    return flow->app_protocol == QUON_PROTO_HTTP || flow->master_protocol == QUON_PROTO_HTTP;
}

} // namespace quon

#endif
