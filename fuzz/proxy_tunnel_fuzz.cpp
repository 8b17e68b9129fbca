// The speed-test, proxy and port-mapping dissectors (Ookla, SOCKS,
// NAT-PMP) and the tunnel and VPN-service signatures (Cisco VPN, PPTP,
// Tailscale, Nebula, Cloudflare WARP, Hamachi, Yggdrasil, NetMotion, GearUP
// Booster, LagoFast, Mudfish, KCP, UltraSurf, VMware) through packet
// processing, by the shared flow driver: their ports over TCP and UDP, with
// openings that take short inputs past the first tests. Successive inputs
// share one module, so speed tests fill the cache later flows read, and
// WARP's addresses are listed for the driver's server.

#include "flow_driver.h"
#include "quon/core/protocol_ids.h"

namespace {

constexpr zolt_fuzz::flow_endpoint endpoints[] = {
    {6, 8080},          {17, 8080},  {6, 1080},   {17, 5351},       {17, 40001},
    {17, 10000, 10000}, {6, 1723},   {17, 41641}, {17, 4242, 4242}, {17, 2408},
    {6, 12975},         {17, 17771}, {6, 40001},  {17, 5008, 5008}, {17, 9999},
    {17, 10005},        {17, 902},   {6, 443},    {17, 9999, 5000}, {6, 8080, 8081},
};

using namespace std::string_view_literals;

constexpr std::string_view openings[] = {
    ""sv,
    "HI "sv,
    "\x05\x01\x00"sv,
    "\x04\x01\x00\x50\xc0\x00\x02\x63"sv,
    "\x00\x82\x00\x00"sv,
    "\x00\x9c\x00\x01\x1a\x2b\x3c\x4d\x00\x01"sv,
    "\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01"sv,
    "\x00\x00\x01\x2d\x00\x00\x00\x10\xaa\xbb\x00\x00\x7b\x7a\x0d\xad"sv,
};

// The driver's server (10.0.0.2 and 2001:db8::2) belongs to WARP.
bool list_warp(quon_module *module) {
    char ipv4[] = "10.0.0.2/32";
    char ipv6[] = "2001:db8::2/128";
    return quon_add_address_rule(module, ipv4, QUON_PROTO_CLOUDFLAREWARP, false) == 0 &&
           quon_add_address_rule(module, ipv6, QUON_PROTO_CLOUDFLAREWARP, true) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static quon_module *module = zolt_fuzz::finalized_module(list_warp);
    zolt_fuzz::run_flow(module, data, size, endpoints, openings);
    return 0;
}
