// Stand-ins that find nothing, see forward_stubs.h.

#include "quon/core/forward_stubs.h"

const quon_port_node *quon_guess_by_port(quon_module *, uint8_t, uint16_t, uint16_t) {
    return nullptr;
}

const char *quon_compute_flow_fingerprint(quon_module *, quon_flow *) {
    return nullptr;
}

int quon_xss_detect(const char *, size_t) {
    return 0;
}

int quon_sqli_check_text(const char *, size_t, char fingerprint[8]) {
    fingerprint[0] = '\0';
    return 0;
}

bool quon_ssh_server_banner_empty(const quon_flow *) {
    // Without the dissector's record no banner has been kept.
    return true;
}
