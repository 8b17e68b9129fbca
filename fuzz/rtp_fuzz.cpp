// The RTP dissector through packet processing, by the shared flow driver,
// with its extra-dissection callback: UDP on media ports and TCP with
// RFC 4571's framing, with openings that put an RTP header (plain, with
// CSRCs, with an extension), an RTCP sender report and a framed RTP header
// in front of the fuzzed bytes.

#include "flow_driver.h"

#include <string>
#include <vector>

namespace {

constexpr zolt_fuzz::flow_endpoint endpoints[] = {
    {17, 5004},
    {17, 5005},
    {6, 5004},
    {17, 40002, 1024},
};

using namespace std::string_view_literals;

const std::string openings[] = {
    "",
    std::string("\x80\x60\x00\x01\x00\x00\x00\x00\x11\x22\x33\x44"sv), // type 96
    std::string("\x80\x7f\x00\x01\x00\x00\x00\x00\x11\x22\x33\x44"sv), // type 127 (EVS)
    std::string("\x82\x00\x00\x01\x00\x00\x00\x00\x11\x22\x33\x44"sv), // two CSRCs
    std::string("\x90\x60\x00\x01\x00\x00\x00\x00\x11\x22\x33\x44\xbe\xde"sv), // extension
    std::string("\x80\xc8\x00\x06"sv),                                  // sender report
    std::string("\x00\x20\x80\x60\x00\x01"sv),                          // framed over TCP
    std::string("\x80"sv),
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::vector<std::string_view> views(std::begin(openings), std::end(openings));
    zolt_fuzz::run_flow(data, size, endpoints, views);
    return 0;
}
