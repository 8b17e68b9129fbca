// MySQL and MariaDB: the server's greeting.
//
// The server speaks first. Its handshake packet (protocol version 10)
// carries a 3-byte little-endian length and a sequence number, the
// protocol byte 0x0A, the server version as NUL-terminated text, the
// thread id, salts and capability flags, and ends with the name of the
// authentication plugin and its NUL. Versions start with a major digit
// from 4 to 8; MariaDB prefixes its own with "5.5.5-" for old clients.
// Plugin names end in one of a few suffixes, which make a greeting of the
// usual size (71 to 119 bytes) hard to mistake.
//
// Servers of the 5.0 and 5.1 series name no plugin: after the version come
// the thread id (4 bytes), the first 8 bytes of the scramble, a zero
// filler byte, the capability flags (2, with the 4.1 protocol bit), the
// character set, the status flags (2), 13 zero bytes and the scramble's
// other 12 bytes with a NUL: 45 bytes after the version's NUL, so 56 to 60
// bytes in all for the usual versions ("5.0.95", "5.1.73-log").

#include <string_view>

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

namespace {

using namespace std::string_view_literals;

constexpr size_t shortest_greeting = 71;
constexpr size_t longest_greeting = 119;
constexpr size_t packet_header = 4;
constexpr uint8_t protocol_version = 0x0a;
constexpr std::string_view mariadb_version_prefix = "5.5.5-";
// The greetings of servers that name no authentication plugin.
constexpr size_t shortest_old_greeting = 56;
constexpr size_t longest_old_greeting = 60;
constexpr size_t after_old_version = 45; // from the version's NUL to the end
constexpr size_t old_filler = 13;        // from the version's NUL
constexpr size_t old_capabilities = 14;  // from the version's NUL
constexpr size_t old_reserved = 19;      // 13 zero bytes, from the version's NUL
constexpr size_t old_reserved_length = 13;
constexpr uint16_t capability_protocol_41 = 0x0200;
// Suffixes of the authentication plugins of MySQL and MariaDB
// (mysql_native_password, caching_sha2_password, sha256_password,
// authentication_kerberos, authentication_windows, mysql_clear_password's
// relatives, auth_gssapi_client, authentication_pam, ...), from the
// servers' plugin reference pages.
constexpr std::string_view plugin_suffixes[] = {
    "_password"sv, "_kerberos"sv, "_windows"sv, "_simple"sv, "_gssapi"sv, "_pam"sv,
};

bool ends_with_plugin_suffix(const quon::packet_reader &payload) {
    const size_t name_end = payload.size() - 1; // the greeting's last byte is the NUL
    for (const std::string_view suffix : plugin_suffixes)
        if (name_end >= suffix.size() && payload.matches(name_end - suffix.size(), suffix))
            return true;
    return false;
}

// A 5.0 or 5.1 greeting: the fixed fields after the version, as laid out
// above, end exactly at the payload's end.
bool is_old_greeting(const quon::packet_reader &payload) {
    const size_t n = payload.size();
    const size_t nul = payload.find(uint8_t{0}, 5);
    if (nul == quon::packet_reader::npos || nul + after_old_version != n)
        return false;
    if (payload.u8(nul + old_filler) != 0 || payload.u8(n - 1) != 0 ||
        (payload.le16(nul + old_capabilities) & capability_protocol_41) == 0)
        return false;
    for (size_t i = 0; i < old_reserved_length; i++)
        if (payload.u8(nul + old_reserved + i) != 0)
            return false;
    return !payload.truncated();
}

bool is_greeting(const quon::packet_reader &payload) {
    const size_t n = payload.size();
    const bool usual = n >= shortest_greeting && n <= longest_greeting;
    const bool old = n >= shortest_old_greeting && n <= longest_old_greeting;
    if ((!usual && !old) || static_cast<uint64_t>(payload.le24(0)) + packet_header != n ||
        payload.u8(4) != protocol_version)
        return false;
    const uint8_t major = payload.u8(5);
    if (!payload.matches(5, mariadb_version_prefix) && (major < '4' || major > '8'))
        return false;
    return usual ? ends_with_plugin_suffix(payload) : is_old_greeting(payload);
}

} // namespace

extern "C" {

void quon_search_mysql(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    if (!is_greeting(quon::payload_of(module))) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    quon_set_flow_protocol(module, flow, QUON_PROTO_MYSQL, 0, QUON_CONFIDENCE_DPI);
}

void quon_register_mysql_dissector(quon_module *module) {
    quon_add_dissector("MySQL", module, quon_search_mysql,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_MYSQL);
    // A greeting of 56-60 or 71-119 bytes: its 24-bit length is one byte.
    constexpr quon_dissector_gate gate = quon_gate_first_byte_range(
        quon_gate_first_byte_range(quon_gate_min_payload({}, 56, QUON_GATE_EXCLUDE), 52, 56,
                                   QUON_GATE_EXCLUDE),
        67, 115, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_MYSQL, &gate);
}

} // extern "C"
