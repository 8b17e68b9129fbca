// SIP dissector through packet processing, by the shared flow driver: UDP
// and TCP on the SIP ports and on a port of no protocol, with openings that
// take short inputs past the request-line, keep-alive and frame-header
// tests into the From and To extraction.

#include "flow_driver.h"

namespace {

constexpr zolt_fuzz::flow_endpoint endpoints[] = {
    {17, 5060}, {6, 5060}, {17, 5061}, {6, 5061}, {17, 40001}, {6, 40001},
};

constexpr std::string_view openings[] = {
    "",
    "INVITE sip:bob@example.com SIP/2.0\r\nFrom: <sip:",
    "SIP/2.0 200 OK\r\nTo: <sip:",
    "REGISTER sip:example.com SIP/2.0\r\nFrom: ",
    "OPTIONS tel:+1 SIP/2.0\r\nTo: <sip:00101012345678",
    "hello",
    std::string_view("\x00\x00\x00\x28INVITE sip:", 15),
    "From: <sip:001010123456789@",
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zolt_fuzz::run_flow(data, size, endpoints, openings);
    return 0;
}
