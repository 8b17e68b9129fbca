// Call of Duty Mobile over UDP: a 12-byte keep-alive to or from port 7500
// that ends in the text "ping", or a large datagram (over 350 bytes)
// opening with the byte CE that names a loadout ("LOC_PREFAB_LOADOUTNAME_1").
// Other packets are let pass for the flow's first three packets with
// payload, since a match may come a little later.

#include "quon/protocols/dissectors.h"
#include "quon/protocols/game_rules.h"

#include <string_view>

namespace {

using quon::game::verdict;

constexpr uint16_t ping_port = 7500;
constexpr size_t ping_length = 12;
constexpr size_t min_loadout_length = 351;
constexpr uint8_t loadout_opening = 0xCE;
constexpr std::string_view loadout_name = "LOC_PREFAB_LOADOUTNAME_1";
constexpr uint16_t waiting_packets = 3;

bool cod_mobile_match(const quon_packet_view &view) {
    const quon::packet_reader payload = quon::payload_of(view);
    if (payload.size() == ping_length && quon::either_port_is(view, ping_port) &&
        payload.matches(8, "ping"))
        return true;
    return payload.size() >= min_loadout_length && payload.u8(0) == loadout_opening &&
           quon_find_bytes(payload.data(), payload.size(), loadout_name.data(),
                           loadout_name.size()) != nullptr;
}

} // namespace

extern "C" {

void quon_search_cod_mobile(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    verdict result = verdict::classify;
    if (!cod_mobile_match(quon::packet_of(module)))
        result = flow->payload_packets <= waiting_packets ? verdict::wait : verdict::exclude;
    quon::game::apply(module, flow, result, QUON_PROTO_COD_MOBILE);
}

void quon_register_cod_mobile_dissector(quon_module *module) {
    quon_add_dissector("CoD_Mobile", module, quon_search_cod_mobile, quon::game::udp_mask, 1,
                       QUON_PROTO_COD_MOBILE);
}

} // extern "C"
