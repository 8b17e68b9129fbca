// FTP control and data through packet processing, by the shared flow
// driver: TCP on the control port, the active-mode data port, a mail port
// FTP leaves alone and a port of no protocol, with openings that take short
// inputs into the login, the reply codes, AUTH's hand-over to TLS and the
// data connection's signatures and listing lines.

#include "flow_driver.h"

namespace {

constexpr zolt_fuzz::flow_endpoint endpoints[] = {
    {6, 21}, {6, 20}, {6, 25}, {6, 40001}, {6, 40000, 20},
};

constexpr std::string_view openings[] = {
    "",
    "USER ",
    "PASS ",
    "AUTH TLS\r\n",
    "234 ",
    "530 ",
    "<?xm",
    "-rw-r--r-",
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zolt_fuzz::run_flow(data, size, endpoints, openings);
    return 0;
}
