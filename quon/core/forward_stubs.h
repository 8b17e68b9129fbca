// Operations that the dissectors call but whose owners (the STUN, QUIC
// decryption and RTP dissectors) are not part of the library yet. Until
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
// RTP dissector: the 7-bit payload type is one RTP uses (not an RTCP packet type).
bool quon_test_rtp_payload_type(uint8_t payload_type);

// Neighbours of the STUN dissector.
// RTP dissector: 1 an RTP header (sequence number out), 2 RTCP, 0 neither.
int quon_probe_rtp_header(const quon_module *module, const uint8_t *data, size_t length,
                          uint16_t *sequence);
// RTP dissector: the media class of a payload type for a calling
// application, ORed into flags; 1 when classified.
int quon_classify_rtp_media(uint8_t payload_type, uint8_t *flags, uint16_t app);

#endif
