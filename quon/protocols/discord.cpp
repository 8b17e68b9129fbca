// Discord's voice connections over UDP. 8-byte packets that start
// 13 37 CA FE are taken for Discord's voice traffic. Before voice flows a
// client finds its external address with IP discovery: a 74-byte
// request (type 1, length 70) answered by a 74-byte response (type 2,
// length 70: 00 02 00 46) that carries the SSRC, the address as
// NUL-padded text from byte 8, and the port. The answer is the flow's
// second packet; the address it reports is kept for the flow record.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

constexpr uint8_t keep_alive[] = {0x13, 0x37, 0xCA, 0xFE};
constexpr size_t keep_alive_length = 8;
constexpr uint8_t discovery_response[] = {0x00, 0x02, 0x00, 0x46};
constexpr size_t discovery_length = 74;
constexpr size_t address_offset = 8;
constexpr uint16_t last_payload_packet = 4;

// The address text of a discovery response: up to the first NUL, at most
// the record's room, always terminated.
void keep_client_address(quon_flow *flow, const quon::packet_reader &payload) {
    if (flow->protocol_data_kind != QUON_PROTOCOL_DATA_NONE &&
        flow->protocol_data_kind != QUON_PROTOCOL_DATA_DISCORD)
        return;
    flow->protocol_data_kind = QUON_PROTOCOL_DATA_DISCORD;
    char(&client_ip)[sizeof(quon_discord_metadata::client_ip)] =
        flow->protocol_data.discord.client_ip;
    size_t length = 0;
    for (size_t i = address_offset; i < payload.size() && length + 1 < sizeof(client_ip); i++) {
        const uint8_t c = payload.u8(i);
        if (c == 0)
            break;
        client_ip[length++] = static_cast<char>(c);
    }
    client_ip[length] = '\0';
}

} // namespace

extern "C" {

void quon_search_discord(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    if (payload.size() == keep_alive_length && payload.matches(0, keep_alive, sizeof(keep_alive))) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_DISCORD, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    if (payload.size() == discovery_length && flow->payload_packets == 2 &&
        payload.matches(0, discovery_response, sizeof(discovery_response))) {
        keep_client_address(flow, payload);
        quon_set_flow_protocol(module, flow, QUON_PROTO_DISCORD, 0, QUON_CONFIDENCE_DPI);
        return;
    }
    if (flow->payload_packets > last_payload_packet)
        QUON_EXCLUDE_DISSECTOR(module, flow);
}

int quon_discord_json(quon_serializer *serializer, const quon_flow *flow) {
    if (!serializer || !flow)
        return -1;
    if (flow->master_protocol == QUON_PROTO_TLS)
        return 0;
    const bool kept = flow->protocol_data_kind == QUON_PROTOCOL_DATA_DISCORD;
    int failed = quon_serializer_open_block(serializer, "discord");
    failed |= quon_serializer_put_str(serializer, "client_ip",
                                      kept ? flow->protocol_data.discord.client_ip : "");
    failed |= quon_serializer_close_block(serializer);
    return failed ? -1 : 0;
}

void quon_register_discord_dissector(quon_module *module) {
    quon_add_dissector("Discord", module, quon_search_discord,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_DISCORD);
}

} // extern "C"
