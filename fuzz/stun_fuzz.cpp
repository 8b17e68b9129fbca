// The STUN dissector through packet processing, by the shared flow driver,
// with its extra-dissection callback: UDP and TCP on STUN's port and on
// Google's, with openings that put a Binding request header, a TURN
// Allocate (so that ChannelData is read), ChannelData, Teams' FF 10
// wrapper, an RFC 4571 length, an RTP header and a DTLS record in front of
// the fuzzed bytes.

#include "flow_driver.h"

#include <string>
#include <vector>

namespace {

constexpr zolt_fuzz::flow_endpoint endpoints[] = {
    {17, 3478},
    {17, 19302},
    {6, 3478},
    {17, 10000},
};

using namespace std::string_view_literals;

// A message header of `type` with the cookie, the length left to the
// fuzzed bytes' first two.
std::string header(std::string_view type) {
    std::string bytes(type);
    bytes += "\x21\x12\xa4\x42\xb7\xe7\xa7\x01\xbc\x34\xd6\x86\xfa\x87\xdf\xae"sv;
    return bytes;
}

const std::string openings[] = {
    "",
    std::string("\x00\x01"sv),          // Binding request type
    header("\x00\x03\x00\x00"sv),       // Allocate request without attributes
    std::string("\x40\x00"sv),          // ChannelData channel number
    std::string("\xff\x10"sv),          // Teams wrapper
    std::string("\x80\x60\x00\x01\x00\x00\x00\x00\x00\x00\x00\x01"sv), // RTP header
    std::string("\x16\xfe\xfd\x00\x00\x00\x00\x00\x00\x00\x00"sv),     // DTLS record header
    std::string("\x00\x01\x00"sv),      // type and half a length
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::vector<std::string_view> views(std::begin(openings), std::end(openings));
    zolt_fuzz::run_flow(data, size, endpoints, views);
    return 0;
}
