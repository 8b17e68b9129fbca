// The QUIC dissector through packet processing, by the shared flow driver:
// UDP on port 443 (the short-header test and the server's REJ) and on other
// ports, with openings that put long headers of the versions it knows, a
// gQUIC public header, a short header and a Version Negotiation in front of
// the fuzzed bytes. Initials need 1,200 bytes, more than one driver packet
// holds, so the openings come with their padding.

#include "flow_driver.h"

#include <string>
#include <vector>

namespace {

constexpr zolt_fuzz::flow_endpoint endpoints[] = {
    {17, 443},
    {17, 4433},
    {17, 40001, 443},
};

using namespace std::string_view_literals;

// A long header of `version` with an 8-byte destination id and no source
// id, padded to `length` bytes.
std::string long_header(uint8_t first, const char (&version)[5], size_t length) {
    std::string bytes(1, static_cast<char>(first));
    bytes.append(version, 4);
    bytes += "\x08\x01\x02\x03\x04\x05\x06\x07\x08\x00"sv;
    bytes.resize(length, '\0');
    return bytes;
}

const std::string openings[] = {
    "",
    long_header(0xc0, "\x00\x00\x00\x01", 1200),            // version 1 Initial
    long_header(0xd0, "\x6b\x33\x43\xcf", 1200),            // version 2 Initial
    long_header(0xc0, "\x1a\x2a\x3a\x4a", 1200),            // reserved version
    long_header(0xc3, "Q046", 1200),                        // Q046 Initial
    std::string("\x09\x01\x02\x03\x04\x05\x06\x07\x08Q043\x01", 14) + std::string(1186, '\0'),
    long_header(0xd0, "\x00\x00\x00\x01", 30),              // version 1 0-RTT
    std::string("\x80\x00\x00\x00\x00\x00\x08\x01\x02\x03\x04\x05\x06\x07\x08", 15), // VN
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::vector<std::string_view> views(std::begin(openings), std::end(openings));
    zolt_fuzz::run_flow(data, size, endpoints, views);
    return 0;
}
