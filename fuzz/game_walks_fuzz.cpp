// The game dissectors that read more than fixed bytes (RakNet's
// acknowledgement, frame-set and address walks, Blizzard's length framing
// and address-guessed forms, Xbox's armed console-port forms, TocaBoca)
// through packet processing, played by the shared flow driver (see
// flow_driver.h for the input's layout). The module's own address rule
// makes the IPv6 server a Blizzard address (set-up bit 5), so that the
// forms and the port-1119 gate behind the address guess are reached. Bit 7
// of the set-up byte grows every payload to 1,200 bytes with RakNet's
// offline magic at one of its four offsets (bits 4-5 of the control byte),
// the probe that makes a flow's later unreadable datagrams RakNet.

#include "flow_driver.h"

#include <cstdint>
#include <cstring>
#include <string_view>

namespace {

using namespace std::string_view_literals;

constexpr std::string_view openings[8] = {
    ""sv,
    "\x84\x00\x00\x00"sv,                          // RakNet frame set
    "\xC0\x00\x02"sv,                              // RakNet ACK of two records
    "\x10\x00\x00\x00\x00\x00"sv,                  // RakNet connection accepted
    "WORLD OF WARCRAFT CONNECTION"sv,              // World of Warcraft banner
    "\x00\x00\x00\x00\x02\x58\x18\x00\x00\x00"sv, // Xbox header
    "\xFF\xFF\x00\x01"sv,                          // TocaBoca first datagram
    "\xC1\x45\x7F\x03"sv,                          // Xbox console-port form
};
constexpr zolt_fuzz::flow_endpoint endpoints[8] = {
    {17, 19132}, {17, 1119}, {6, 1119}, {6, 30000}, {17, 3074}, {17, 5055}, {17, 30000}, {6, 3724},
};

constexpr uint8_t offline_magic[] = {0x00, 0xFF, 0xFF, 0x00, 0xFE, 0xFE, 0xFE, 0xFE,
                                     0xFD, 0xFD, 0xFD, 0xFD, 0x12, 0x34, 0x56, 0x78};
constexpr size_t magic_offsets[] = {1, 9, 17, 32};
constexpr size_t probe_length = 1200;

void grow_to_probe(std::vector<uint8_t> &payload, size_t, uint8_t setup, uint8_t control) {
    if (!(setup & 0x80) || payload.size() >= probe_length)
        return;
    payload.resize(probe_length);
    std::memcpy(payload.data() + magic_offsets[(control >> 4) & 3], offline_magic,
                sizeof(offline_magic));
}

bool blizzard_server(quon_module *module) {
    char rule[] = "[2001:db8::2]";
    return quon_add_address_rule(module, rule, QUON_PROTO_BLIZZARD, true) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static quon_module *module = zolt_fuzz::finalized_module(blizzard_server);
    zolt_fuzz::run_flow(module, data, size, endpoints, openings, grow_to_probe);
    return 0;
}
