// The game dissectors (Activision, AmongUs, Armagetron, CoD_Mobile,
// Crossfire, CryNetwork, Dofus, EpicGames, FreeFire, GaijinEntertainment,
// GenshinImpact, GuildWars2, HOTS, i3D, LoLWildRift, NetEaseGames, Nexon,
// Nintendo, PathofExile, RiotGames, Source_Engine, Steam,
// SteamDatagramRelay, TencentGames, TES_Online, Yojimbo) through packet
// processing, played by the shared flow driver (see flow_driver.h for the
// input's layout) on the games' ports, with openings that get short inputs
// past their first tests.

#include "flow_driver.h"

#include <cstdint>
#include <string_view>

namespace {

using namespace std::string_view_literals;

constexpr std::string_view openings[8] = {
    ""sv,
    "\xFF\xFF\xFF\xFF\x21\x4C\x5F\xA0"sv,         // Steam discovery
    "\xFF\xFF\xFF\xFFT"sv,                         // Source engine query
    "\x00\x35\x00\x00"sv,                          // Armagetron
    "\x04\x00\x00\x00"sv,                          // LoLWildRift announcement
    "\x0C\x02"sv,                                  // Activision
    "\x00NETCODE "sv,                              // Yojimbo
    "\x00\x01\x00\x46\x00\x03\xCF\xA8"sv,          // i3D
};
constexpr zolt_fuzz::flow_endpoint endpoints[16] = {
    {17, 30000}, {17, 4534}, {17, 7500}, {17, 61088}, {17, 10011}, {6, 5555},
    {6, 10100},  {17, 1119}, {17, 27015}, {17, 27036}, {6, 6112},  {17, 22023},
    {6, 24100},  {17, 1000}, {6, 20481},  {17, 22101},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zolt_fuzz::run_flow(data, size, endpoints, openings);
    return 0;
}
