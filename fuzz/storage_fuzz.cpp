// The storage, database and broker dissectors without a runnable peer (AFP
// over DSI, Cassandra, Ceph, Elasticsearch, FIX, IRIS, Lustre, Oracle TNS,
// Raft, Simple Binary Encoding) through packet processing, by the shared
// flow driver: their ports over TCP (and UDP for SBE), IRIS's port on
// either side, with openings that take short inputs past the first tests.

#include "flow_driver.h"

namespace {

constexpr zolt_fuzz::flow_endpoint endpoints[] = {
    {6, 548},  {6, 9042},         {6, 7000},        {6, 6789}, {6, 3300},  {6, 9300},
    {6, 9878}, {6, 1972},         {6, 40001, 1972}, {6, 1972, 1972},       {6, 988, 1023},
    {6, 1521}, {6, 40001, 1521},  {6, 9001},        {17, 40001},           {6, 40001},
};

using namespace std::string_view_literals;

constexpr std::string_view openings[] = {
    ""sv,
    "\x00\x04\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"sv, // DSI header
    "\x04\x00\x00\x01\x01"sv,                                             // CQL STARTUP
    "ES\x00\x00\x00"sv,
    "8=FIX.4.4\x01"sv,
    "\xc1\x00\x00\x00\x00\x00\x00\x00"sv,                                 // LNet message
    "\x01\x00\x00\x00\x00\x00\x00\x00"sv,                                 // Raft type 1
    "\x00\x00\x00\x20\xeb\x50"sv,                                         // SBE framing
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zolt_fuzz::run_flow(data, size, endpoints, openings);
    return 0;
}
