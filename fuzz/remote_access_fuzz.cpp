// The remote-access dissectors (RDP, VNC, TeamViewer, Radmin, NoMachine,
// RSH, Telnet, XDMCP) through packet processing, by the shared flow
// driver: their TCP and UDP ports, with openings that take short inputs
// past the first tests into the negotiation, the RDP-to-TLS hand-over, the
// RSH request and the Telnet login.

#include "flow_driver.h"

namespace {

constexpr zolt_fuzz::flow_endpoint endpoints[] = {
    {6, 3389}, {17, 3389}, {6, 5900}, {6, 5938}, {17, 5938}, {6, 4899}, {6, 4000},
    {17, 4000}, {6, 514},  {6, 23},   {6, 6000}, {17, 177},  {6, 8080}, {17, 40001},
};

constexpr std::string_view openings[] = {
    "",
    // X.224 connection request with a negotiation block asking for TLS.
    std::string_view("\x03\x00\x00\x13\x0e\xe0\x00\x00\x00\x00\x00\x01\x00\x08\x00", 15),
    // A cookie line, and a TLS handshake record for the hand-over.
    std::string_view("\x03\x00\x00\x23\x1e\xe0\x00\x00\x00\x00\x00" "Cookie: mstshash=", 28),
    std::string_view("\x16\x03\x01\x00\x40\x01\x00\x00\x3c\x03\x03", 11),
    "RFB 003.008\n",
    std::string_view("\xff\xff\xff\xff\x00\x40\x00\x01", 8),
    std::string_view("1023\0", 5),
    std::string_view("\xff\xfd\x18\xff\xfb\x20", 6),
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zolt_fuzz::run_flow(data, size, endpoints, openings);
    return 0;
}
