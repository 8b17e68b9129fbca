// Stand-ins that find nothing, see forward_stubs.h.

#include "quon/core/forward_stubs.h"

uint8_t *quon_decrypt_quic_initial(quon_module *, quon_flow *, uint32_t, size_t *frames_length) {
    *frames_length = 0;
    return nullptr;
}

const uint8_t *quon_collect_quic_crypto_data(quon_flow *, const uint8_t *, size_t,
                                             size_t *hello_length) {
    *hello_length = 0;
    return nullptr;
}

int quon_quic_crypto_pending(const quon_flow *) {
    // Nothing is ever buffered.
    return 0;
}

void quon_parse_quic_client_hello(quon_module *, quon_flow *, const uint8_t *, size_t) {}

void quon_parse_gquic_chlo(quon_module *, quon_flow *, const uint8_t *, size_t) {}

bool quon_test_rtp_payload_type(uint8_t payload_type) {
    // The static and dynamic audio/video types; 35-95 are unassigned or
    // overlap RTCP's packet types (200-204 with the marker bit).
    return payload_type >= 96 || payload_type <= 34;
}


int quon_probe_rtp_header(const quon_module *, const uint8_t *, size_t, uint16_t *sequence) {
    if (sequence)
        *sequence = 0;
    return 0;
}

int quon_classify_rtp_media(uint8_t, uint8_t *, uint16_t) {
    return 0;
}
