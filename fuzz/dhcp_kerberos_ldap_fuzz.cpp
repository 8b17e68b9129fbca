// DHCP, DHCPv6, Kerberos and LDAP through packet processing, by the shared
// flow driver: the DHCP and DHCPv6 port pairs, Kerberos over UDP and TCP,
// LDAP's port and a port of no protocol. The openings take short inputs
// past DHCP's fixed part and cookie into the option walks, and into the
// Kerberos message check (over TCP behind a record mark) and LDAP's
// envelope.

#include "flow_driver.h"

#include <string>

namespace {

constexpr zolt_fuzz::flow_endpoint endpoints[] = {
    {17, 67, 68}, {17, 68, 67}, {17, 547, 546}, {17, 88}, {6, 88}, {6, 389}, {17, 389}, {6, 40001},
};

// A BOOTREQUEST's fixed part and the magic cookie: the options follow.
std::string dhcp_opening() {
    std::string fixed(236, '\0');
    fixed[0] = 1;
    fixed[1] = 1;
    fixed[2] = 6;
    return fixed + std::string("\x63\x82\x53\x63", 4);
}

const std::string dhcp_fixed = dhcp_opening();
const std::string dhcp_discover = dhcp_fixed + std::string("\x35\x01\x01", 3);

const std::string_view openings[] = {
    "",
    dhcp_fixed,
    dhcp_discover,
    // AS-REQ up to its version and type, then its body.
    std::string_view("\x6a\x81\x80\x30\x81\x7d\xa1\x03\x02\x01\x05\xa2\x03\x02\x01\x0a\xa4", 17),
    // The same behind a TCP record mark.
    std::string_view("\x00\x00\x00\x83\x6a\x81\x80\x30\x81\x7d\xa1\x03\x02\x01\x05\xa2\x03\x02"
                     "\x01\x0a\xa4",
                     21),
    // KRB-ERROR up to its error code.
    std::string_view("\x7e\x81\x80\x30\x7e\xa0\x03\x02\x01\x05\xa1\x03\x02\x01\x1e\xa6\x03\x02"
                     "\x01",
                     19),
    // AS-REP up to its realm.
    std::string_view("\x6b\x81\x80\x30\x7e\xa0\x03\x02\x01\x05\xa1\x03\x02\x01\x0b\xa3", 16),
    // LDAP bind request up to its operation.
    std::string_view("\x30\x0c\x02\x01\x01\x60", 6),
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    zolt_fuzz::run_flow(data, size, endpoints, openings);
    return 0;
}
