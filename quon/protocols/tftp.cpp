// TFTP, the trivial file transfer protocol over UDP: a two-byte opcode
// (1 read request, 2 write request, 3 DATA, 4 ACK, 5 ERROR, 6 option
// acknowledgement) followed by NUL-terminated strings or block numbers.
//
// A request is recognised at once: a printable file name, a transfer mode
// of "netascii", "octet" or "mail" and options that end exactly at the end
// of the datagram; its file name is kept for the "tftp" block. The server
// answers from a new port, so the transfer itself is another flow: there
// DATA and ACK packets count when their block numbers follow the last
// block of their kind, and the fourth such packet names the flow.
//
// Options are the negotiated ones of option extension: block size, transfer
// size, timeout, window size and multicast, each at most once. The mode is
// compared over the length of the string found, so a mode that is a prefix
// of one of the three ("oct") passes too; so does an option name that is a
// prefix of "blksize" or "tsize". The other names must be whole. Only the
// multicast option of a request carries an empty value.

#include "quon/core/dissector.h"
#include "quon/lib/text_checks.h"
#include "quon/protocols/dissectors.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

namespace {

using std::string_view;

enum : uint8_t {
    opcode_read_request = 1,
    opcode_write_request = 2,
    opcode_data = 3,
    opcode_ack = 4,
    opcode_error = 5,
    opcode_option_ack = 6,
};

constexpr size_t header_length = 4;
// Error codes 0 to 7 are the ones the protocol defines (8 came with option
// negotiation and is left out).
constexpr uint8_t highest_error_code = 7;
constexpr uint8_t count_to_set = 3;
constexpr string_view modes[] = {"netascii", "octet", "mail"};

// The string equals the start of `word`, compared without regard to case
// over the string's own length.
bool prefix_of_nocase(string_view text, string_view word) {
    return quon::starts_with_nocase(word, text);
}

// Option names matched whole (without regard to case); "blksize" and
// "tsize" also match a prefix of themselves and come after these.
constexpr string_view whole_options[] = {"timeout", "windowsize", "multicast"};
constexpr int multicast_index = 2;
constexpr int blksize_index = 3;
constexpr int tsize_index = 4;

// The option's bit in the walk's set of names seen, or -1 for a name that
// stops the walk.
int option_index(string_view name) {
    for (size_t i = 0; i < std::size(whole_options); i++)
        if (name.size() == whole_options[i].size() &&
            quon::starts_with_nocase(whole_options[i], name))
            return static_cast<int>(i);
    if (prefix_of_nocase(name, "blksize"))
        return blksize_index;
    if (prefix_of_nocase(name, "tsize"))
        return tsize_index;
    return -1;
}

string_view tftp_string(const quon::packet_reader &payload, size_t offset) {
    const size_t length = quon_read_tftp_string(payload.data(), payload.size(), offset);
    return length == 0 ? string_view() : payload.text(offset, length);
}

void set_tftp(quon_module *module, quon_flow *flow) {
    quon_set_flow_protocol(module, flow, QUON_PROTO_TFTP, 0, QUON_CONFIDENCE_DPI);
}

// The qualifying packet that finds the count already at 3 names the flow.
void count_packet(quon_module *module, quon_flow *flow) {
    quon_udp_state &udp = flow->l4.udp;
    if (udp.tftp_count == count_to_set) {
        set_tftp(module, flow);
        return;
    }
    udp.tftp_count = static_cast<uint8_t>(udp.tftp_count + 1);
    udp.dissector_marks |= quon_udp_state_in_use;
}

void keep_filename(quon_flow *flow, string_view name) {
    if (flow->protocol_data_kind != QUON_PROTOCOL_DATA_NONE &&
        flow->protocol_data_kind != QUON_PROTOCOL_DATA_TFTP)
        return;
    flow->protocol_data_kind = QUON_PROTOCOL_DATA_TFTP;
    char(&filename)[sizeof(quon_tftp_metadata::filename)] = flow->protocol_data.tftp.filename;
    const size_t kept = std::min(name.size(), sizeof(filename) - 1);
    std::memcpy(filename, name.data(), kept);
    filename[kept] = '\0';
}

// Read and write requests: file name, mode, options.
void search_request(quon_module *module, quon_flow *flow, const quon::packet_reader &payload) {
    const size_t n = payload.size();
    const string_view filename = tftp_string(payload, 2);
    if (payload.u8(n - 1) != 0 || filename.empty() ||
        !quon_all_printable(filename.data(), filename.size())) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    const size_t mode_offset = 2 + filename.size() + 1;
    const string_view mode = tftp_string(payload, mode_offset);
    const bool known_mode =
        !mode.empty() && std::any_of(std::begin(modes), std::end(modes), [&](string_view known) {
            return prefix_of_nocase(mode, known);
        });
    if (!known_mode || !quon_check_tftp_options(payload.data(), n, mode_offset + mode.size() + 1)) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    keep_filename(flow, filename);
    set_tftp(module, flow);
}

} // namespace

