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
