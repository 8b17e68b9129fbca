// The voice, conferencing and media-control dissectors (H.323, IAX,
// Megaco, MGCP, Skinny, NOE, KakaoTalk voice, Mumble, IMO, TeamSpeak,
// BFCP, RTSP, RTMP) through packet processing, played by the shared flow
// driver (see flow_driver.h for the input's layout) on the protocols' own
// ports, with openings that get short inputs past their first tests.

#include "flow_driver.h"

#include <cstdint>
#include <string_view>

namespace {

using namespace std::string_view_literals;

constexpr std::string_view openings[8] = {
    ""sv,
    "\x03\x00\x00\x20\x08\x02\x00\x01"sv,      // TPKT with a Q.931 start
    "\x80\x01\x00\x00\x00\x00\x00\x01\x00\x00\x06\x01"sv, // IAX2 full frame
    "AUEP 1201 aaln/1@"sv,                     // MGCP command
    "OPTIONS rtsp://h/ RTSP/1.0\r\n"sv,        // RTSP request
    "\x20\x01\x00"sv,                          // BFCP common header
    "\x00\x00\x00\x00"sv,                      // Mumble ping, NOE, Skinny
    "TS3INIT1"sv,                              // TeamSpeak
};
constexpr zolt_fuzz::flow_endpoint endpoints[16] = {
    {6, 1720},  {17, 1719}, {17, 4569}, {17, 2944}, {17, 2427}, {6, 2000},
    {17, 32512}, {17, 50000}, {17, 64738}, {17, 10000}, {17, 9987}, {6, 30033},
    {6, 2345},  {17, 2345}, {6, 554},   {6, 1935},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zolt_fuzz::run_flow(data, size, endpoints, openings);
    return 0;
}
