// Stand-ins that find nothing, see engine_stubs.h.

#include "quon/core/engine_stubs.h"

bool quon_lookup_ip_category(quon_module *, quon_flow *, uint32_t, uint32_t,
                             quon_classification *out) {
    if (out)
        out->ip_category_data = nullptr;
    return false;
}

bool quon_lookup_ipv6_category(quon_module *, quon_flow *, const uint8_t *, const uint8_t *,
                               quon_classification *out) {
    if (out)
        out->ip_category_data = nullptr;
    return false;
}
