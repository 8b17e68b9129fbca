// The VPN dissectors (OpenVPN with its obfuscation heuristic, WireGuard,
// IKE, SoftEther, tinc) through packet processing, by the shared flow
// driver: UDP and TCP on their ports, with openings that take short inputs
// past the first tests into the ACK arrays, the IKE payload chain, the
// SoftEther pack and the tinc meta requests. Successive inputs share one
// module, so a tinc meta connection can fill the cache a tunnel flow reads.

#include "flow_driver.h"

namespace {

constexpr zolt_fuzz::flow_endpoint endpoints[] = {
    {17, 1194}, {6, 1194}, {17, 51820}, {17, 500},   {17, 4500},
    {17, 443},  {6, 655},  {17, 655},   {17, 40001}, {6, 40001},
};

using namespace std::string_view_literals;

constexpr std::string_view openings[] = {
    ""sv,
    "\x38\x11\x11\x11\x11\x11\x11\x11\x11"sv,
    "\x00\x1a\x40\x22\x22\x22\x22\x22\x22\x22\x22\x01"sv,
    "\x01\x00\x00\x00"sv,
    "\x01\x02\x03\x04\x05\x06\x07\x08\x00\x00\x00\x00\x00\x00\x00\x00\x21\x20\x22\x08"sv,
    "\x00\x00\x00\x00\x01\x02\x03\x04\x05\x06\x07\x08\x00\x00\x00\x00\x00\x00\x00\x00\x21\x20\x22\x20"sv,
    "\x00\x00\x00\x02\x00\x00\x00\x0ahost_name\x00\x00\x00\x02\x00\x00\x00\x01"sv,
    "IP="sv,
};

// The obfuscation heuristic on, deciding after four messages.
bool set_knobs(quon_module *module) {
    return quon_set_config(module, "openvpn", "dpi.heuristics", "1") == 0 &&
           quon_set_config(module, "openvpn", "dpi.heuristics.num_messages", "4") == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static quon_module *module = zolt_fuzz::finalized_module(set_knobs);
    zolt_fuzz::run_flow(module, data, size, endpoints, openings);
    return 0;
}
