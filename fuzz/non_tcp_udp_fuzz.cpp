// Flows of IP protocols other than TCP and UDP through packet processing,
// by the shared flow driver: every protocol the Non_TCP_UDP dissector
// names, and one it does not (41), with payloads right after the IP
// header. Openings give ICMP and ICMPv6 messages their common types.

#include "flow_driver.h"

namespace {

// Ports mean nothing without TCP or UDP: 0.
constexpr zolt_fuzz::flow_endpoint endpoints[] = {
    {50, 0, 0},  {51, 0, 0},  {47, 0, 0},  {1, 0, 0},   {2, 0, 0},   {8, 0, 0},   {132, 0, 0},
    {113, 0, 0}, {89, 0, 0},  {4, 0, 0},   {58, 0, 0},  {103, 0, 0}, {112, 0, 0}, {41, 0, 0},
};

using namespace std::string_view_literals;

constexpr std::string_view openings[] = {
    ""sv, "\x08\x00"sv, "\x00\x00"sv, "\x03\x03"sv, "\x80\x00"sv, "\x86\x00"sv, "\x2c\x10"sv,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zolt_fuzz::run_flow(data, size, endpoints, openings);
    return 0;
}
