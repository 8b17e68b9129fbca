// Zoom and LINE calls through packet processing, played by the shared flow
// driver (see flow_driver.h for the input's layout) on Zoom's server ports
// 8801-8810 and on other ports. The module puts the IPv4 server 10.0.0.2
// into the Line address list, so IPv4 flows reach LINE's fixed headers and
// IPv6 flows its sequence test alone; Zoom reads up to 255 extra packets.
// With bit 7 of the set-up byte, a payload that opens with Zoom's
// peer-to-peer framing gets length words that fit its size and a zero
// trailer, so that the arithmetic behind them is reached.

#include "flow_driver.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace {

using namespace std::string_view_literals;

constexpr std::string_view openings[8] = {
    ""sv,
    "\x01\x00\x02"sv,                                   // Zoom server opening
    "\x05\x00\x00\x00\x00\x00\x00\x00\x0f"sv,            // type 5, audio message
    "\x05\x00\x00\x00\x00\x00\x00\x00\x21"sv,            // type 5, RTCP message
    "\x1f\x02\x01\x00"sv,                               // Zoom peer-to-peer
    "\xb6\x07\x00\x04"sv,                               // LINE 8-byte header
    "\xd8\xe0\x00\x00\x06\x02"sv,                       // LINE long media header
    "\x31\x11\x00\x10"sv,                               // LINE sequence byte 0x10
};
constexpr zolt_fuzz::flow_endpoint endpoints[8] = {
    {17, 8801}, {17, 8805}, {17, 8810}, {17, 8800},
    {17, 50200, 50100}, {17, 30000, 40400}, {17, 1000}, {17, 8811, 8801},
};

bool configure(quon_module *module) {
    char line_server[] = "10.0.0.2";
    return quon_set_config(module, "zoom", "max_packets_extra_dissection", "255") == 0 &&
           quon_add_address_rule(module, line_server, QUON_PROTO_LINE, false) == 0;
}

void fit_peer_framing(std::vector<uint8_t> &payload, size_t, uint8_t setup, uint8_t) {
    const size_t n = payload.size();
    if (!(setup & 0x80) || n < 37 || payload[0] != 0x1f || payload[1] != 0x02 ||
        payload[2] != 0x01 || payload[3] != 0x00)
        return;
    const size_t message = payload[5] % (n - 36);
    const size_t trailing = n - 36 - message;
    for (int i = 0; i < 4; i++) {
        payload[24 + i] = static_cast<uint8_t>(message >> (24 - 8 * i));
        payload[message + 28 + i] = static_cast<uint8_t>(trailing >> (24 - 8 * i));
        payload[n - 4 + i] = 0;
    }
}

} // namespace


extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static quon_module *module = zolt_fuzz::finalized_module(configure);
    zolt_fuzz::run_flow(module, data, size, endpoints, openings, fit_peer_framing);
    return 0;
}
