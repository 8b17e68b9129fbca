// The DTLS record layer of the (D)TLS dissector.
//
// A DTLS datagram carries one or more whole records, each with a 13-byte
// header: content type, version (0xFEFF DTLS 1.0, 0xFEFD 1.2, 0xFEFC 1.3,
// 0x0100 from before the standard), epoch, 48-bit sequence number and a
// 16-bit length. Records never span datagrams, but a handshake message
// longer than the path's MTU is cut into fragments, each a handshake record
// of its own whose 12-byte header repeats the message's type, length and
// sequence number and adds the fragment's offset and length.
//
// Whole messages go straight to the hello and certificate readers. A
// fragmented message is collected in the direction's buffer, header first,
// so that the buffer becomes the whole message once its last fragment is
// in; fragments are taken only in order, one message at a time. The first
// ChangeCipherSpec or application-data record ends dissection: what
// follows is encrypted. The same record probe tells DTLS apart from media
// for the STUN and RTP dissectors.

#include "quon/protocols/tls.h"

#include "quon/core/dissector.h"

namespace {

constexpr uint8_t content_change_cipher_spec = 20;
constexpr uint8_t content_alert = 21;
constexpr uint8_t content_handshake = 22;
constexpr uint8_t content_application_data = 23;
constexpr uint8_t alert_fatal = 2;

// Handshake header inside a record: type, 24-bit message length, 16-bit
// message sequence, 24-bit fragment offset, 24-bit fragment length.
constexpr uint32_t message_header = 12;
constexpr size_t message_sequence_at = 4;
constexpr size_t fragment_offset_at = 6;
constexpr size_t fragment_length_at = 9;
// Shorter handshake records hold no message worth reading (a header alone
// is 12 bytes) and are skipped.
constexpr uint32_t min_read_record = 25;

bool accepted_version(uint16_t version) {
    return version == 0xFEFF || version == 0xFEFD || version == 0xFEFC || version == 0x0100;
}

bool handshake_done(const quon_flow *flow) { return flow->tls_flags & quon_tls_handshake_done; }

int keep_going(const quon_flow *flow) { return handshake_done(flow) ? 0 : 1; }

void clear_buffer(quon_tls_reassembly &buffer) {
    if (buffer.data)
        quon_release_memory(buffer.data);
    buffer = {};
}

// Points the packet view at one handshake message for the readers and puts
// the datagram back when it goes out of scope.
class message_view {
public:
    explicit message_view(quon_packet_view &view)
        : view_(view), payload_(view.payload), length_(view.payload_length) {}
    ~message_view() { restore(); }
    message_view(const message_view &) = delete;
    message_view &operator=(const message_view &) = delete;

    void dispatch(quon_module *module, quon_flow *flow, const uint8_t *message, uint16_t length) {
        view_.payload = message;
        view_.payload_length = length;
        quon_dispatch_tls_handshake(module, flow);
        restore();
    }

private:
    void restore() {
        view_.payload = payload_;
        view_.payload_length = length_;
    }

