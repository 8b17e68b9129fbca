// Operations that the dissectors call but whose owner (QUIC's Initial
// decryption and CRYPTO gathering) is not part of the library yet. Until
// each arrives its stand-in finds nothing; the owner then replaces the
// stand-in and its declaration here.
#ifndef QUON_CORE_FORWARD_STUBS_H
#define QUON_CORE_FORWARD_STUBS_H

#include "quon/core/flow.h"

// Neighbours of the QUIC dissector.
// QUIC dissector's Initial decryption: the frames (caller frees) or NULL; the stand-in fails.
uint8_t *quon_decrypt_quic_initial(quon_module *module, quon_flow *flow, uint32_t version,
                                   size_t *frames_length);
// QUIC dissector's CRYPTO gathering: the complete ClientHello or CHLO, or NULL.
const uint8_t *quon_collect_quic_crypto_data(quon_flow *flow, const uint8_t *frames,
                                             size_t length, size_t *hello_length);
// QUIC dissector's CRYPTO gathering: 1 while a buffered ClientHello is incomplete.
int quon_quic_crypto_pending(const quon_flow *flow);
// QUIC dissector's CRYPTO gathering: the TLS ClientHello and the gQUIC CHLO of a QUIC flow.
void quon_parse_quic_client_hello(quon_module *module, quon_flow *flow, const uint8_t *data,
                                  size_t length);
void quon_parse_gquic_chlo(quon_module *module, quon_flow *flow, const uint8_t *data,
                           size_t length);

#endif
