// DTLS over UDP through packet processing, played by the shared flow driver
// (see flow_driver.h for the input's layout). The openings put record and
// handshake headers in front of the input: a handshake record whose length
// the input gives, a whole ClientHello up to its random, the three
// fragments of one 400-byte ClientHello (so that short inputs reach the
// reassembly, in or out of order), a ChangeCipherSpec and an alert.

#include "flow_driver.h"

#include <cstdint>
#include <string_view>

namespace {

using namespace std::string_view_literals;

constexpr std::string_view openings[8] = {
    ""sv,
    // Handshake record of DTLS 1.2, epoch and sequence; the length follows.
    "\x16\xfe\xfd\x00\x00\x00\x00\x00\x00\x00\x00"sv,
    // A whole ClientHello of 228 bytes in a 240-byte record.
    "\x16\xfe\xfd\x00\x00\x00\x00\x00\x00\x00\x00\x00\xf0"
    "\x01\x00\x00\xe4\x00\x00\x00\x00\x00\x00\x00\xe4\xfe\xfd"sv,
    // Fragments 0-99, 100-199 and 200-399 of a 400-byte ClientHello.
    "\x16\xfe\xfd\x00\x00\x00\x00\x00\x00\x00\x01\x00\x70"
    "\x01\x00\x01\x90\x00\x00\x00\x00\x00\x00\x00\x64\xfe\xfd"sv,
    "\x16\xfe\xfd\x00\x00\x00\x00\x00\x00\x00\x02\x00\x70"
    "\x01\x00\x01\x90\x00\x00\x00\x00\x64\x00\x00\x64"sv,
    "\x16\xfe\xfd\x00\x00\x00\x00\x00\x00\x00\x03\x00\xd4"
    "\x01\x00\x01\x90\x00\x00\x00\x00\xc8\x00\x00\xc8"sv,
    "\x14\xfe\xfd\x00\x00\x00\x00\x00\x00\x00\x04\x00\x01\x01"sv,
    // Alert of DTLS 1.0; level and description from the input.
    "\x15\xfe\xff\x00\x00\x00\x00\x00\x00\x00\x05\x00\x02"sv,
};
constexpr zolt_fuzz::flow_endpoint endpoints[4] = {
    {17, 4433}, {17, 443}, {17, 5684}, {17, 50000, 3478},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zolt_fuzz::run_flow(data, size, endpoints, openings);
    return 0;
}
