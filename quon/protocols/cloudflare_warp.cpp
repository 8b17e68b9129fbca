// Cloudflare WARP: a WireGuard-based tunnel whose packets carry nothing of
// their own. A flow to the service's addresses (the address lists guess it
// on the first packet) is WARP when it uses one of the ports the client
// uses: 2408 on the server, or 500, 1701, 4500, 443, 4443, 8443 or 8095 on
// either end.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

#include <arpa/inet.h>

namespace {

constexpr uint16_t warp_server_port = 2408;
constexpr uint16_t warp_ports[] = {500, 2408, 1701, 4500, 443, 4443, 8443, 8095};

bool warp_port(const quon_packet_view &view, const quon_flow *flow) {
    if (ntohs(flow->server_port) == warp_server_port)
        return true;
    for (uint16_t port : warp_ports)
        if (quon::either_port_is(view, port))
            return true;
    return false;
}

} // namespace

extern "C" {

void quon_search_cloudflare_warp(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    if (flow->guessed_protocol_by_ip == QUON_PROTO_CLOUDFLAREWARP &&
        warp_port(quon::packet_of(module), flow)) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_CLOUDFLAREWARP, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_cloudflare_warp_dissector(quon_module *module) {
    quon_add_dissector("CloudflareWarp", module, quon_search_cloudflare_warp,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_CLOUDFLAREWARP);
}

} // extern "C"
