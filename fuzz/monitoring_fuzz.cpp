// The monitoring and management dissectors (NetFlow and IPFIX, sFlow, NTP,
// SNMP, syslog, collectd, Munin, Checkmk, Zabbix, Kismet, EAQ, NestLogSink,
// MerakiCloud, RMCP, RipeAtlas) through packet processing, by the shared
// flow driver: their ports over TCP and UDP, with openings that take short
// inputs past the first tests (NetFlow and IPFIX headers, an NTP first
// byte, SNMP's sequence and version, a priority, collectd parts, Munin's
// banner).

#include "flow_driver.h"

namespace {

constexpr zolt_fuzz::flow_endpoint endpoints[] = {
    {17, 2055},  {17, 4739},  {17, 6343},   {17, 123, 123}, {17, 161},   {17, 162},
    {17, 514},   {6, 514},    {17, 25826},  {6, 4949},      {6, 6556},   {6, 10050},
    {6, 2501},   {17, 6000},  {6, 11095},   {17, 7351},     {17, 623},   {17, 33434},
    {17, 40001}, {6, 601},
};

using namespace std::string_view_literals;

// The driver picks one of at most eight; the other protocols' magic bytes
// are short enough to be found.
constexpr std::string_view openings[] = {
    ""sv,
    "\x00\x05\x00\x01"sv,
    "\x00\x0a\x00\x40\x65\x53\xf1\x00"sv,
    "\x23\x02\x06\xe9"sv,
    "\x30\x29\x02\x01\x01\x04\x06public\xa2"sv,
    "<34>Oct "sv,
    "\x00\x00\x00\x0anode1\x00\x00\x01\x00\x0c"sv,
    "# munin node at "sv,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static quon_module *module = zolt_fuzz::finalized_module(nullptr);
    zolt_fuzz::run_flow(module, data, size, endpoints, openings);
    return 0;
}
