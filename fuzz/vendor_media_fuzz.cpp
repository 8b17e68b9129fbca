// The vendor and media-service dissectors (AliCloud, Amazon video, AVAST,
// Citrix, FLUTE, HCL Notes, iQIYI, SD-RTN, ZUG) through packet processing,
// played by the shared flow driver (see flow_driver.h for the input's
// layout), with openings that get short inputs past their first tests.

#include "flow_driver.h"

#include <cstdint>
#include <string_view>

namespace {

using namespace std::string_view_literals;

constexpr std::string_view openings[8] = {
    ""sv,
    "\xCE\xFA\xBE\xBA"sv,                                      // AliCloud
    "NOSA"sv,                                                  // AVAST
    "\x1A" "CGP/01"sv,                                         // Citrix gateway
    "\x10\xA0\x04\x00\x00\x00\x00\x00\x00\x00\x00\x01"sv,      // LCT header
    "\x00\x00\x00\x00\x00\x00\x21\x00\x00\x00\x00\x00\x04SNI"sv, // SD-RTN
    "\x00zUG\x10"sv,                                           // ZUG
    "\x0B\x00\x00\x00\x00\x00\x00\x00\x02\x00\x00\x40\x02\x0F"sv, // HCL Notes
};
constexpr zolt_fuzz::flow_endpoint endpoints[16] = {
    {6, 40001}, {17, 40001}, {6, 1494}, {6, 2598}, {17, 4001}, {6, 1352},
    {17, 40002}, {6, 40002}, {17, 5000}, {6, 443}, {17, 443}, {6, 8080},
    {17, 9000}, {6, 9000}, {17, 12000}, {6, 12000},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zolt_fuzz::run_flow(data, size, endpoints, openings);
    return 0;
}
