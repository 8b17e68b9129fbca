// The built-in protocol vocabulary: every protocol id the engine knows, with
// its name, category, breed, flags, level and default ports. Rows of the main
// table come first, then the sub-protocol lists, then the protocols that only
// the built-in host lists name. Together they fill ids 0..496 without gaps.

#include "quon/core/module.h"

#include <cstdint>

namespace {

struct span {
    uint16_t first;
    uint16_t last;
};

struct builtin_protocol {
    uint16_t id;
    const char *name;
    uint32_t category;
    uint32_t breed;
    uint8_t flags; // QUON_PROTOCOL_CLEAR_TEXT, _APP, _CARRIER
    uint32_t level;
    span tcp[QUON_PORT_SPANS];
    span udp[QUON_PORT_SPANS];
};

struct host_list_protocol {
    uint16_t id;
    const char *name;
    uint32_t category;
    uint32_t breed;
};

// Flag letters of the rows: T clear text, A application protocol, S a
// carrier whose flows are classified further by the payload they carry.
constexpr uint8_t kNone = 0;
constexpr uint8_t kT = QUON_PROTOCOL_CLEAR_TEXT;
constexpr uint8_t kA = QUON_PROTOCOL_APP;
constexpr uint8_t kS = QUON_PROTOCOL_CARRIER;
constexpr uint8_t kTA = kT | kA;
constexpr uint8_t kTS = kT | kS;

constexpr builtin_protocol builtin_protocols[] = {
#include "quon/core/protocol_table.def"
};

constexpr host_list_protocol host_list_protocols[] = {
#include "quon/core/host_list_protocols.def"
};

static_assert(sizeof(builtin_protocols) / sizeof(builtin_protocols[0]) == 358);
static_assert(sizeof(host_list_protocols) / sizeof(host_list_protocols[0]) == 139);

// Level of a host-list protocol by its category; other categories give 0.
uint32_t level_for_category(uint32_t category) {
    switch (category) {
    case 1:  // Media
    case 17: // Streaming
    case 25: // Music
    case 26: // Video
        return 8;
    case 5: // Web
        return 5;
    case 8: // Game
        return 3;
    case 10: // VoIP
        return 1;
    case 12: // RemoteAccess
        return 9;
    default:
        return 0;
    }
}

void to_port_spans(const span (&source)[QUON_PORT_SPANS], quon_port_span (&target)[QUON_PORT_SPANS]) {
    for (uint32_t i = 0; i < QUON_PORT_SPANS; i++)
        target[i] = {source[i].first, source[i].last, 0};
}

constexpr int marker = -2; // stored as QUON_SUBPROTOCOL_MARKER

void attach_subprotocol_lists(quon_module *module) {
    quon_set_subprotocols(module, QUON_PROTO_DNS, marker, -1);
    quon_set_subprotocols(module, QUON_PROTO_HTTP, QUON_PROTO_YGGDRASIL, QUON_PROTO_WEBSOCKET,
                          QUON_PROTO_CROSSFIRE, QUON_PROTO_SOAP, QUON_PROTO_BITTORRENT,
                          QUON_PROTO_IPP, QUON_PROTO_MPEGDASH, QUON_PROTO_RTSP, QUON_PROTO_THRIFT,
                          QUON_PROTO_JSON_RPC, QUON_PROTO_HL7, marker, -1);
    quon_set_subprotocols(module, QUON_PROTO_MDNS, marker, -1);
    quon_set_subprotocols(module, QUON_PROTO_TLS, marker, -1);
    quon_set_subprotocols(module, QUON_PROTO_DTLS, marker, -1);
    quon_set_subprotocols(module, QUON_PROTO_HTTP_CONNECT, marker, -1);
    quon_set_subprotocols(module, QUON_PROTO_HTTP_PROXY, marker, -1);
    quon_set_subprotocols(module, QUON_PROTO_QUIC, marker, -1);
    quon_set_subprotocols(module, QUON_PROTO_DCERPC, QUON_PROTO_PROFINET_IO, marker, -1);
}

} // namespace

int quon_register_host_list_entry(quon_module *module, uint16_t id, const char *name,
                                  uint32_t category, uint32_t breed) {
    return quon_set_proto_defaults(module, 0, 1, breed, id, name, category,
                                   level_for_category(category), nullptr, nullptr, 0, 0);
}

int quon_register_builtin_protocols(quon_module *module) {
    for (const builtin_protocol &row : builtin_protocols) {
        quon_port_span tcp[QUON_PORT_SPANS];
        quon_port_span udp[QUON_PORT_SPANS];
        to_port_spans(row.tcp, tcp);
        to_port_spans(row.udp, udp);
        if (quon_set_proto_defaults(module, row.flags & kT ? 1 : 0, row.flags & kA ? 1 : 0,
                                    row.breed, row.id, row.name, row.category, row.level, tcp,
                                    udp, 0, row.flags & kS ? 1 : 0) != 0)
            return -1;
    }
    attach_subprotocol_lists(module);
    for (const host_list_protocol &row : host_list_protocols)
        if (quon_register_host_list_entry(module, row.id, row.name, row.category, row.breed) != 0)
            return -1;
    return quon_register_host_list_protocols(module);
}