    quon_packet_view &view_;
    const uint8_t *payload_;
    uint16_t length_;
};

enum class fragment_result : uint8_t { kept, completed, malformed };

// One fragment of a message whose whole length with its header is
// `message_size`. Fragments join the buffer only in order and only for the
// message already there: the first one (offset 0) with its header, every
// later one from its data on, where the buffered bytes end. Anything else
// is dropped; a later fragment is resent with its flight anyway.
fragment_result add_fragment(quon_module *module, quon_flow *flow, const quon::packet_reader &record,
                             uint64_t message_size, message_view &view) {
    const uint32_t fragment_offset = record.be24(fragment_offset_at);
    const uint32_t fragment_length = record.be24(fragment_length_at);
    if (record.truncated() || fragment_length + uint64_t{message_header} > record.size() ||
        fragment_offset + uint64_t{fragment_length} + message_header > message_size)
        return fragment_result::malformed;

    quon_tls_reassembly &buffer = flow->tls_reassembly[quon::packet_of(module).direction];
    if (buffer.used == 0) {
        if (fragment_offset != 0)
            return fragment_result::kept;
    } else {
        // The buffer starts with the header of the message it collects.
        const quon::packet_reader held(buffer.data, buffer.used);
        if (fragment_offset == 0 || held.u8(0) != record.u8(0) ||
            held.be24(1) != record.be24(1) ||
            held.be16(message_sequence_at) != record.be16(message_sequence_at))
            return fragment_result::kept;
    }

    const quon::packet_reader piece =
        fragment_offset == 0 ? record.first(message_header + fragment_length)
                             : record.sub(message_header, fragment_length);
    if (piece.truncated() ||
        quon_tls_reassembly_append(piece.data(), static_cast<uint32_t>(piece.size()),
                                   fragment_offset == 0 ? 0 : fragment_offset + message_header,
                                   &buffer) < 0)
        return fragment_result::malformed;
    if (buffer.used != message_size)
        return fragment_result::kept;
    view.dispatch(module, flow, buffer.data, static_cast<uint16_t>(buffer.used));
    clear_buffer(buffer);
    return fragment_result::completed;
}

void set_dtls(quon_module *module, quon_flow *flow) {
    // A flow already named over a carrier (by its server name, say) keeps
    // that name: application data says nothing more specific.
    if (flow->master_protocol == 0) {
        quon_set_flow_protocol(module, flow, QUON_PROTO_DTLS, 0, QUON_CONFIDENCE_DPI);
        const uint32_t pair = quon_pack_pair(0, quon_tls_family_protocol(module, flow));
        flow->category = quon_pair_category(module, pair);
        flow->breed = quon_pair_breed(module, pair);
    }
    flow->tls_flags |= quon_tls_handshake_done;
}

} // namespace

int quon_probe_dtls_record(const uint8_t *data, size_t length, uint16_t *record_length) {
    if (!data || length <= quon_dtls_record_header)
        return 0;
    const quon::packet_reader record(data, length);
    const uint8_t type = record.u8(0);
    if (type < content_change_cipher_spec || type > content_application_data ||
        !accepted_version(record.be16(1)))
        return 0;
    const uint16_t size = record.be16(11);
    if (record_length)
        *record_length = size;
    return size != 0 && size + uint64_t{quon_dtls_record_header} <= length ? 1 : 0;
}

int quon_process_dtls_records(quon_module *module, quon_flow *flow) {
    if (!module || !flow)
        return 0;
    quon_packet_view &view = quon::packet_of(module);
    const quon::packet_reader datagram = quon::payload_of(view);
    const size_t length = datagram.size();
    if (length == 0)
        return keep_going(flow);
    if (length <= quon_dtls_record_header)
        return 0;

    message_view window(view);
    // A handshake record that was read whole or kept as a fragment vouches
    // for the datagram even when bytes follow its last record.
    bool handshake_read = false;
    size_t at = 0;
    do {
        const quon::packet_reader rest = datagram.from(at);
        uint16_t record_length = 0;
        // Given only the bytes from this record on, so that no record
        // claims bytes past the datagram.
        if (!quon_probe_dtls_record(rest.data(), rest.size(), &record_length))
            return 0;
        const quon::packet_reader record = rest.sub(quon_dtls_record_header, record_length);
        const size_t next = at + quon_dtls_record_header + record_length;

        switch (rest.u8(0)) {
        case content_handshake: {
            if (record_length < min_read_record)
                break;
            const uint64_t message_size = record.be24(1) + uint64_t{message_header};
            if (record_length == message_size) {
                window.dispatch(module, flow, record.data(), record_length);
                handshake_read = true;
            } else if (record_length > message_size || message_size > UINT16_MAX) {
                // Longer than its message, or a message too long to read.
                return 0;
            } else {
                const fragment_result result =
                    add_fragment(module, flow, record, message_size, window);
                if (result == fragment_result::malformed)
                    return 0;
                handshake_read = handshake_read || result == fragment_result::kept;
            }
            break;
        }
        case content_change_cipher_spec:
            flow->tls_flags |= quon_tls_handshake_done;
            return 0;
        case content_alert:
            if (record_length == 2 && record.u8(0) == alert_fatal)
                quon_raise_risk(module, flow, QUON_TLS_FATAL_ALERT, "Found fatal TLS alert");
            break;
        case content_application_data:
            set_dtls(module, flow);
            return 0;
        default:
            break;
        }
        at = next;
    } while (at + quon_dtls_record_header < length);

    if (at != length && !handshake_read)
        return 0;
    return keep_going(flow);
}
