// IMAP, POP3 and SMTP through packet processing, by the shared flow driver:
// TCP on their ports and on a port of no protocol, with openings that take
// short inputs into the logins, the base64 decoding of SMTP AUTH and the
// STARTTLS hand-over to TLS.

#include "flow_driver.h"

namespace {

constexpr zolt_fuzz::flow_endpoint endpoints[] = {
    {6, 143}, {6, 110}, {6, 25}, {6, 587}, {6, 40001},
};

constexpr std::string_view openings[] = {
    "",
    "a1 LOGIN ",
    "* 1",
    "a1 OK ",
    "+OK\r\nUSER ",
    "220 mx.example.org ESMTP\r\n",
    "AUTH PLAIN ",
    "AUTH LOGIN\r\n",
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zolt_fuzz::run_flow(data, size, endpoints, openings);
    return 0;
}