extern "C" {

size_t quon_read_tftp_string(const uint8_t *payload, size_t length, size_t offset) {
    if (!payload || offset >= length)
        return 0;
    const quon::packet_reader text(payload, length);
    const size_t end = text.find(0, offset);
    return end == quon::packet_reader::npos ? 0 : end - offset;
}

int quon_check_tftp_options(const uint8_t *payload, size_t length, size_t offset) {
    if (!payload)
        return 0;
    const quon::packet_reader text(payload, length);
    uint8_t seen = 0; // one bit per entry of whole_options, then blksize, tsize
    size_t position = offset;
    while (position < length) {
        const size_t name_length = quon_read_tftp_string(payload, length, position);
        if (name_length == 0)
            break;
        const string_view name = text.text(position, name_length);
        const int option = option_index(name);
        if (option < 0 || (seen & (1u << option)) != 0)
            break;
        seen = static_cast<uint8_t>(seen | (1u << option));
        const size_t value_offset = position + name_length + 1;
        const size_t value_length = quon_read_tftp_string(payload, length, value_offset);
        if (value_length == 0) {
            // The request's multicast option asks with an empty value.
            if (option != multicast_index || value_offset >= length || text.u8(value_offset) != 0)
                break;
        }
        position = value_offset + value_length + 1;
    }
    return position == length ? 1 : 0;
}

void quon_search_tftp(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return;
    const quon::packet_reader payload = quon::payload_of(module);
    const size_t n = payload.size();
    const uint8_t opcode = payload.u8(1);
    if (n < header_length || payload.u8(0) != 0 || opcode < opcode_read_request ||
        opcode > opcode_option_ack) {
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    }
    quon_udp_state &udp = flow->l4.udp;
    const uint16_t block = payload.be16(2);
    switch (opcode) {
    case opcode_read_request:
    case opcode_write_request:
        search_request(module, flow, payload);
        return;
    case opcode_data: {
        if (n == header_length) {
            QUON_EXCLUDE_DISSECTOR(module, flow);
            return;
        }
        const uint16_t last = udp.tftp_last_data_block;
        udp.tftp_last_data_block = block;
        if (block == static_cast<uint16_t>(last + 1) || (last != 0 && block == last))
            count_packet(module, flow);
        return;
    }
    case opcode_ack: {
        if (n != header_length) {
            QUON_EXCLUDE_DISSECTOR(module, flow);
            return;
        }
        const uint16_t last = udp.tftp_last_ack_block;
        udp.tftp_last_ack_block = block;
        if (block == static_cast<uint16_t>(last + 1) || block == last)
            count_packet(module, flow);
        return;
    }
    case opcode_error:
        if (n > header_length && payload.u8(n - 1) == 0 && payload.u8(2) == 0 &&
            payload.u8(3) <= highest_error_code) {
            count_packet(module, flow);
            return;
        }
        QUON_EXCLUDE_DISSECTOR(module, flow);
        return;
    default: // option acknowledgement
        if (!quon_check_tftp_options(payload.data(), n, 2)) {
            QUON_EXCLUDE_DISSECTOR(module, flow);
            return;
        }
        set_tftp(module, flow);
        if (udp.tftp_count < count_to_set)
            udp.tftp_count = static_cast<uint8_t>(udp.tftp_count + 1);
        return;
    }
}

int quon_tftp_json(quon_serializer *serializer, const quon_flow *flow) {
    if (!serializer || !flow)
        return -1;
    const char *name =
        flow->protocol_data_kind == QUON_PROTOCOL_DATA_TFTP ? flow->protocol_data.tftp.filename : "";
    int failed = quon_serializer_open_block(serializer, "tftp");
    failed |= quon_serializer_put_str(serializer, "filename", name);
    failed |= quon_serializer_close_block(serializer);
    return failed ? -1 : 0;
}

void quon_register_tftp_dissector(quon_module *module) {
    quon_add_dissector("TFTP", module, quon_search_tftp,
                       QUON_SELECT_UDP_PAYLOAD, 1,
                       QUON_PROTO_TFTP);
    // An opcode word.
    constexpr quon_dissector_gate gate = quon_gate_first_bytes(
        quon_gate_min_payload({}, header_length, QUON_GATE_EXCLUDE), {0x00}, QUON_GATE_EXCLUDE);
    quon_gate_dissector(module, QUON_PROTO_TFTP, &gate);
}

} // extern "C"
