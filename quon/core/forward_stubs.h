// Operations that the risk checks call but whose owners (guessing,
// fingerprints, the injection detectors, the SSH dissector) are
// not part of the library yet. Until each arrives its stand-in finds
// nothing; the owner then replaces the stand-in and its declaration here.
#ifndef QUON_CORE_FORWARD_STUBS_H
#define QUON_CORE_FORWARD_STUBS_H

#include "quon/core/flow.h"

// The default-port node for the ports (host order), or NULL.
const quon_port_node *quon_guess_by_port(quon_module *module, uint8_t ip_protocol,
                                         uint16_t client_port, uint16_t server_port);
// Computes the flow fingerprint once; the text or NULL.
const char *quon_compute_flow_fingerprint(quon_module *module, quon_flow *flow);
// 1 when the text is a cross-site-scripting attempt.
int quon_xss_detect(const char *text, size_t length);
// 1 when the text is an SQL injection; the fingerprint (at most 5
// characters and its NUL) is copied out then, else an empty text.
int quon_sqli_check_text(const char *text, size_t length, char fingerprint[8]);
// The SSH server's identification line is still empty.
bool quon_ssh_server_banner_empty(const quon_flow *flow);

#endif
