// The rsync daemon protocol.
//
// A client that talks to "rsync --daemon" (TCP port 873) and the daemon
// both open with a greeting line "@RSYNCD: <version>\n". Either side may
// speak first, so a few packets without the greeting are waited past.

#include <string_view>

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr std::string_view greeting = "@RSYNCD:";
constexpr uint16_t waiting_packets = 5;

} // namespace

extern "C" {

void quon_search_rsync(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    if (quon::payload_of(module).starts_with(greeting)) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_RSYNC, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    if (flow->payload_packets > waiting_packets)
        QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_rsync_dissector(quon_module *module) {
    quon_add_dissector("RSYNC", module, quon_search_rsync,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_RSYNC);
}

} // extern "C"
