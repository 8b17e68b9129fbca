// The messaging dissectors (WhatsApp, Telegram, Viber, Threema, Jabber,
// IRC, Discord, DingTalk, Paltalk, QQ, OICQ) through packet processing,
// played by the shared flow driver (see flow_driver.h for the input's
// layout) on the services' ports, with openings that get short inputs past
// their first tests.

#include "flow_driver.h"

#include <cstdint>
#include <string_view>

namespace {

using namespace std::string_view_literals;

constexpr std::string_view openings[8] = {
    ""sv,
    "\x45\x44\x00\x01\x00"sv,                        // WhatsApp hello, cut
    "<stream:stream xmlns:stream='http://etherx.jabber.org/streams' to="sv,
    "USER "sv,                                       // IRC registration
    "\x00\x02\x00\x46\x00\x00\x00\x01"sv,            // Discord discovery reply
    "\x02\x3b\x0b\x00"sv,                            // OICQ header
    "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"sv, // Telegram marker, one short
    "\x10\x00\x87\x80\x01\x00\x01\x00\x02\x00\x02\x64\x6b\x03\x00\x20"sv, // DingTalk
};
constexpr zolt_fuzz::flow_endpoint endpoints[16] = {
    {6, 5222},  {6, 443},   {17, 543},  {17, 500},  {6, 6667},  {17, 7985},
    {6, 5242},  {17, 50001}, {17, 8000}, {17, 4001}, {6, 5001},  {6, 5228},
    {17, 600},  {6, 194},   {17, 40002}, {6, 40001},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zolt_fuzz::run_flow(data, size, endpoints, openings);
    return 0;
}
