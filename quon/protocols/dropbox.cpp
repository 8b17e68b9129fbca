// Dropbox LAN sync discovery: every client broadcasts a small JSON object
// to UDP port 17500 from port 17500, naming its "host_int", version,
// namespaces and sync port. Some builds also send "Bus17Cmd" messages to
// port 17500 from other ports. Both are told by their fixed texts.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

#include <string_view>

namespace {

constexpr uint16_t lan_sync_port = 17500;
constexpr size_t minimum_length = 11;

} // namespace

extern "C" {

void quon_search_dropbox(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon_packet_view &packet = quon::packet_of(module);
    const quon::packet_reader payload = quon::payload_of(packet);
    if (quon::destination_port_of(packet) == lan_sync_port &&
        payload.size() >= minimum_length) {
        // The announcement names its host in a JSON key, quotes included.
        const std::string_view text = quon::source_port_of(packet) == lan_sync_port
                                          ? std::string_view("\"host_int\"")
                                          : std::string_view("Bus17Cmd");
        if (payload.find(text) != quon::packet_reader::npos) {
            quon_set_flow_protocol(module, flow, QUON_PROTO_DROPBOX, 0, QUON_CONFIDENCE_DPI);
            return;
        }
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_dropbox_dissector(quon_module *module) {
    quon_add_dissector("DROPBOX", module, quon_search_dropbox,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_DROPBOX);
    // Only announcements to the LAN sync port; anything else excludes.
    constexpr quon_dissector_gate gate =
        quon_gate_ports(quon_gate_min_payload({}, minimum_length, QUON_GATE_EXCLUDE),
                        {lan_sync_port}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_DROPBOX, &gate);
}

} // extern "C"
