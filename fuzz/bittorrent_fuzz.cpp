// BitTorrent dissector through packet processing, by the shared flow
// driver: TCP to a peer port and to the web's port, UDP to a peer port and
// to the local-discovery port, with openings that take short inputs into
// the handshake, the HTTP forms (client signatures, the info_hash scan),
// the uTP header walk of each version and the DHT words.

#include "flow_driver.h"

namespace {

constexpr zolt_fuzz::flow_endpoint endpoints[] = {
    {6, 6881, 51413}, {6, 80}, {17, 51413, 51413}, {17, 6771}, {17, 3544}, {17, 40001},
};

constexpr std::string_view openings[] = {
    "",
    "\x13"
    "BitTorrent protocol",
    "GET /announce?info_hash=",
    "GET /a HTTP/1.1\r\nHost: x\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 6.0; \r\n",
    std::string_view("\x41\x00\x12\x34\x11\x22\x33\x44\x00\x00\x00\x00\x00\x10\x00\x00\x00\x01"
                     "\x00\x00",
                     20),
    std::string_view("\x01\x01\x12\x34\x11\x22\x33\x44\x00\x00\x00\x00\x00\x10\x00\x00\x00\x01"
                     "\x00\x00",
                     20),
    "d1:ad2:id20:",
    "BT-SEARCH * HTTP/1.1\r\n",
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zolt_fuzz::run_flow(data, size, endpoints, openings);
    return 0;
}
