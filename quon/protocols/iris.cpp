// InterSystems IRIS (and Caché before it): the super-server protocol on
// port 1972. Every message opens with a 14-byte header: the little-endian
// length of the data after the header, two 32-bit identifiers and a
// message code of two characters (at offset 12). The codes a server
// accepts are listed below; a flow from a client port of 1972 (a server
// calling back, or one peer calling another) is taken by its header alone.

#include "quon/core/dissector.h"
#include "quon/protocols/dissectors.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace {

constexpr uint16_t super_server_port = 1972;
constexpr size_t header_length = 14;
constexpr size_t code_offset = 12;

// The message codes of the super-server protocol that the search knows.
constexpr std::array<std::string_view, 88> message_codes = {
    "P2", "Y9", "CA", "TA", "EB", "GB", "PB", "SB", "CC", "DC", "FC", "PC", "RC", "SC", "TC",
    "UC", "VC", "DD", "FD", "MD", "PD", "2E", "OE", "2F", "AF", "CF", "SF", "CG", "GG", "PG",
    "CH", "CI", "EI", "GI", "II", "TI", "EK", "IK", "PK", "IL", "SL", "SM", "AN", "CN", "FN",
    "RN", "SN", "CO", "CP", "GP", "PP", "SP", "TP", "DQ", "PQ", "SQ", "BR", "CR", "FR", "MR",
    "PR", "SR", "TR", "CS", "DS", "GS", "HS", "JS", "MS", "OS", "SS", "TS", "AT", "IT", "TT",
    "UT", "CU", "DU", "PU", "RU", "SU", "CV", "DX", "EX", "FX", "SX", "SY", "SZ",
};

bool known_code(std::string_view code) {
    return std::find(message_codes.begin(), message_codes.end(), code) != message_codes.end();
}

} // namespace

extern "C" {

void quon_search_iris(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    const uint16_t server_port = ntohs(flow->server_port);
    const uint16_t client_port = ntohs(flow->client_port);
    const size_t length = payload.size();
    if ((server_port == super_server_port || client_port == super_server_port) &&
        length > header_length && payload.le32(0) == length - header_length) {
        if ((server_port == super_server_port && known_code(payload.text(code_offset, 2))) ||
            client_port == super_server_port) {
            quon_set_flow_protocol(module, flow, QUON_PROTO_IRIS, 0, QUON_CONFIDENCE_DPI);
            return;
        }
    }
    QUON_EXCLUDE_DISSECTOR(module, flow);
}

void quon_register_iris_dissector(quon_module *module) {
    quon_add_dissector("iris", module, quon_search_iris,
                       QUON_SELECT_TCP_PAYLOAD_NO_RETRANSMISSION,
                       1, QUON_PROTO_IRIS);
    constexpr quon_dissector_gate gate = quon_gate_min_payload({}, 15, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_IRIS, &gate);
}

} // extern "C"
