// The dissectors beside HTTP (AJP, HTTP/2, PROXY header, FastCGI, JSON,
// JSON-RPC, MessagePack, MPEG-DASH) through packet processing, played by
// the shared flow driver (see flow_driver.h for the input's layout): the
// endpoint rows are the protocols' own ports over TCP and UDP, and the
// openings below get short inputs past the protocols' magic into their
// walks.

#include "flow_driver.h"

#include <cstdint>
#include <string_view>

namespace {

using namespace std::string_view_literals;

constexpr std::string_view openings[8] = {
    ""sv,
    "\x12\x34\x00\x10\x02"sv,                       // AJP forward request
    "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"sv,           // HTTP/2 client preface
    "PROXY TCP4 "sv,                                // PROXY text header
    "\x01\x04\x00\x01\x00\x20\x00\x00"sv,           // FastCGI PARAMS header
    "{\"jsonrpc\":"sv,                              // JSON, JSON-RPC
    "\x92\xa3"sv,                                   // MessagePack array and string
    "GET /v/chunk-1.m4s HTTP/1.1\r\nContent-Type:"sv, // MPEG-DASH over HTTP
};
constexpr zolt_fuzz::flow_endpoint endpoints[16] = {
    {6, 8009}, {6, 80},  {6, 8081},  {6, 9000},  {6, 9100},  {6, 9101},  {6, 8080},  {6, 443},
    {17, 8009}, {17, 80}, {17, 8081}, {17, 9000}, {17, 9100}, {17, 9101}, {17, 8080}, {17, 443},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zolt_fuzz::run_flow(data, size, endpoints, openings);
    return 0;
}
