// The peer-to-peer and crypto-currency dissectors (Gnutella, eDonkey,
// Bitcoin, Ethereum, Monero, Nano, mining pools, Syncthing, Delivery
// Optimization) through packet processing, by the shared flow driver: TCP
// and UDP on their ports, with openings that take short inputs past the
// fixed bytes into the length words, the text searches and the long
// Ethereum forms. Successive inputs share one module and so its mining
// cache, which the crypto-currency dissectors keep filling.

#include "flow_driver.h"

#include <string>

namespace {

constexpr zolt_fuzz::flow_endpoint endpoints[] = {
    {6, 6346},  {17, 6346}, {6, 4662},  {6, 8333},  {6, 30303}, {6, 30306},
    {17, 30303}, {6, 18080}, {6, 7075},  {6, 3333},  {17, 21027}, {6, 7680},
};

using namespace std::string_view_literals;

// An RLPx auth's size and key prefix, padded to 300 bytes so that a short
// input lands in the 301-599 byte form; and 97 bytes before a discovery
// packet's type.
const std::string rlpx_opening = std::string("\x01\x2c\x04", 3) + std::string(297, '\0');
const std::string discovery_opening(97, '\0');

const std::string_view openings[] = {
    ""sv,
    "GNUTELLA CONNECT/0.6\r\nUser-Agent: "sv,
    "GND\x10"sv,
    "\xe3\x10\x00\x00\x00"sv,
    "\xf9\xbe\xb4\xd9verack"sv,
    rlpx_opening,
    discovery_opening,
    "{\"method\": \"mining.subscribe\""sv,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static quon_module *module = zolt_fuzz::finalized_module(nullptr);
    zolt_fuzz::run_flow(module, data, size, endpoints, openings);
    return 0;
}
