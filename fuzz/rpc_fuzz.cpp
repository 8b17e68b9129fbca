// The RPC and serialization dissectors (DCE/RPC, CORBA, Thrift, Protobuf,
// Meshtastic, JRMI) through packet processing, by the shared flow driver.
// Besides the driver's input form, bit 4 of a packet's control byte moves
// its TCP sequence number away from the next expected one (bits 5-7 say
// where), so that DCE/RPC's gathering sees segments out of sequence,
// repeated and from far away.

#include "flow_driver.h"

namespace {

constexpr zolt_fuzz::flow_endpoint endpoints[] = {
    {6, 135}, {17, 135}, {6, 1099}, {6, 9090}, {17, 9090}, {6, 4403}, {6, 2809}, {17, 40001},
};

using namespace std::string_view_literals;

constexpr std::string_view openings[] = {
    ""sv,
    "\x05\x00\x00\x03\x10\x00\x00\x00\x00\x04"sv, // DCE/RPC request, 1,024 bytes, little-endian
    "\x05\x00\x0b\x03\x00\x00\x00\x00\x01\x00"sv, // DCE/RPC bind, 256 bytes, big-endian
    "\x04\x00\x20\x00\x10\x00\x00\x00"sv,         // DCE/RPC connectionless
    "\x80\x01\x00\x01\x00\x00\x00\x04"sv,         // Thrift strict binary call
    "\x82\x21\x80\x80\x01\x04"sv,                 // Thrift compact call
    "\x94\xc3\x00"sv,                             // Meshtastic frame
    "GIOP\x01\x02\x01\x00"sv,
};

void move_sequence(std::vector<uint8_t> &packet, uint8_t setup, uint8_t control) {
    const size_t ip_length = (setup & 0x20) ? 40 : 20;
    const bool tcp = packet[(setup & 0x20) ? 6 : 9] == 6;
    if (!(control & 0x10) || !tcp || packet.size() < ip_length + 20)
        return;
    const size_t at = ip_length + 4;
    const auto payload_length = static_cast<uint32_t>(packet.size() - ip_length - 20);
    uint32_t sequence = 0;
    for (size_t i = 0; i < 4; i++)
        sequence = sequence << 8 | packet[at + i];
    switch (control >> 5) {
    case 0: sequence += 1; break;
    case 1: sequence -= 1; break;
    case 2: sequence -= payload_length; break; // overlaps the segment before
    case 3: sequence += 0x10000; break;
    default: sequence += static_cast<uint32_t>(control) << 8; break;
    }
    for (size_t i = 0; i < 4; i++)
        packet[at + i] = static_cast<uint8_t>(sequence >> (24 - 8 * i));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zolt_fuzz::run_flow(data, size, endpoints, openings, nullptr, move_sequence);
    return 0;
}
