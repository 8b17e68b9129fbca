// The "tls" block of an exported flow: what the TLS family's handshake
// showed (version, certificate, fingerprints, suite, ALPN) and, on request,
// the record sequence and the raw hello lists. TLS and DTLS flows get it
// directly; QUIC flows carry the same block inside their "quic" block.
#ifndef QUON_CORE_TLS_JSON_H
#define QUON_CORE_TLS_JSON_H

#include "quon/core/quon.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the flow's "tls" block, or nothing when the flow has no TLS
 * version or one that has no name. 0, or -1 when the serializer refused a
 * write (CSV's refusal of blocks and lists is its form, not a failure). */
int quon_tls_json(quon_module *module, quon_serializer *serializer, const quon_flow *flow);

/* Writes "tls_blocks" (TLS over TCP with tls.max_num_blocks_to_analyze),
 * "client_data" and "server_data" (with tls.metadata.ja_data) into the open
 * "tls" block. 0, or -1 when the serializer refused a write. */
int quon_tls_details_json(quon_module *module, quon_serializer *serializer,
                          const quon_flow *flow);

#ifdef __cplusplus
}
#endif

#endif
