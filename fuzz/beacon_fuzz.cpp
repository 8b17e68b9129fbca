// The device-discovery dissectors through packet processing, by the shared
// flow driver: MikroTik beacons to the broadcast address and ff02::1 on
// port 5678, UBNT discovery on 10001, TiVoConnect over UDP and TCP on
// 2190, WS-Discovery to its multicast groups, Dropbox on 17500, Sonos on
// 12301 and 7080, Spotify on 57621 and over TCP, BJNP, SamsungSDP and the
// HP group management greeting. The openings carry the fixed bytes (a
// MikroTik header, the two UBNT openings, "tivoconnect=", the magics) so
// that short inputs reach the record walks and the line split.

#include "flow_driver.h"

#include <string>

namespace {

constexpr uint8_t broadcast[4] = {255, 255, 255, 255};
constexpr uint8_t wsd_group[4] = {239, 255, 255, 250};
constexpr uint8_t all_nodes[16] = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
constexpr uint8_t wsd_group6[16] = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0c};

constexpr zolt_fuzz::flow_endpoint endpoints[] = {
    {17, 5678, 5678, broadcast, all_nodes},
    {17, 10001},
    {17, 2190, 2190, broadcast},
    {6, 2190},
    {17, 3702, 40000, wsd_group, wsd_group6},
    {17, 17500, 17500},
    {17, 12301, 12301},
    {17, 7080},
    {17, 57621, 57621},
    {6, 4070},
    {17, 8611},
    {6, 5223},
};

using namespace std::string_view_literals;

const std::string_view openings[] = {
    ""sv,
    "\x00\x00\x00\x01\x00\x01\x00\x06"sv,
    "\x02\x06"sv,
    "\x01\x00\x00"sv,
    "tivoconnect=1\nidentity=uuid:"sv,
    "<?xml"sv,
    "BJNP"sv,
    "\x00\x04\x00\x00"sv,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zolt_fuzz::run_flow(data, size, endpoints, openings);
    return 0;
}
