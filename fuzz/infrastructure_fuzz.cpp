// The network infrastructure dissectors (BFD, BGP, CAPWAP, CPHA, Diameter,
// DLEP, GLBP, GTP, HSRP, LDP, LISP, OpenFlow, PFCP, PTPv2, Radius,
// Roughtime, Teredo, VXLAN) through packet processing, by the shared flow
// driver: their ports over TCP and UDP, with openings that take short
// inputs past the first tests (a BGP marker, GTP and CAPWAP headers,
// Roughtime's tag count, the VXLAN flags word).

#include "flow_driver.h"

namespace {

constexpr zolt_fuzz::flow_endpoint endpoints[] = {
    {17, 3784},       {17, 3785},       {6, 179},         {17, 5246},  {17, 5247},
    {17, 8116, 8116}, {6, 3868},        {6, 854},         {17, 854},   {17, 3222, 3222},
    {17, 2152, 3386}, {17, 2123},       {17, 3386},       {17, 1985, 1985},
    {17, 2029, 2029}, {6, 646},         {17, 646},        {17, 4342, 4342},
    {6, 4342},        {6, 6653},        {17, 8805},       {17, 319, 319},
    {17, 320, 320},   {17, 1812},       {17, 2002},       {6, 2002},   {17, 3544},
    {17, 4789},       {17, 40001},
};

using namespace std::string_view_literals;

constexpr std::string_view openings[] = {
    ""sv,
    "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"sv,
    "\x30\xff"sv,
    "\x00\x10\x02\x00\x00\x00\x00\x00"sv,
    "\x02\x00\x00\x00\x40\x00\x00\x00"sv,
    "\x08\x00\x00\x00"sv,
    "\x00\x01"sv,
    "DLEP"sv,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zolt_fuzz::run_flow(data, size, endpoints, openings);
    return 0;
}
